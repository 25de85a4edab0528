#include "tool_commands.h"

int settingsCommand(const QStringList&) { return 2; }
