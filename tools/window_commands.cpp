#include "tool_commands.h"

int windowsCommand(const QStringList&) { return 2; }
int captureCommand(const QStringList&) { return 2; }
