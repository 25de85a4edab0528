#include "tool_commands.h"

int nameCommand(const QStringList&) { return 2; }
int compareCommand(const QStringList&) { return 2; }
