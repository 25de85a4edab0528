// Files by their names as the system gives them, and whole-file reads and
// writes that check every step.
//
// A file name on Linux is a string of bytes, not text: a name copied from an
// old archive in Latin-1 or CP1252 is not valid UTF-8 and still names a file.
// Names travel through the program as QString; a byte that is not part of
// valid UTF-8 is carried as the lone surrogate U+DC80 + byte, so that the name
// turns back into exactly the bytes it came from. Such characters are never
// shown: display_text() turns them into U+FFFD.
//
// On Windows a file name is UTF-16, and the QString holds it as the system
// gives it, a lone surrogate in an NTFS name included. Paths may use '/' or
// backslashes; the paths these functions give back use '/'. Every call goes
// through the wide API with the full path, so the MAX_PATH limit does not
// apply, and a reserved device name (CON, NUL, COM1, ...) is taken for the
// device it names and refused wherever a file or folder is wanted.
//
// The system calls are in file_io_posix.cpp and file_io_win32.cpp; this
// header is the one way in, for names as well as for files.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <memory>
#include <optional>
#include <string>
#include <utility>

// A name or path read from the system (a folder entry, a command-line
// argument) as text: valid UTF-8 decoded, every other byte escaped.
QString entry_name_from_bytes(QByteArrayView bytes);

// The bytes a name or path stands for: escaped bytes as they were, every
// other character in UTF-8. On Linux these are the bytes the system takes; on
// Windows, whose system takes UTF-16, it is the name's UTF-8 (for a file
// format or a comparison, not for the system: library_path() is the name to
// hand to a library).
QByteArray path_to_bytes(const QString& path);

// The text as shown to a person: escaped bytes (and any other unpaired
// surrogate) become U+FFFD.
QString display_text(const QString& text);

// The names of every entry of a folder but "." and "..", in no particular
// order; nothing, with the reason in `error` when given, when the folder
// cannot be listed.
std::optional<QStringList> list_folder_entries(const QString& directory, QString* error = nullptr);

// After following links.
bool is_directory(const QString& path);
bool is_regular_file(const QString& path);

// What a path names. On Windows a named pipe is a Fifo, a console or a
// reserved device name (CON, NUL, COM1, ...) a CharacterDevice, a volume or
// a disk a BlockDevice.
enum class FileKind {
    Missing,     // no entry of that name (or a part of the path before it is no folder)
    RegularFile,
    Directory,
    Link,        // only when links are not followed: a symbolic link; on Windows a junction too
    Fifo,
    CharacterDevice,
    BlockDevice,
    Socket,
    Other,
    Unreadable,  // cannot be looked at
};

enum class Links { Follow, NotFollowed };

// The kind of entry `path` names, after following links unless `links` says
// otherwise (stat(2) or lstat(2)). When it is Missing or Unreadable, `error`
// (when given) says why in the system's words.
FileKind file_kind(const QString& path, QString* error = nullptr, Links links = Links::Follow);

// Why this program may not read the file at `path` (access(2) with the
// effective ids; on Windows, whether it can be opened for reading), or
// nothing when it may.
std::optional<QString> read_access_problem(const QString& path);

// Why this program may not make or remove entries in the folder `folder` (it
// needs write and search permission), or nothing when it may.
std::optional<QString> folder_write_problem(const QString& folder);

// How a library that takes a narrow (char) file name reads it: UTF-8 (FFmpeg
// on Windows) or in the active code page (Windows' own "ANSI" functions,
// fopen() and std::ifstream among them). On Linux a name is bytes either way.
enum class NarrowNames { Utf8, ActiveCodePage };

// The name to hand to a library that opens a file by a char string (OpenCV's
// VideoCapture): on Linux the path's bytes, with "./" before a relative path
// so that a reader that takes "name:..." for a URL reads the file. On Windows
// the absolute path in the encoding `names` says; when a character of it has
// no place in that encoding, the path's short (8.3) name where the volume has
// one, which is plain ASCII; and an empty string when neither can name it.
std::string library_path(const QString& path, NarrowNames names = NarrowNames::Utf8);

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
//
// On Windows the rename is MoveFileExW with MOVEFILE_WRITE_THROUGH, which
// returns once the rename is on disk; the new file gets the old one's
// attributes (hidden, archive, ...), its permissions are those the folder
// gives a new file. A read-only file is refused, as a file without write
// permission is on Linux. A link or junction that leads nowhere is refused.
std::optional<QString> write_file_atomically(const QString& path, QByteArrayView bytes);

// The folder that holds the entry a path names, and the entry's name: "a/b/"
// gives "a" and "b", "b" gives "." and "b". The name is empty for a path that
// names no entry of its own: "", "/", "." and "..", or one ending in them. On
// Windows a backslash separates names too (the folder comes back with '/'),
// and a drive's or a share's root ("C:/", "C:", "//server/share") names no
// entry.
std::pair<QString, QString> folder_and_name(const QString& path);

// The path with every link, "." and ".." resolved (realpath(3)), by its
// bytes; nothing, with the reason in `error` when given, when any part of it
// does not exist or cannot be looked at. On Windows the final path of the
// file the system opens (GetFinalPathNameByHandleW), as "C:/..." or
// "//server/share/..."; there ".." goes back by name, before any link is
// followed, as the system itself takes it.
std::optional<QString> canonical_path(const QString& path, QString* error = nullptr);

// Creates the regular file `path`, which must not exist yet (not even as a
// link or a junction), and writes `bytes` into it: written, synced and closed,
// each step checked. On failure the file is removed again and the reason
// returned.
std::optional<QString> write_new_file(const QString& path, QByteArrayView bytes);

// A folder filled beside `target` and then put in its place in one step, so
// that `target` holds either the old folder whole or the new one whole, never
// a mix. The new folder gets a hidden name beside the target (".<name>." and
// random letters: a rename only moves within one file system) and, when a
// folder is there already, its permissions (on Windows, those the parent
// folder gives a new folder). Unless commit() put it in place, the new folder
// and whatever was written into it are removed when this ends.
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
    //
    // Windows has no exchange of folders: the old folder is renamed aside,
    // the new one renamed into its place, and the old one renamed back if
    // that fails; each rename is on disk when it returns
    // (MOVEFILE_WRITE_THROUGH). Between the two renames nothing is at the
    // target for a moment, but never a mix. A folder that a program has open (a console
    // standing in it, a file open inside it) cannot be renamed: the commit
    // then fails and the old folder stays. Links and junctions in the old
    // folder are removed themselves, never entered; a read-only file in it
    // is removed as on Linux.
    std::optional<QString> commit();

    // After commit(): where the old folder was left because something in it
    // could not be removed (a folder that appeared inside it, say); empty
    // when it is gone.
    QString leftOver() const;

private:
#ifdef _WIN32
    using SystemPath = QString;  // as the program writes paths, converted for each call
#else
    using SystemPath = QByteArray;  // the path's bytes
#endif
    FolderReplacement(SystemPath target, SystemPath folder);

    SystemPath target_;
    SystemPath folder_;
    SystemPath left_over_;
    bool committed_ = false;
};
