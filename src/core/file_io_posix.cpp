// The file functions of file_io.h on Linux and other POSIX systems: names are
// bytes, handed to the system as path_to_bytes() gives them.
#include "file_io.h"
#include "file_io_backend.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

QString errorText(int error) { return QString::fromStdString(std::generic_category().message(error)); }

// Closes the descriptor it holds unless it was handed over.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// A new file that is removed again unless it was renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(QByteArray path) : path_(std::move(path)) {}
    ~TemporaryFile()
    {
        if (!path_.isEmpty())
            ::unlink(path_.constData());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const QByteArray& path() const { return path_; }
    void keep() { path_.clear(); }

private:
    QByteArray path_;
};

// The path a chain of links leads to, each link read relative to its own
// folder; the path itself when it is no link or does not exist. A dangling
// link leads to the file it would create.
std::optional<QByteArray> followLinks(QByteArray path, int& error)
{
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        QByteArray target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.constData(), target.data(), static_cast<size_t>(target.size()));
        if (length < 0 || length >= target.size()) {
            error = length < 0 ? errno : ENAMETOOLONG;
            return std::nullopt;
        }
        target.truncate(length);
        const qsizetype slash = path.lastIndexOf('/');
        if (!target.startsWith('/') && slash >= 0)
            target.prepend(path.left(slash + 1));
        path = target;
    }
    error = ELOOP;
    return std::nullopt;
}

bool writeAll(int fd, QByteArrayView bytes, int& error)
{
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(std::min<qsizetype>(left, 1 << 30)));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            error = written < 0 ? errno : EIO;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

}  // namespace

std::optional<QStringList> list_folder_entries(const QString& directory, QString* error)
{
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(path_to_bytes(directory).constData()));
    if (!dir) {
        if (error)
            *error = errorText(errno);
        return std::nullopt;
    }
    QStringList names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry)
            break;
        const QByteArrayView name(entry->d_name);
        if (name != "." && name != "..")
            names.append(entry_name_from_bytes(name));
    }
    if (errno != 0) {
        if (error)
            *error = errorText(errno);
        return std::nullopt;
    }
    return names;
}

bool is_directory(const QString& path)
{
    struct stat st {};
    return !path.isEmpty() && ::stat(path_to_bytes(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const QString& path)
{
    struct stat st {};
    return !path.isEmpty() && ::stat(path_to_bytes(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

FileKind file_kind(const QString& path, QString* error, Links links)
{
    const QByteArray bytes = path_to_bytes(path);
    struct stat st {};
    const int result =
        links == Links::Follow ? ::stat(bytes.constData(), &st) : ::lstat(bytes.constData(), &st);
    if (result != 0) {
        const int failure = errno;
        if (error)
            *error = errorText(failure);
        return failure == ENOENT || failure == ENOTDIR ? FileKind::Missing : FileKind::Unreadable;
    }
    if (S_ISREG(st.st_mode))
        return FileKind::RegularFile;
    if (S_ISDIR(st.st_mode))
        return FileKind::Directory;
    if (S_ISLNK(st.st_mode))
        return FileKind::Link;
    if (S_ISFIFO(st.st_mode))
        return FileKind::Fifo;
    if (S_ISCHR(st.st_mode))
        return FileKind::CharacterDevice;
    if (S_ISBLK(st.st_mode))
        return FileKind::BlockDevice;
#ifdef S_ISSOCK
    if (S_ISSOCK(st.st_mode))
        return FileKind::Socket;
#endif
    return FileKind::Other;
}

std::optional<QString> read_access_problem(const QString& path)
{
    if (::faccessat(AT_FDCWD, path_to_bytes(path).constData(), R_OK, AT_EACCESS) != 0)
        return errorText(errno);
    return std::nullopt;
}

std::optional<QString> folder_write_problem(const QString& folder)
{
    if (::access(path_to_bytes(folder).constData(), W_OK | X_OK) != 0)
        return errorText(errno);
    return std::nullopt;
}

std::string library_path(const QString& path, NarrowNames)
{
    const QByteArray bytes = path_to_bytes(path);
    return (bytes.startsWith('/') ? bytes : QByteArrayLiteral("./") + bytes).toStdString();
}

namespace {

// The content of a regular file, or with `headOnly` its first `maxBytes`.
FileRead readRegularFile(const QString& path, qint64 maxBytes, bool headOnly)
{
    FileRead result;
    const QByteArray name = path_to_bytes(path);
    const auto fail = [&result](int error) {
        result.status = FileReadStatus::Failed;
        result.error = errorText(error);
        return result;
    };
    const auto notRegular = [&result] {
        result.status = FileReadStatus::Failed;
        result.error = QStringLiteral("not a regular file");
        return result;
    };
    if (name.isEmpty())
        return fail(ENOENT);
    // Looked at before it is opened: opening a FIFO waits for a writer, and
    // opening a device may do something.
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return fail(errno);
    if (!S_ISREG(st.st_mode))
        return notRegular();
    // Without blocking, in case it was replaced by something else meanwhile.
    const UniqueFd fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        return fail(errno);
    if (::fstat(fd.get(), &st) != 0)
        return fail(errno);
    if (!S_ISREG(st.st_mode))
        return notRegular();
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(errno);
    return read_open_regular_file(st.st_size, maxBytes, headOnly,
                                  [&fd](char* buffer, qint64 length, QString& error) -> std::optional<qint64> {
                                      for (;;) {
                                          const ssize_t got = ::read(fd.get(), buffer, static_cast<size_t>(length));
                                          if (got >= 0)
                                              return got;
                                          if (errno != EINTR) {
                                              error = errorText(errno);
                                              return std::nullopt;
                                          }
                                      }
                                  });
}

}  // namespace

FileRead read_regular_file(const QString& path, qint64 maxBytes)
{
    return readRegularFile(path, maxBytes, false);
}

FileRead read_regular_file_head(const QString& path, qint64 maxBytes)
{
    return readRegularFile(path, maxBytes, true);
}

std::optional<QString> write_file_atomically(const QString& path, QByteArrayView bytes)
{
    int error = 0;
    const std::optional<QByteArray> target = followLinks(path_to_bytes(path), error);
    if (!target)
        return errorText(error);
    if (target->isEmpty())
        return errorText(ENOENT);
    const qsizetype slash = target->lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target->left(slash);
    const QByteArray name = target->mid(slash + 1);
    if (name.isEmpty())
        return errorText(EISDIR);

    // An existing file keeps its permissions; a new one gets the usual ones
    // (the umask applies to the mode given to open()).
    std::optional<mode_t> keptMode;
    struct stat st {};
    if (::stat(target->constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return QStringLiteral("not a regular file");
        if (::access(target->constData(), W_OK) != 0)
            return errorText(errno);
        keptMode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return errorText(errno);
    }

    // A hidden name beside the target: rename() only replaces within one file system.
    std::optional<TemporaryFile> temporary;
    UniqueFd fd;
    for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
        const QByteArray candidate = folder + '/' + '.' + name.left(200) + '.'
                                     + QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".tmp";
        fd.reset(::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        keptMode.value_or(0666)));
        if (fd.get() >= 0)
            temporary.emplace(candidate);
        else if (errno != EEXIST)
            return errorText(errno);
    }
    if (fd.get() < 0)
        return errorText(EEXIST);
    // The umask may have taken bits away that the old file had. A file
    // system without permissions refuses this, which costs nothing else.
    if (keptMode)
        (void)::fchmod(fd.get(), *keptMode);

    if (!writeAll(fd.get(), bytes, error))
        return errorText(error);
    if (::fsync(fd.get()) != 0)
        return errorText(errno);
    // close() reports what a file system may only find out at the end; the
    // descriptor is gone either way.
    if (::close(fd.release()) != 0)
        return errorText(errno);
    if (::rename(temporary->path().constData(), target->constData()) != 0)
        return errorText(errno);
    temporary->keep();

    // The rename itself is on disk only once the folder is synced. A file
    // system that cannot sync folders (EINVAL) has nothing more to do.
    const UniqueFd folderFd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.get() < 0)
        return errorText(errno);
    if (::fsync(folderFd.get()) != 0 && errno != EINVAL)
        return errorText(errno);
    return std::nullopt;
}

std::optional<QString> canonical_path(const QString& path, QString* error)
{
    const QByteArray bytes = path_to_bytes(path);
    if (bytes.isEmpty()) {
        if (error)
            *error = errorText(ENOENT);
        return std::nullopt;
    }
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(bytes.constData(), nullptr), &std::free);
    if (!resolved) {
        if (error)
            *error = errorText(errno);
        return std::nullopt;
    }
    return entry_name_from_bytes(resolved.get());
}

std::optional<QString> write_new_file(const QString& path, QByteArrayView bytes)
{
    const QByteArray name = path_to_bytes(path);
    if (name.isEmpty())
        return errorText(ENOENT);
    UniqueFd fd(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd.get() < 0)
        return errorText(errno);
    TemporaryFile created(name);
    int error = 0;
    if (!writeAll(fd.get(), bytes, error))
        return errorText(error);
    if (::fsync(fd.get()) != 0)
        return errorText(errno);
    if (::close(fd.release()) != 0)
        return errorText(errno);
    created.keep();
    return std::nullopt;
}

namespace {

// The folder that holds a path's entry, ending in '/', and the entry's name.
std::pair<QByteArray, QByteArray> folderAndName(const QByteArray& path)
{
    const auto [folder, name] = folder_and_name(entry_name_from_bytes(path));
    QByteArray folderBytes = path_to_bytes(folder);
    if (!folderBytes.endsWith('/'))
        folderBytes += '/';
    return {folderBytes, path_to_bytes(name)};
}

// A synced folder has its entries' names on disk. A file system that cannot
// sync folders (EINVAL) has nothing more to do.
std::optional<QString> syncFolder(const QByteArray& folder)
{
    const UniqueFd fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return errorText(errno);
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
        return errorText(errno);
    return std::nullopt;
}

// A new folder named `prefix` and random letters, made with mkdir() so that
// the umask applies as to any folder; empty (and errno set) when none can be.
QByteArray makeUniqueFolder(const QByteArray& prefix)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate = prefix + QByteArray::number(QRandomGenerator::global()->generate(), 16);
        if (::mkdir(candidate.constData(), 0777) == 0)
            return candidate;
        if (errno != EEXIST)
            return {};
    }
    errno = EEXIST;
    return {};
}

// Unlinks every entry of the folder and then the folder, never following a
// link: the folder itself is opened with O_NOFOLLOW, and an entry that is a
// folder is left (unlinkat() without AT_REMOVEDIR refuses it). Whether the
// folder is gone.
bool removeFolderWithoutFollowing(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return false;
    }
    std::vector<QByteArray> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry)
            break;
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    bool removed = errno == 0;
    for (const QByteArray& name : names)
        removed = ::unlinkat(::dirfd(dir.get()), name.constData(), 0) == 0 && removed;
    return removed && ::rmdir(path.constData()) == 0;
}

}  // namespace

FolderReplacement::FolderReplacement(QByteArray target, QByteArray folder)
    : target_(std::move(target)), folder_(std::move(folder))
{
}

std::unique_ptr<FolderReplacement> FolderReplacement::create(const QString& target, QString& error)
{
    const auto [parent, name] = folderAndName(path_to_bytes(target));
    if (name.isEmpty()) {
        error = QStringLiteral("%1 names no folder that could be replaced").arg(display_text(target));
        return nullptr;
    }
    const QByteArray folder = makeUniqueFolder(parent + '.' + name.left(200) + '.');
    if (folder.isEmpty()) {
        error = errorText(errno);
        return nullptr;
    }
    std::unique_ptr<FolderReplacement> replacement(new FolderReplacement(parent + name, folder));
    // A folder replaced keeps its permissions; the umask may have taken bits away.
    struct stat st {};
    if (::lstat(replacement->target_.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        (void)::chmod(folder.constData(), st.st_mode & 07777);
    return replacement;
}

FolderReplacement::~FolderReplacement()
{
    if (!committed_)
        removeFolderWithoutFollowing(folder_);
}

QString FolderReplacement::path() const { return entry_name_from_bytes(folder_); }

QString FolderReplacement::leftOver() const { return entry_name_from_bytes(left_over_); }

std::optional<QString> FolderReplacement::commit()
{
    if (committed_)
        return QStringLiteral("already in place");
    if (const std::optional<QString> failure = syncFolder(folder_))
        return failure;
    QByteArray old;
    struct stat st {};
    if (::lstat(target_.constData(), &st) != 0) {
        if (errno != ENOENT)
            return errorText(errno);
        // Nothing there: the new folder takes the name, unless something
        // took it meanwhile.
        if (::renameat2(AT_FDCWD, folder_.constData(), AT_FDCWD, target_.constData(), RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL && errno != ENOSYS)
                return errorText(errno);
            if (::rename(folder_.constData(), target_.constData()) != 0)
                return errorText(errno);
        }
    } else if (!S_ISDIR(st.st_mode)) {
        return QStringLiteral("not a folder");
    } else if (::renameat2(AT_FDCWD, folder_.constData(), AT_FDCWD, target_.constData(), RENAME_EXCHANGE) == 0) {
        old = folder_;
    } else {
        if (errno != EINVAL && errno != ENOSYS)
            return errorText(errno);
        // No exchange on this file system: the old folder goes aside (over an
        // empty folder of its own, which rename() replaces), the new one takes
        // its place, and the old one comes back if that fails.
        const auto [parent, name] = folderAndName(target_);
        const QByteArray aside = makeUniqueFolder(parent + '.' + name.left(200) + '.');
        if (aside.isEmpty())
            return errorText(errno);
        if (::rename(target_.constData(), aside.constData()) != 0) {
            const int error = errno;
            ::rmdir(aside.constData());
            return errorText(error);
        }
        if (::rename(folder_.constData(), target_.constData()) != 0) {
            const int error = errno;
            ::rename(aside.constData(), target_.constData());
            return errorText(error);
        }
        old = aside;
    }
    committed_ = true;
    const std::optional<QString> synced = syncFolder(folderAndName(target_).first);
    if (!old.isEmpty() && !removeFolderWithoutFollowing(old))
        left_over_ = old;
    return synced;
}
