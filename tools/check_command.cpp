#include "tool_commands.h"

int checkCommand(const QStringList&) { return 2; }
