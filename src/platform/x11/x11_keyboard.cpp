#include "platform/platform.h"

namespace platform {
std::unique_ptr<Keyboard> createKeyboard() { return nullptr; }
}  // namespace platform
