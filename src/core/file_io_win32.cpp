// The file functions of file_io.h on Windows. Names are UTF-16 and go to the
// wide API as the QString holds them; every path is first made absolute by
// GetFullPathNameW, which also says when a name is a reserved device name
// (it gives "\\.\NUL" for "NUL" or "C:\x\nul.txt" where the running Windows
// takes that for the device), and then gets the "\\?\" prefix, which lifts
// the MAX_PATH limit: after GetFullPathNameW the path is in the form the
// prefix asks for (no '/', no "." or "..", no trailing dots), so the prefix
// changes nothing else.
#include "file_io.h"
#include "file_io_backend.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "a wide name is UTF-16 on Windows");

namespace {

// The system's words for an error, without the full stop and line end the
// messages end with.
QString errorText(DWORD error)
{
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(buffer, &LocalFree);
    if (length == 0)
        return QStringLiteral("system error %1").arg(error);
    QString text = QString(reinterpret_cast<const QChar*>(buffer), static_cast<qsizetype>(length)).trimmed();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

const QString NOT_REGULAR = QStringLiteral("not a regular file");
const QString DEVICE = QStringLiteral("a device, not a file or folder");

// The UTF-16 as it is: a lone surrogate stays, a leading U+FEFF too.
std::wstring toWide(const QString& text)
{
    return std::wstring(reinterpret_cast<const wchar_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

QString fromWide(const wchar_t* text, size_t length)
{
    return QString(reinterpret_cast<const QChar*>(text), static_cast<qsizetype>(length));
}

QString fromWide(const std::wstring& text) { return fromWide(text.data(), text.size()); }

bool startsWith(const std::wstring& text, const wchar_t* prefix)
{
    const size_t length = std::wcslen(prefix);
    return text.size() >= length && _wcsnicmp(text.c_str(), prefix, length) == 0;
}

bool isDriveLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// "C:\..." at `at`.
bool isDrivePath(const std::wstring& path, size_t at)
{
    return path.size() >= at + 3 && isDriveLetter(path[at]) && path[at + 1] == L':' && path[at + 2] == L'\\';
}

// Errors that say there is no such entry (ENOENT and ENOTDIR on Linux).
bool isMissing(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return true;
    default:
        return false;
    }
}

// What a name in the device namespace ("\\.\" and what follows) is.
FileKind deviceKind(const std::wstring& name)
{
    if (startsWith(name, L"pipe\\"))
        return FileKind::Fifo;
    if ((name.size() == 2 && isDriveLetter(name[0]) && name[1] == L':') || startsWith(name, L"PhysicalDrive")
        || startsWith(name, L"Harddisk") || startsWith(name, L"Volume{") || startsWith(name, L"CdRom"))
        return FileKind::BlockDevice;
    static const wchar_t* const characterDevices[] = {L"CON", L"CONIN$", L"CONOUT$", L"NUL", L"AUX", L"PRN"};
    for (const wchar_t* device : characterDevices)
        if (_wcsicmp(name.c_str(), device) == 0)
            return FileKind::CharacterDevice;
    // COM0 to COM9 and LPT0 to LPT9, and those with a superscript digit.
    const auto isPortDigit = [](wchar_t c) {
        return (c >= L'0' && c <= L'9') || c == L'\u00B9' || c == L'\u00B2' || c == L'\u00B3';
    };
    if (name.size() == 4 && (startsWith(name, L"COM") || startsWith(name, L"LPT")) && isPortDigit(name[3]))
        return FileKind::CharacterDevice;
    return FileKind::Other;
}

// A path as the wide API takes it: "\\?\C:\..." or "\\?\UNC\server\share\...".
struct WidePath {
    std::wstring path;                    // empty when there is none
    FileKind device = FileKind::Missing;  // what it names instead, when it names a device
    DWORD error = ERROR_SUCCESS;          // why there is none, when it names no device
    bool ok() const { return !path.empty(); }
    bool isDevice() const { return device != FileKind::Missing; }
};

WidePath widePath(const QString& path)
{
    WidePath result;
    if (path.isEmpty() || path.contains(QChar(u'\0'))) {
        result.error = path.isEmpty() ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_NAME;
        return result;
    }
    std::wstring given = toWide(path);
    std::replace(given.begin(), given.end(), L'/', L'\\');
    // A path with the prefix already is taken as it is, as the system takes it.
    if (startsWith(given, L"\\\\?\\")) {
        if (isDrivePath(given, 4) || startsWith(given, L"\\\\?\\UNC\\") || startsWith(given, L"\\\\?\\Volume{"))
            result.path = std::move(given);
        else
            result.device = deviceKind(given.substr(4));
        return result;
    }
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            result.error = GetLastError();
            return result;
        }
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);  // the size needed, with the terminating null
    }
    if (startsWith(full, L"\\\\.\\")) {
        // "\\.\C:\..." is a file by way of the device namespace; anything
        // else there is a device.
        if (isDrivePath(full, 4))
            result.path = L"\\\\?\\" + full.substr(4);
        else
            result.device = deviceKind(full.substr(4));
        return result;
    }
    result.path = startsWith(full, L"\\\\") ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
    return result;
}

// The path without the "\\?\" prefix, for a library or a person.
std::wstring withoutPrefix(const std::wstring& path)
{
    if (startsWith(path, L"\\\\?\\UNC\\"))
        return L"\\\\" + path.substr(8);
    if (startsWith(path, L"\\\\?\\"))
        return path.substr(4);
    return path;
}

// A path as the program writes it: no prefix, '/' between names.
QString programPath(const std::wstring& path)
{
    QString text = fromWide(withoutPrefix(path));
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return text;
}

// Closes the handle it holds unless it was handed over.
class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~UniqueHandle()
    {
        if (valid())
            CloseHandle(handle_);
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
    void reset(HANDLE handle)
    {
        if (valid())
            CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_;
};

struct FindCloser {
    void operator()(HANDLE handle) const { FindClose(handle); }
};
using FindHandle = std::unique_ptr<void, FindCloser>;

// A new file that is deleted again unless it was renamed into place. Its
// handle must be closed first: Windows deletes no file that is open without
// FILE_SHARE_DELETE.
class TemporaryFile {
public:
    explicit TemporaryFile(std::wstring path) : path_(std::move(path)) {}
    ~TemporaryFile()
    {
        if (!path_.empty())
            DeleteFileW(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::wstring& path() const { return path_; }
    void keep() { path_.clear(); }

private:
    std::wstring path_;
};

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A handle to look at what the path names, a folder too (backup semantics),
// after following links unless `links` says otherwise. It asks for no access
// to the content: opening it reads nothing and waits for nothing.
HANDLE openToLook(const std::wstring& path, Links links)
{
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (links == Links::NotFollowed ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING, flags, nullptr);
}

// What an open handle is. A link is what the system calls a name surrogate:
// a symbolic link or a junction, not the reparse points of cloud files and
// the like, which are files and folders.
FileKind kindOfHandle(HANDLE handle, Links links, DWORD& error)
{
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
        break;
    case FILE_TYPE_CHAR:
        return FileKind::CharacterDevice;
    case FILE_TYPE_PIPE:
        return FileKind::Fifo;
    default:
        return FileKind::Other;
    }
    FILE_ATTRIBUTE_TAG_INFO tagInfo{};
    if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tagInfo, sizeof tagInfo)) {
        if (links == Links::NotFollowed && (tagInfo.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
            && IsReparseTagNameSurrogate(tagInfo.ReparseTag))
            return FileKind::Link;
        return (tagInfo.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory : FileKind::RegularFile;
    }
    // A file system that gives no reparse tag: any reparse point counts as a link.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
        error = GetLastError();
        return FileKind::Unreadable;
    }
    if (links == Links::NotFollowed && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return FileKind::Link;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory : FileKind::RegularFile;
}

FileKind lookAtWide(const std::wstring& path, Links links, DWORD& error)
{
    const UniqueHandle handle(openToLook(path, links));
    if (!handle.valid()) {
        error = GetLastError();
        if (isMissing(error))
            return FileKind::Missing;
        // Some entries cannot be opened even to look at them (one that the
        // system holds open, like the paging file, or one whose permissions
        // say so): the folder's listing still tells what they are, unless a
        // link would have to be followed.
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
            const bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
                return directory ? FileKind::Directory : FileKind::RegularFile;
            if (links == Links::NotFollowed)
                return FileKind::Link;
        }
        return FileKind::Unreadable;
    }
    return kindOfHandle(handle.get(), links, error);
}

FileKind lookAt(const WidePath& path, Links links, DWORD& error)
{
    if (path.isDevice())
        return path.device;
    if (!path.ok()) {
        error = path.error;
        return isMissing(error) ? FileKind::Missing : FileKind::Unreadable;
    }
    return lookAtWide(path.path, links, error);
}

// The path of the file the system opens for `path`, all links followed, as
// "\\?\C:\..." or "\\?\UNC\...".
std::optional<std::wstring> finalPath(const std::wstring& path, DWORD& error)
{
    const UniqueHandle handle(openToLook(path, Links::Follow));
    if (!handle.valid()) {
        error = GetLastError();
        return std::nullopt;
    }
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            error = GetLastError();
            return std::nullopt;
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length);  // the size needed, with the terminating null
    }
}

bool writeAll(HANDLE file, QByteArrayView bytes, DWORD& error)
{
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<qsizetype>(left, 1 << 30));
        if (!WriteFile(file, data, chunk, &written, nullptr)) {
            error = GetLastError();
            return false;
        }
        if (written == 0) {
            error = ERROR_WRITE_FAULT;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

QString randomLetters() { return QString::number(QRandomGenerator::global()->generate(), 16); }

}  // namespace

std::optional<QStringList> list_folder_entries(const QString& directory, QString* error)
{
    const auto fail = [error](DWORD failure) -> std::optional<QStringList> {
        if (error)
            *error = errorText(failure);
        return std::nullopt;
    };
    const WidePath folder = widePath(directory);
    if (!folder.ok())
        return fail(folder.isDevice() ? ERROR_DIRECTORY : folder.error);
    std::wstring pattern = folder.path;
    if (pattern.back() != L'\\')
        pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data{};
    const FindHandle found(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                            FIND_FIRST_EX_LARGE_FETCH));
    QStringList names;
    if (found.get() == INVALID_HANDLE_VALUE) {
        const DWORD failure = GetLastError();
        DWORD ignored = 0;
        const FileKind kind = lookAtWide(folder.path, Links::Follow, ignored);
        // The root of an empty drive has not even "." and "..".
        if (failure == ERROR_FILE_NOT_FOUND && kind == FileKind::Directory)
            return names;
        // Something that is no folder is said to be none, in the same words
        // whatever the file system answered (an invalid name, a path not found).
        if (kind != FileKind::Directory && kind != FileKind::Missing && kind != FileKind::Unreadable)
            return fail(ERROR_DIRECTORY);
        return fail(failure);
    }
    do {
        const QString name = fromWide(data.cFileName, std::wcslen(data.cFileName));
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.append(name);
    } while (FindNextFileW(found.get(), &data));
    const DWORD failure = GetLastError();
    if (failure != ERROR_NO_MORE_FILES)
        return fail(failure);
    return names;
}

bool is_directory(const QString& path) { return file_kind(path) == FileKind::Directory; }

bool is_regular_file(const QString& path) { return file_kind(path) == FileKind::RegularFile; }

FileKind file_kind(const QString& path, QString* error, Links links)
{
    DWORD failure = ERROR_SUCCESS;
    const FileKind kind = lookAt(widePath(path), links, failure);
    if (error && (kind == FileKind::Missing || kind == FileKind::Unreadable))
        *error = errorText(failure);
    return kind;
}

std::optional<QString> read_access_problem(const QString& path)
{
    const WidePath wide = widePath(path);
    DWORD failure = ERROR_SUCCESS;
    const FileKind kind = lookAt(wide, Links::Follow, failure);
    if (kind == FileKind::Missing || kind == FileKind::Unreadable)
        return errorText(failure);
    // Only a file or a folder is opened: a device or a pipe may do something.
    if (kind != FileKind::RegularFile && kind != FileKind::Directory)
        return DEVICE;
    // Whether it may be read is what opening it for reading says.
    const UniqueHandle handle(CreateFileW(wide.path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid())
        return errorText(GetLastError());
    return std::nullopt;
}

std::optional<QString> folder_write_problem(const QString& folder)
{
    const WidePath wide = widePath(folder);
    if (!wide.ok())
        return errorText(wide.isDevice() ? ERROR_DIRECTORY : wide.error);
    // A file opens with the same access (to write data and to run it) as a
    // folder to make entries in, but takes none.
    DWORD failure = ERROR_SUCCESS;
    const FileKind kind = lookAtWide(wide.path, Links::Follow, failure);
    if (kind == FileKind::Missing || kind == FileKind::Unreadable)
        return errorText(failure);
    if (kind != FileKind::Directory)
        return errorText(ERROR_DIRECTORY);
    // Whether entries may be made in it is what opening it for that says.
    const UniqueHandle handle(CreateFileW(wide.path.c_str(), FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_TRAVERSE,
                                          SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid())
        return errorText(GetLastError());
    return std::nullopt;
}

namespace {

// The name in a library's narrow encoding; nothing when a character of it
// has no place there. A lone surrogate has none in UTF-8.
std::optional<std::string> narrowName(const std::wstring& path, NarrowNames names)
{
    if (names == NarrowNames::Utf8 || GetACP() == CP_UTF8) {
        const QString text = fromWide(path);
        if (!text.isValidUtf16())
            return std::nullopt;
        return text.toUtf8().toStdString();
    }
    BOOL lossy = FALSE;
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.data(), static_cast<int>(path.size()),
                                           nullptr, 0, nullptr, &lossy);
    if (length <= 0 || lossy)
        return std::nullopt;
    std::string narrow(static_cast<size_t>(length), '\0');
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.data(), static_cast<int>(path.size()), narrow.data(),
                            length, nullptr, &lossy)
            != length
        || lossy)
        return std::nullopt;
    return narrow;
}

// The 8.3 name of a path, where its volume keeps such names ("C:\VIDEOS~1\RUN~1.MP4").
std::optional<std::wstring> shortPath(const std::wstring& path)
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetShortPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return std::nullopt;
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length);
    }
}

}  // namespace

// OpenCV's readers on Windows: FFmpeg turns the name from UTF-8 into UTF-16
// itself and adds the long-path prefix when the path needs it. Media
// Foundation (MultiByteToWideChar with CP_ACP) and the MJPEG reader
// (std::ifstream) read it in the active code page, so a name with a
// character outside that code page cannot reach them (and no path longer
// than MAX_PATH): the 8.3 name, ASCII throughout, does where the volume
// keeps 8.3 names (NTFS system drives do; other volumes may not).
std::string library_path(const QString& path, NarrowNames names)
{
    const WidePath wide = widePath(path);
    if (!wide.ok())
        return {};
    const std::optional<std::string> whole = narrowName(withoutPrefix(wide.path), names);
    if (whole && (names == NarrowNames::Utf8 || whole->size() < MAX_PATH))
        return *whole;
    if (const std::optional<std::wstring> brief = shortPath(wide.path)) {
        const std::optional<std::string> shortName = narrowName(withoutPrefix(*brief), names);
        if (shortName && shortName->size() < MAX_PATH)
            return *shortName;
    }
    return whole.value_or(std::string());
}

namespace {

// The content of a regular file, or with `headOnly` its first `maxBytes`.
FileRead readRegularFile(const QString& path, qint64 maxBytes, bool headOnly)
{
    FileRead result;
    const auto fail = [&result](DWORD error) {
        result.status = FileReadStatus::Failed;
        result.error = errorText(error);
        return result;
    };
    const auto notRegular = [&result] {
        result.status = FileReadStatus::Failed;
        result.error = NOT_REGULAR;
        return result;
    };
    // Looked at before it is opened for reading: a device (CON, COM1) or a
    // pipe opened for reading may wait or do something.
    const WidePath wide = widePath(path);
    DWORD error = ERROR_SUCCESS;
    const FileKind kind = lookAt(wide, Links::Follow, error);
    if (kind == FileKind::Missing || kind == FileKind::Unreadable)
        return fail(error);
    if (kind != FileKind::RegularFile)
        return notRegular();
    const UniqueHandle file(CreateFileW(wide.path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid())
        return fail(GetLastError());
    // In case it was replaced by something else meanwhile.
    const FileKind opened = kindOfHandle(file.get(), Links::Follow, error);
    if (opened == FileKind::Unreadable)
        return fail(error);
    if (opened != FileKind::RegularFile)
        return notRegular();
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size))
        return fail(GetLastError());
    return read_open_regular_file(size.QuadPart, maxBytes, headOnly,
                                  [&file](char* buffer, qint64 length, QString& error) -> std::optional<qint64> {
                                      DWORD got = 0;
                                      const auto wanted = static_cast<DWORD>(std::min<qint64>(length, 1 << 30));
                                      if (!ReadFile(file.get(), buffer, wanted, &got, nullptr)) {
                                          error = errorText(GetLastError());
                                          return std::nullopt;
                                      }
                                      return static_cast<qint64>(got);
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

// The rename is MoveFileExW, not ReplaceFileW: one rename that puts the new
// file under the name in one step, where ReplaceFileW moves the old file
// away first and can fail half-way (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2), and
// does not write through. What ReplaceFileW would carry over that matters
// here, the attributes, the new file is given when it is made.
std::optional<QString> write_file_atomically(const QString& path, QByteArrayView bytes)
{
    const WidePath given = widePath(path);
    if (given.isDevice())
        return NOT_REGULAR;
    if (!given.ok())
        return errorText(given.error);
    std::wstring target = given.path;
    DWORD error = ERROR_SUCCESS;
    FileKind kind = lookAtWide(target, Links::NotFollowed, error);
    if (kind == FileKind::Link) {
        // The file the link leads to is replaced; the link stays. Where a
        // link leads that leads nowhere cannot be told.
        const std::optional<std::wstring> real = finalPath(target, error);
        if (!real)
            return isMissing(error) ? QStringLiteral("it is a link that leads nowhere") : errorText(error);
        target = *real;
        kind = lookAtWide(target, Links::Follow, error);
    }

    // An existing file keeps its attributes; a read-only one is not replaced.
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (kind == FileKind::RegularFile) {
        const DWORD old = GetFileAttributesW(target.c_str());
        if (old == INVALID_FILE_ATTRIBUTES)
            return errorText(GetLastError());
        if ((old & FILE_ATTRIBUTE_READONLY) != 0)
            return errorText(ERROR_ACCESS_DENIED);
        const DWORD kept = old & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM
                                  | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        if (kept != 0)
            attributes = kept;
    } else if (kind == FileKind::Unreadable) {
        return errorText(error);
    } else if (kind != FileKind::Missing) {
        return NOT_REGULAR;
    }
    const size_t slash = target.find_last_of(L'\\');
    const std::wstring folder = target.substr(0, slash);
    const std::wstring name = target.substr(slash + 1);
    if (slash == std::wstring::npos || name.empty())
        return errorText(ERROR_INVALID_NAME);

    // Beside the target: a rename only replaces within one volume.
    std::optional<TemporaryFile> temporary;
    UniqueHandle file;
    for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
        const std::wstring candidate = folder + L"\\." + name.substr(0, 200) + L'.' + toWide(randomLetters()) + L".tmp";
        file.reset(CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr));
        if (file.valid()) {
            temporary.emplace(candidate);
        } else {
            const DWORD failure = GetLastError();
            if (failure != ERROR_FILE_EXISTS && failure != ERROR_ALREADY_EXISTS)
                return errorText(failure);
        }
    }
    if (!file.valid())
        return errorText(ERROR_FILE_EXISTS);
    if (!writeAll(file.get(), bytes, error))
        return errorText(error);
    if (!FlushFileBuffers(file.get()))
        return errorText(GetLastError());
    // The handle is gone either way.
    if (!CloseHandle(file.release()))
        return errorText(GetLastError());
    // Written through: it returns once the rename is on disk.
    if (!MoveFileExW(temporary->path().c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return errorText(GetLastError());
    temporary->keep();
    return std::nullopt;
}

std::optional<QString> canonical_path(const QString& path, QString* error)
{
    const auto fail = [error](const QString& why) -> std::optional<QString> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const WidePath wide = widePath(path);
    if (wide.isDevice())
        return fail(DEVICE);
    if (!wide.ok())
        return fail(errorText(wide.error));
    DWORD failure = ERROR_SUCCESS;
    const std::optional<std::wstring> real = finalPath(wide.path, failure);
    if (!real)
        return fail(errorText(failure));
    return programPath(*real);
}

std::optional<QString> write_new_file(const QString& path, QByteArrayView bytes)
{
    const WidePath wide = widePath(path);
    if (wide.isDevice())
        return errorText(ERROR_FILE_EXISTS);
    if (!wide.ok())
        return errorText(wide.error);
    // CREATE_NEW over a link or a junction fails too: the name is taken.
    std::optional<TemporaryFile> created;
    UniqueHandle file(CreateFileW(wide.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid())
        return errorText(GetLastError());
    created.emplace(wide.path);
    DWORD error = ERROR_SUCCESS;
    if (!writeAll(file.get(), bytes, error))
        return errorText(error);
    if (!FlushFileBuffers(file.get()))
        return errorText(GetLastError());
    if (!CloseHandle(file.release()))
        return errorText(GetLastError());
    created->keep();
    return std::nullopt;
}

namespace {

// The folder that holds a path's entry, ending in '/' (but for a drive's
// current folder, "C:"), and the entry's name.
std::pair<QString, QString> folderAndName(const QString& path)
{
    auto [folder, name] = folder_and_name(path);
    const bool driveRelative = folder.size() == 2 && folder.at(1) == QLatin1Char(':');
    if (!folder.endsWith(QLatin1Char('/')) && !driveRelative)
        folder += QLatin1Char('/');
    return {folder, name};
}

// A new folder named `prefix` and random letters; empty (and `error` set)
// when none can be made.
QString makeUniqueFolder(const QString& prefix, DWORD& error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = prefix + randomLetters();
        const WidePath wide = widePath(candidate);
        if (!wide.ok()) {
            error = wide.isDevice() ? ERROR_INVALID_NAME : wide.error;
            return {};
        }
        if (CreateDirectoryW(wide.path.c_str(), nullptr))
            return candidate;
        error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
            return {};
    }
    return {};
}

// Deletes every entry of the folder and then the folder, never following a
// link: a link or a junction in it is deleted itself, a folder in it is left
// (and so is the folder), and a folder that is itself a link is not
// entered. A read-only file is deleted, as unlink() deletes one on Linux.
// Whether the folder is gone.
bool removeFolderWithoutFollowing(const QString& path)
{
    const WidePath folder = widePath(path);
    if (!folder.ok())
        return false;
    const DWORD attributes = GetFileAttributesW(folder.path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return isMissing(GetLastError());
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return false;
    std::vector<std::pair<std::wstring, DWORD>> entries;
    WIN32_FIND_DATAW data{};
    const std::wstring pattern = folder.path + L"\\*";
    bool removed = true;
    {
        const FindHandle found(
            FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
        if (found.get() == INVALID_HANDLE_VALUE)
            return false;
        do {
            const std::wstring name(data.cFileName);
            if (name != L"." && name != L"..")
                entries.emplace_back(name, data.dwFileAttributes);
        } while (FindNextFileW(found.get(), &data));
        removed = GetLastError() == ERROR_NO_MORE_FILES;
    }
    for (const auto& [name, entryAttributes] : entries) {
        const std::wstring entry = folder.path + L'\\' + name;
        const bool directory = (entryAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        bool gone = false;
        if ((entryAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            // The link itself: RemoveDirectoryW takes a junction or a
            // folder link away without touching what it leads to.
            gone = directory ? RemoveDirectoryW(entry.c_str()) : DeleteFileW(entry.c_str());
        } else if (!directory) {
            if ((entryAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
                const DWORD writable = entryAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
                SetFileAttributesW(entry.c_str(), writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL);
            }
            gone = DeleteFileW(entry.c_str());
        }
        removed = gone && removed;
    }
    return removed && RemoveDirectoryW(folder.path.c_str());
}

}  // namespace

FolderReplacement::FolderReplacement(QString target, QString folder)
    : target_(std::move(target)), folder_(std::move(folder))
{
}

std::unique_ptr<FolderReplacement> FolderReplacement::create(const QString& target, QString& error)
{
    const auto [parent, name] = folderAndName(target);
    if (name.isEmpty()) {
        error = QStringLiteral("%1 names no folder that could be replaced").arg(display_text(target));
        return nullptr;
    }
    DWORD failure = ERROR_SUCCESS;
    const QString folder = makeUniqueFolder(parent + QLatin1Char('.') + name.left(200) + QLatin1Char('.'), failure);
    if (folder.isEmpty()) {
        error = errorText(failure);
        return nullptr;
    }
    return std::unique_ptr<FolderReplacement>(new FolderReplacement(parent + name, folder));
}

FolderReplacement::~FolderReplacement()
{
    if (!committed_)
        removeFolderWithoutFollowing(folder_);
}

QString FolderReplacement::path() const { return folder_; }

QString FolderReplacement::leftOver() const { return left_over_; }

std::optional<QString> FolderReplacement::commit()
{
    if (committed_)
        return QStringLiteral("already in place");
    // The files in the new folder were flushed as they were written; each
    // rename below is on disk when it returns (MOVEFILE_WRITE_THROUGH).
    const WidePath folder = widePath(folder_);
    const WidePath target = widePath(target_);
    if (!folder.ok())
        return errorText(folder.isDevice() ? ERROR_INVALID_NAME : folder.error);
    if (target.isDevice())
        return QStringLiteral("not a folder");
    if (!target.ok())
        return errorText(target.error);
    DWORD error = ERROR_SUCCESS;
    const FileKind kind = lookAtWide(target.path, Links::NotFollowed, error);
    QString old;
    if (kind == FileKind::Missing) {
        // Nothing there: the new folder takes the name, unless something
        // took it meanwhile (no MOVEFILE_REPLACE_EXISTING).
        if (!MoveFileExW(folder.path.c_str(), target.path.c_str(), MOVEFILE_WRITE_THROUGH))
            return errorText(GetLastError());
    } else if (kind == FileKind::Unreadable) {
        return errorText(error);
    } else if (kind != FileKind::Directory) {
        return QStringLiteral("not a folder");
    } else {
        // No exchange of folders: the old folder goes aside under a name of
        // its own, the new one takes its place, and the old one comes back
        // if that fails.
        const auto [parent, name] = folderAndName(target_);
        QString aside;
        DWORD failure = ERROR_FILE_EXISTS;
        for (int attempt = 0; attempt < 100 && aside.isEmpty(); ++attempt) {
            const QString candidate = parent + QLatin1Char('.') + name.left(200) + QLatin1Char('.') + randomLetters();
            const WidePath asidePath = widePath(candidate);
            if (!asidePath.ok()) {
                failure = asidePath.isDevice() ? ERROR_INVALID_NAME : asidePath.error;
                break;
            }
            if (MoveFileExW(target.path.c_str(), asidePath.path.c_str(), MOVEFILE_WRITE_THROUGH)) {
                aside = candidate;
                break;
            }
            failure = GetLastError();
            if (failure != ERROR_ALREADY_EXISTS && failure != ERROR_FILE_EXISTS)
                break;
        }
        if (aside.isEmpty())
            return errorText(failure);
        if (!MoveFileExW(folder.path.c_str(), target.path.c_str(), MOVEFILE_WRITE_THROUGH)) {
            failure = GetLastError();
            MoveFileExW(widePath(aside).path.c_str(), target.path.c_str(), MOVEFILE_WRITE_THROUGH);
            return errorText(failure);
        }
        old = aside;
    }
    committed_ = true;
    if (!old.isEmpty() && !removeFolderWithoutFollowing(old))
        left_over_ = old;
    return std::nullopt;
}
