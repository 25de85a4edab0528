// What the two system backends of file_io (file_io_posix.cpp and
// file_io_win32.cpp) share beyond the public functions.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "file_io.h"

// Reads an open regular file that was `size` bytes long when opened: all of
// it when it holds at most `maxBytes` (TooLarge otherwise; one byte beyond the
// limit is read, as the file may grow meanwhile), or with `headOnly` its first
// `maxBytes` bytes. `readSome` reads at most `length` bytes into `buffer` and
// gives how many (0 at the end), or nothing, with the reason in `error`.
using ReadSome = std::function<std::optional<qint64>(char* buffer, qint64 length, QString& error)>;
FileRead read_open_regular_file(qint64 size, qint64 maxBytes, bool headOnly, const ReadSome& readSome);
