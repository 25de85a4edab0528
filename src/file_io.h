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
#include <memory>
#include <optional>
#include <utility>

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

// The folder that holds the entry a path names, and the entry's name: "a/b/"
// gives "a" and "b", "b" gives "." and "b". The name is empty for a path that
// names no entry of its own: "", "/", "." and "..", or one ending in them.
std::pair<QString, QString> folder_and_name(const QString& path);

// The path with every link, "." and ".." resolved (realpath(3)), by its
// bytes; nothing, with the reason in `error` when given, when any part of it
// does not exist or cannot be looked at.
std::optional<QString> canonical_path(const QString& path, QString* error = nullptr);

// Creates the regular file `path`, which must not exist yet (not even as a
// link), and writes `bytes` into it: written, synced and closed, each step
// checked. On failure the file is removed again and the reason returned.
std::optional<QString> write_new_file(const QString& path, QByteArrayView bytes);

// A folder filled beside `target` and then put in its place in one step, so
// that `target` holds either the old folder whole or the new one whole, never
// a mix. The new folder gets a hidden name beside the target (".<name>." and
// random letters: a rename only moves within one file system) and, when a
// folder is there already, its permissions. Unless commit() put it in place,
// the new folder and whatever was written into it are removed when this ends.
class FolderReplacement {
public:
    // The new, empty folder; nothing, with the reason in `error`, when it
    // cannot be made (or `target` names no folder, like "/" or "..").
    static std::unique_ptr<FolderReplacement> create(const QString& target, QString& error);
    ~FolderReplacement();
    FolderReplacement(const FolderReplacement&) = delete;
    FolderReplacement& operator=(const FolderReplacement&) = delete;

    // The new folder, to write into.
    QString path() const;

    // Syncs the new folder and puts it at the target: renamed there when
    // nothing is there; exchanged with the folder that is there in one step
    // (renameat2 RENAME_EXCHANGE), or, on a file system that cannot exchange,
    // after renaming that one aside; then the old folder is removed without
    // following links: its entries are unlinked, a folder inside it is never
    // entered. A target that exists and is no folder (a link included) is
    // refused. On failure the old folder is where it was and the reason is
    // returned; so is a failure to sync the folder that holds the target
    // once the new folder is in place (it may then not be on disk yet).
    std::optional<QString> commit();

    // After commit(): where the old folder was left because something in it
    // could not be removed (a folder that appeared inside it, say); empty
    // when it is gone.
    QString leftOver() const;

private:
    FolderReplacement(QByteArray target, QByteArray folder);

    QByteArray target_;
    QByteArray folder_;
    QByteArray left_over_;
    bool committed_ = false;
};
