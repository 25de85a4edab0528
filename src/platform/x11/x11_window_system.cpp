#include "platform/platform.h"

namespace platform {
std::unique_ptr<WindowSystem> createWindowSystem() { return nullptr; }
}  // namespace platform
