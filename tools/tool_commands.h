// The commands of vantrel-tool. Each takes the arguments after its own name,
// writes JSON lines to standard output, and returns the exit status (2 for
// errors in the request, 1 when a file could not be written, each after a
// message on standard error).
#pragma once

#include <QStringList>

int nameCommand(const QStringList& args);
int compareCommand(const QStringList& args);
int windowsCommand(const QStringList& args);
int captureCommand(const QStringList& args);
int checkCommand(const QStringList& args);
int settingsCommand(const QStringList& args);
int replayCommand(const QStringList& args);
#ifdef VANTREL_HAS_LINK
int controlCommand(const QStringList& args);
#endif
