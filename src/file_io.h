// Files by their bytes, and whole-file reads and writes that check every step.
//
// A file name on Linux is a string of bytes, not text: a name copied from an
// old archive in Latin-1 or CP1252 is not valid UTF-8 and still names a file.
// Names travel through the program as QString; a byte that is not part of
// valid UTF-8 is carried as the lone surrogate U+DC80 + byte, so that the name
// turns back into exactly the bytes it came from. Such characters are never
// shown: display_text() turns them into U+FFFD.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

// A name or path read from the system (a folder entry, a command-line
// argument) as text: valid UTF-8 decoded, every other byte escaped.
QString entry_name_from_bytes(QByteArrayView bytes);

// The bytes a name or path stands for: escaped bytes as they were, every
// other character in UTF-8.
QByteArray path_to_bytes(const QString& path);

// The text as shown to a person: escaped bytes (and any other unpaired
// surrogate) become U+FFFD.
QString display_text(const QString& text);

// The names of every entry of a folder but "." and "..", in no particular
// order; nothing when the folder cannot be listed.
std::optional<QStringList> list_folder_entries(const QString& directory);

// After following links.
bool is_directory(const QString& path);
bool is_regular_file(const QString& path);

enum class FileReadStatus { Read, TooLarge, Failed };

struct FileRead {
    FileReadStatus status = FileReadStatus::Failed;
    QByteArray bytes;  // the whole content when Read
    QString error;     // why not, when Failed
};

// The whole content of a regular file (after following links) of at most
// `maxBytes` bytes. Anything else (a FIFO, a device, a folder) is refused
// without being read, and never blocks.
FileRead read_regular_file(const QString& path, qint64 maxBytes);

// The same for at most the first `maxBytes` bytes of a file of any size.
FileRead read_regular_file_head(const QString& path, qint64 maxBytes);

// Replaces the regular file at `path` (or creates it) with `bytes` in one
// step: the bytes go to a new file beside it, which is written, synced and
// closed, each step checked, and only then renamed over the old one; the
// folder is synced last. A link is followed, so the file it leads to is
// replaced. On any failure the old file is left as it was, the new one is
// removed, and the reason is returned. A target that exists and is not a
// regular file (a FIFO, a device, a folder) is refused.
std::optional<QString> write_file_atomically(const QString& path, QByteArrayView bytes);
