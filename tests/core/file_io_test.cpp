// Files by their names as the system gives them (bytes that are not UTF-8 on
// Linux, UTF-16 beyond ASCII on Windows): reads that refuse what is not a
// regular file, and the one write that replaces a file whole or not at all
// (on a full file system too). What only Linux has (FIFOs, sockets, links
// made by their bytes, a full tmpfs in a namespace of its own) is tested on
// Linux; Windows has its own at the end: device names, named pipes, volumes,
// read-only files and files another program holds open.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "file_io.h"
#include "split_parser.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <opencv2/core.hpp>

#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

#include "image_forms.h"
#include "special_files.h"
#endif

namespace {

// A name beyond ASCII as each system has them: on Linux bytes that are not
// UTF-8, on Windows UTF-16 text.
QString systemName([[maybe_unused]] const QByteArray& linuxBytes, [[maybe_unused]] const QString& windowsText)
{
#ifdef _WIN32
    // The byte form is ignored here, so a test may pass a name that no Windows file could have, as
    // long as its other argument can be made on this system.
    return windowsText;
#else
    // The result is a QString that path_to_bytes() turns back into the very same bytes. The tests
    // below can so carry a name that is not UTF-8 through QString functions such as path() without
    // losing it.
    return entry_name_from_bytes(linuxBytes);
#endif
}

// Writes a file with the system's own calls, not with the functions under test.
bool writeFile(const QString& folder, const QString& name, const QByteArray& content)
{
#ifdef _WIN32
    // A write that accepts fewer bytes than it was given counts as a failure, so a test does not
    // go on with half its content in place.
    QFile file(folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    // QFile buffers what it is given, so a failure of the system's write may show only when
    // closing flushes it. The error is therefore read after close(), not before.
    file.close();
    return file.error() == QFileDevice::NoError;
#else
    // Both parts go back to bytes first, so that the name on disk is what the test wrote and not
    // an encoding of it.
    return writeFileNamedByBytes(path_to_bytes(folder), path_to_bytes(name), content);
#endif
}

// Whether the system's words are one of the ways it says a thing.
::testing::AssertionResult saysOneOf(const std::optional<QString>& words, const QStringList& expected)
{
    // No words at all is a failure whatever is expected. A test of a function that returns its
    // problem as an optional thus also checks that there was a problem.
    if (words && expected.contains(*words))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "said \"" << (words ? words->toStdString() : "nothing")
                                         << "\", expected one of \"" << expected.join("\", \"").toStdString() << '"';
}

#ifdef _WIN32
// The system's words for an error, as the messages give them: without the
// full stop and the line end. Windows and Wine word them differently.
QString systemWords(DWORD error)
{
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the call store a buffer of its own here, which is why
    // the pointer's address is passed under a cast and why LocalFree() must follow. If the call
    // fails, the length is 0 and the pointer stays null, so the text comes out empty.
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // The text is copied before its buffer is freed. Trimming comes first because the system ends
    // its messages with a line end: "Access is denied.\r\n" becomes "Access is denied." and only
    // then does the full stop stand last, where the next step finds it.
    QString text = QString::fromWCharArray(buffer, static_cast<qsizetype>(length)).trimmed();
    LocalFree(buffer);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

// The result is a temporary at most calls, so its c_str() is good for that one call and must not
// be stored.
std::wstring nativePath(const QString& path) { return QDir::toNativeSeparators(path).toStdWString(); }

// Wine, which these tests run under on Linux, says so by an export of its ntdll.
bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Windows has two values for no handle: CreateFileW() and CreateNamedPipeW() fail with
// INVALID_HANDLE_VALUE, CreateEventW() with null. The closer passes over both. A Handle that holds
// INVALID_HANDLE_VALUE still tests true, though, so code that puts one in must compare its value
// instead.
struct HandleCloser {
    void operator()(HANDLE handle) const
    {
        if (handle != INVALID_HANDLE_VALUE && handle != nullptr)
            CloseHandle(handle);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The file held open the way another program may hold it: `share` says what
// others may do with it meanwhile (0: nothing at all).
Handle holdOpen(const QString& path, DWORD share)
{
    // The call asks for reading, so a test can hold a read-only file as well. OPEN_EXISTING makes
    // a missing file a failure instead of creating it.
    HANDLE handle = CreateFileW(nativePath(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    // A failed open is turned into null, so that callers can test the Handle as a bool.
    return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

bool setAttributes(const QString& path, DWORD attributes)
{
    return SetFileAttributesW(nativePath(path).c_str(), attributes) != 0;
}

// A failed query gives INVALID_FILE_ATTRIBUTES, in which every bit is set, so a test of single
// bits would find them set for a missing file.
DWORD attributesOf(const QString& path) { return GetFileAttributesW(nativePath(path).c_str()); }

// A named pipe that waits for a client and tells whether one came: opening
// the pipe to read it would connect, as opening a FIFO for reading does.
class PipeServer {
public:
    // The process id keeps test programs that run side by side from meeting on one pipe name. The
    // pipe allows a single instance, so two servers cannot exist at once within one process.
    // FILE_FLAG_OVERLAPPED lets the constructor begin to wait for a client and return, and the
    // event tells later how the wait went.
    PipeServer()
        : name_(QStringLiteral("//./pipe/vantrel-file-io-test-%1").arg(GetCurrentProcessId())),
          pipe_(CreateNamedPipeW(nativePath(name_).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr)),
          event_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        // The two calls fail with different values, hence two kinds of test. Returning here leaves
        // pending_ false, so listening() is false and the test that asserts it stops before
        // drawing conclusions from a pipe that does not exist.
        if (pipe_.get() == INVALID_HANDLE_VALUE || !event_)
            return;
        // The system signals this event when a client connects. It has to be set before the wait
        // begins.
        overlapped_.hEvent = event_.get();
        if (ConnectNamedPipe(pipe_.get(), &overlapped_)) {
            connected_ = true;
        } else {
            // An overlapped ConnectNamedPipe() normally returns zero, and the error tells the
            // cases apart. ERROR_IO_PENDING is the usual one: nobody has come and the wait goes
            // on. ERROR_PIPE_CONNECTED means a client came between the creation of the pipe and
            // this call; no wait is left to signal the event, so connected_ has to remember it.
            const DWORD error = GetLastError();
            pending_ = error == ERROR_IO_PENDING;
            connected_ = error == ERROR_PIPE_CONNECTED;
        }
    }
    ~PipeServer()
    {
        if (pending_) {
            // The wait must be over before the structure it writes to goes.
            CancelIoEx(pipe_.get(), &overlapped_);
            DWORD ignored = 0;
            // The last argument makes the call block until the wait has ended, by the cancellation
            // or by a client that came just before it. The count it fills in has no meaning for a
            // connection.
            GetOverlappedResult(pipe_.get(), &overlapped_, &ignored, TRUE);
        }
    }
    // The system holds the address of overlapped_ while the wait goes on, so the object must stay
    // where it was built.
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    // Tells that the constructor left a wait running. It stays true after a client has come, so
    // clientSeen() is the one to ask about that.
    bool listening() const { return pending_; }
    QString name() const { return name_; }
    // A timeout of zero asks without waiting. The event was created as manual-reset, so a client
    // once seen stays seen however often this is called, even after it has gone again.
    bool clientSeen() const { return connected_ || WaitForSingleObject(event_.get(), 0) == WAIT_OBJECT_0; }

private:
    // Members are initialised in the order they stand here, and the pipe is created from name_, so
    // the name must come before it.
    QString name_;
    Handle pipe_;
    Handle event_;
    OVERLAPPED overlapped_{};
    bool pending_ = false;
    bool connected_ = false;
};
#endif

// A row gives a name's bytes and the text a user should see for it. A replacement character in
// `shown` also marks the bytes as not being UTF-8, and the test picks its extra check by that.
struct NameCase {
    const char* label;
    QByteArray bytes;
    QString shown;
};

// GoogleTest finds this by the type of its argument and prints the label for a failing case, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

class EntryNames : public ::testing::TestWithParam<NameCase> {};

// Two promises are held against each other: the QString must give back each byte, and the text for
// people must hide what cannot be shown. The name itself may therefore differ from its display
// text, and code that opens a file has to use the name.
TEST_P(EntryNames, TurnBackIntoTheirBytesAndShowReplacementCharacters)
{
    const QString name = entry_name_from_bytes(GetParam().bytes);
    EXPECT_EQ(path_to_bytes(name), GetParam().bytes);
    EXPECT_EQ(display_text(name), GetParam().shown);
    // Valid UTF-8 is the text it encodes.
    if (!GetParam().shown.contains(QChar::ReplacementCharacter)) {
        EXPECT_EQ(name, QString::fromUtf8(GetParam().bytes));
    }
}

// Stands for one byte that belongs to no valid UTF-8 sequence. The bytes are replaced one by one,
// not a sequence at a time: E2 82, cut short before ".png", gives two of them, and the four bytes
// F4 90 80 80 give four.
const QString R(QChar::ReplacementCharacter);

// The labels become part of the test names, so they must be unique and made of letters, digits and
// underscores. When adding a row, mind that a hex escape takes in every hex digit after it:
// "\xE9.png" ends at the full stop, but an escape followed by a letter from a to f would swallow
// that letter.
INSTANTIATE_TEST_SUITE_P(
    Table, EntryNames,
    ::testing::Values(NameCase{"Ascii", "01 a.png", "01 a.png"},
                      NameCase{"Utf8", "スプリット é (0.9).png", QStringLiteral("スプリット é (0.9).png")},
                      NameCase{"FourBytes", "\xF0\x9F\x8E\xAE.png", QStringLiteral("🎮.png")},
                      NameCase{"StrayByte", "02 b\xFF (0.9).png", "02 b" + R + " (0.9).png"},
                      NameCase{"Latin1", "caf\xE9.png", "caf" + R + ".png"},
                      NameCase{"Cp1252Quotes", "\x93quoted\x94.png", R + "quoted" + R + ".png"},
                      NameCase{"Overlong", "\xC0\x80.png", R + R + ".png"},
                      NameCase{"EncodedSurrogate", "\xED\xA0\x80.png", R + R + R + ".png"},
                      NameCase{"BeyondUnicode", "\xF4\x90\x80\x80", R + R + R + R},
                      NameCase{"CutShort", "\xE2\x82.png", R + R + ".png"},
                      NameCase{"CutAtTheEnd", "a\xE2", "a" + R},
                      // An escaped byte right after a character that needs two UTF-16 units.
                      NameCase{"AfterAPair", "\xF0\x9F\x8E\xAE\xFF", QStringLiteral("🎮") + R}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

TEST(EntryNamesRules, NameRulesReadNamesThatAreNotUtf8LikeAnyOther)
{
    // One name carries every mark at once behind a byte that is not UTF-8: (0.9) is the threshold,
    // [1.5] the pause, #20# the delay, @2@ the loop count and {m} the flag. A rule that stopped at
    // the stray byte, or converted the name with loss, would miss its mark.
    const QString split = entry_name_from_bytes("02 b\xFF (0.9) [1.5] #20# @2@ {m}.png");
    EXPECT_EQ(threshold_from_filename(split), 0.9);
    EXPECT_EQ(pause_from_filename(split), 1.5);
    EXPECT_EQ(delay_from_filename(split), 20.0);
    EXPECT_EQ(loop_from_filename(split), 2);
    EXPECT_EQ(flags_from_filename(split), MASK_FLAG);
    EXPECT_FALSE(is_reset_image(split));
    EXPECT_TRUE(is_reset_image(entry_name_from_bytes("reset\xFE (0.9).png")));
    // The word counts in capitals too, and with a stray byte directly in front of it.
    EXPECT_TRUE(is_reset_image(entry_name_from_bytes("\xE9RESET.png")));
}

// GoogleTest builds a new fixture for each test, so each starts with an empty folder of its own
// and no test sees another's files.
class FileIo : public ::testing::Test {
protected:
    // A fatal failure here keeps the test's body from running, so nothing is written to a path
    // that has no folder behind it.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
#ifndef _WIN32
    // By the bytes of the names: QTemporaryDir cannot remove an entry whose
    // name is not UTF-8. (On Windows it removes what these tests leave: the
    // names are UTF-16, read-only files included.)
    void TearDown() override
    {
        // With an error code the removal does not throw, and what it could not remove fails no
        // test. It runs before the destructor of `dir`, which then finds the folder already gone.
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(dir.path()).toStdString(), ignored);
    }
#endif
    // An empty name gives the folder with a slash behind it, which the tests of refused targets
    // use as a case of its own.
    QString path(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
    QStringList entries() const
    {
        // A listing that failed becomes an entry that no test creates, so a comparison with an
        // empty or a filled folder fails visibly and is not taken for an empty folder.
        QStringList names = list_folder_entries(dir.path()).value_or(QStringList{QStringLiteral("<unlisted>")});
        // The tests compare whole lists, so the order must not depend on how the file system hands
        // out its entries.
        names.sort();
        return names;
    }
    QTemporaryDir dir;
};

TEST_F(FileIo, ListsAndReadsEntriesWhateverTheirNames)
{
    // The names have one plain case and three beyond ASCII, with and without the marks that the
    // name rules look for.
    const QString names[] = {
        QStringLiteral("01 a.png"),
        systemName("02 b\xFF (0.9).png", QStringLiteral("02 b🎮 (0.9).png")),
        systemName("03 notes\xFF.txt", QStringLiteral("03 スプリット é.txt")),
        systemName("reset\xFE (0.9).png", QStringLiteral("reset ⏱ (0.9).png")),
    };
    // Each file holds its own name, so reading the wrong one of two similar names would show in
    // the content.
    for (const QString& name : names)
        ASSERT_TRUE(writeFile(dir.path(), name, "content of " + path_to_bytes(name)));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));

    // The folder is expected in the listing as well: list_folder_entries() gives entries of either
    // kind, and telling them apart is left to is_regular_file() and is_directory().
    QStringList expected{QStringLiteral("sub")};
    for (const QString& name : names)
        expected.append(name);
    expected.sort();
    EXPECT_EQ(entries(), expected);

    for (const QString& name : names) {
        // display_text() keeps the trace readable where the name holds bytes that have no text.
        SCOPED_TRACE(display_text(name).toStdString());
        const FileRead read = read_regular_file(path(name), 1000);
        EXPECT_EQ(read.status, FileReadStatus::Read) << read.error.toStdString();
        EXPECT_EQ(read.bytes, "content of " + path_to_bytes(name));
        EXPECT_TRUE(is_regular_file(path(name)));
    }
    EXPECT_TRUE(is_directory(path(QStringLiteral("sub"))));
    // A folder that is not there gives no list at all, which a caller can tell from the empty list
    // of an empty folder.
    EXPECT_FALSE(list_folder_entries(path(QStringLiteral("missing"))));
}

// A named pipe is Windows' FIFO: opening it would connect to its server.
TEST_F(FileIo, ReadsOnlyRegularFilesAndNeverWaitsOnAFifo)
{
    ASSERT_TRUE(writeFile(dir.path(), QStringLiteral("ten.bin"), "0123456789"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.pkl")));
    // The empty path is among the refused ones: it must fail with a reason like any other and not
    // be taken for the current folder.
    QStringList refused{path(QStringLiteral("folder.pkl")), path(QStringLiteral("missing.pkl")), QString()};
#ifdef _WIN32
    // The pipe must be waiting before the loop below runs, or an attempt to open it would leave no
    // trace. It outlives the loop so that it can be asked afterwards.
    const PipeServer pipe;
    ASSERT_TRUE(pipe.listening());
    refused += {pipe.name(), QStringLiteral("NUL"), QStringLiteral("CON")};
#else
    ASSERT_TRUE(makeFifo(path(QStringLiteral("fifo.pkl"))));
    // Link targets without a leading slash are resolved from the folder the link is in, so the
    // bare file name is enough.
    ASSERT_EQ(::symlink("ten.bin", QFile::encodeName(path(QStringLiteral("link.pkl"))).constData()), 0);
    ASSERT_EQ(::symlink("fifo.pkl", QFile::encodeName(path(QStringLiteral("fifo link.pkl"))).constData()), 0);
    // The watchdog is set on the FIFO before any read is tried. A plain open of a FIFO for reading
    // blocks until a writer comes, so the test would hang where it ought to fail.
    FifoWatchdog watchdog(path(QStringLiteral("fifo.pkl")));
    refused += {path(QStringLiteral("fifo.pkl")), path(QStringLiteral("fifo link.pkl")), QStringLiteral("/dev/null")};
    // A link is judged by what it leads to: this one is read, while the link to the FIFO is on the
    // refused list.
    EXPECT_EQ(read_regular_file(path(QStringLiteral("link.pkl")), 10).bytes, "0123456789");
#endif

    // The limit is inclusive: ten bytes pass with a limit of 10. With a limit of 9 the status is
    // TooLarge and not Failed, so a caller can tell a file that is too big from one that cannot be
    // read.
    EXPECT_EQ(read_regular_file(path(QStringLiteral("ten.bin")), 10).bytes, "0123456789");
    EXPECT_EQ(read_regular_file(path(QStringLiteral("ten.bin")), 9).status, FileReadStatus::TooLarge);
    for (const QString& target : refused) {
        SCOPED_TRACE(target.toStdString());
        // The limit is far above what these targets could hold, so a refusal comes from their kind
        // and not their size.
        const FileRead read = read_regular_file(target, 100);
        EXPECT_EQ(read.status, FileReadStatus::Failed);
        EXPECT_FALSE(read.error.isEmpty());
        EXPECT_FALSE(is_regular_file(target));
    }
#ifdef _WIN32
    EXPECT_FALSE(pipe.clientSeen()) << "the pipe was opened";
#else
    EXPECT_FALSE(watchdog.readerSeen()) << "the FIFO was opened for reading";
#endif
}

TEST_F(FileIo, AtomicWriteCreatesOrReplacesTheWholeFile)
{
    const QString name = systemName("settings\xE9.pkl", QStringLiteral("settings é🎮.pkl"));
    const QString file = path(name);
    // The writing functions return the reason for a failure and nothing on success, so
    // ASSERT_FALSE here means that the write worked.
    ASSERT_FALSE(write_file_atomically(file, "first"));
    EXPECT_EQ(read_regular_file(file, 100).bytes, "first");
#ifndef _WIN32
    // The mode is set by hand so that the check further down can tell permissions carried over
    // from those a newly made file would get.
    ASSERT_EQ(::chmod(path_to_bytes(file).constData(), 0640), 0);
#endif
    ASSERT_FALSE(write_file_atomically(file, "second, longer"));
    EXPECT_EQ(read_regular_file(file, 100).bytes, "second, longer");
    // The content shrinks on purpose. Writing over the old bytes without cutting the file would
    // leave "3rdond, longer", which this comparison would catch.
    ASSERT_FALSE(write_file_atomically(file, "3rd"));
    EXPECT_EQ(read_regular_file(file, 100).bytes, "3rd");
#ifdef _WIN32
    EXPECT_EQ(entries(), QStringList{name}) << "no temporary file is left";
#else
    struct stat st {};
    ASSERT_EQ(::stat(path_to_bytes(file).constData(), &st), 0);
    // The mask drops the bits for the file type, so just the permissions are compared, with the
    // set-id and sticky bits among them.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the old file's permissions are kept";

    // Through a link the file it leads to is replaced; the link stays.
    ASSERT_EQ(::symlink(path_to_bytes(file).constData(), QFile::encodeName(path(QStringLiteral("link.pkl"))).constData()), 0);
    ASSERT_FALSE(write_file_atomically(path(QStringLiteral("link.pkl")), "third"));
    // QFileInfo is asked about the link itself here. Had the write renamed its new file over the
    // link, a regular file would stand in its place and the old target would still hold "3rd".
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("link.pkl"))).isSymLink());
    EXPECT_EQ(read_regular_file(file, 100).bytes, "third");

    // The exact list also shows that none of the four writes left a temporary file behind.
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("link.pkl"), name}));
#endif
}

TEST_F(FileIo, AtomicWriteRefusesWhatIsNotARegularFileAndLeavesNothing)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.pkl")));
    // Besides the folder there are a target whose parent is missing, the folder's own path with a
    // slash behind it, and the empty path. The last three name no file that could be created.
    QStringList refused{path(QStringLiteral("folder.pkl")), path(QStringLiteral("no folder/x.pkl")), path(QString()),
                        QString()};
#ifndef _WIN32
    ASSERT_TRUE(makeFifo(path(QStringLiteral("fifo.pkl"))));
    ASSERT_EQ(::symlink("fifo.pkl", QFile::encodeName(path(QStringLiteral("fifo link.pkl"))).constData()), 0);
    refused += {path(QStringLiteral("fifo.pkl")), path(QStringLiteral("fifo link.pkl"))};
#endif
    // Taken after every obstacle is in place and before the first attempt, so any difference later
    // comes from the writes.
    const QStringList before = entries();
    for (const QString& target : refused) {
        SCOPED_TRACE(target.toStdString());
        const std::optional<QString> failure = write_file_atomically(target, "bytes");
        ASSERT_TRUE(failure);
        EXPECT_FALSE(failure->isEmpty());
    }
    // One check after the loop covers every target, since a temporary file left by an early one
    // would still be there.
    EXPECT_EQ(entries(), before);
    EXPECT_TRUE(is_directory(path(QStringLiteral("folder.pkl"))));
#ifndef _WIN32
    struct stat st {};
    // lstat() looks at the entry itself. A write that renamed a new file into place would have
    // turned the FIFO into a regular file without any error.
    ASSERT_EQ(::lstat(QFile::encodeName(path(QStringLiteral("fifo.pkl"))).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
#endif
}

TEST(FolderAndName, SplitsAPathAtItsLastName)
{
    struct Case {
        QString path;
        QString folder;
        QString name;
    };
    // An empty name means that the path ends in nothing that could be created or replaced: a root,
    // "." or "..". So "a/.." gives the folder "a" and no name, not a name "..". A bare name gets
    // "." as its folder, so the folder part is never empty in these cases, and slashes at the end
    // do not count.
    QList<Case> cases{
        {QStringLiteral("a/b"), QStringLiteral("a"), QStringLiteral("b")},
        {QStringLiteral("a/b//"), QStringLiteral("a"), QStringLiteral("b")},
        {QStringLiteral("/b"), QStringLiteral("/"), QStringLiteral("b")},
        {QStringLiteral("b"), QStringLiteral("."), QStringLiteral("b")},
        {entry_name_from_bytes("/x\xFF/r\xE9port/"), entry_name_from_bytes("/x\xFF"), entry_name_from_bytes("r\xE9port")},
        {QStringLiteral("/"), QStringLiteral("/"), QString()},
        {QStringLiteral("a/.."), QStringLiteral("a"), QString()},
        {QStringLiteral("."), QStringLiteral("."), QString()},
        {QString(), QStringLiteral("."), QString()},
    };
#ifndef _WIN32
    // On Windows "//" begins a share's name (WindowsRootsAndBackslashes).
    cases.append({QStringLiteral("//"), QStringLiteral("/"), QString()});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto [folder, name] = folder_and_name(c.path);
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(name, c.name);
    }
}

#ifndef _WIN32
TEST_F(FileIo, CanonicalPathsFollowLinksByBytes)
{
    // The folder is kept as bytes because the names added to it below are not UTF-8 and go
    // straight to the system's calls.
    const QByteArray folder = QFile::encodeName(dir.path());
    ASSERT_EQ(::mkdir(folder + "/real\xE9", 0755), 0);
    ASSERT_EQ(::mkdir(folder + "/real\xE9/in", 0755), 0);
    ASSERT_EQ(::symlink("real\xE9", folder + "/link\xFF"), 0);
    // The temporary folder may itself be reached through a link, so the expected path is built on
    // its canonical form and not on dir.path().
    const std::optional<QString> real = canonical_path(dir.path());
    ASSERT_TRUE(real);
    const QByteArray expected = path_to_bytes(*real) + "/real\xE9/in";

    // Four spellings of one folder: direct, through the link, with "." and ".." steps behind the
    // link, and with doubled and trailing slashes. They must all end in the same bytes.
    for (const QByteArray& path : {folder + "/real\xE9/in", folder + "/link\xFF/in", folder + "/link\xFF/in/../in/.",
                                   folder + "/real\xE9//in/"}) {
        SCOPED_TRACE(path.toStdString());
        const std::optional<QString> canonical = canonical_path(entry_name_from_bytes(path));
        ASSERT_TRUE(canonical);
        EXPECT_EQ(path_to_bytes(*canonical), expected);
    }
    // The first has no such folder at all, the second fails only behind a link that does resolve,
    // and the third is empty. They share one reason, and no part of a path is returned for them.
    for (const QString& missing : {path(QStringLiteral("missing/in")), path(entry_name_from_bytes("link\xFF/none")),
                                   QString()}) {
        QString error;
        EXPECT_FALSE(canonical_path(missing, &error)) << missing.toStdString();
        EXPECT_EQ(error, QStringLiteral("No such file or directory"));
    }
}
#endif

TEST_F(FileIo, NewFilesAreWrittenWholeAndNeverOverAnythingThere)
{
    const QString file = path(systemName("plot\xE9.png", QStringLiteral("plot é🎮.png")));
    ASSERT_FALSE(write_new_file(file, "picture"));
    EXPECT_EQ(read_regular_file(file, 100).bytes, "picture");

    // What is there stays as it was: a file, a folder, a link (dangling or not).
    ASSERT_TRUE(writeFile(dir.path(), QStringLiteral("kept.txt"), "kept"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.txt")));
    // The file just written is the first refused target, so a second call with the same path must
    // fail and leave "picture" as it is.
    QStringList refused{file, path(QStringLiteral("kept.txt")), path(QStringLiteral("folder.txt")),
                        path(QStringLiteral("no folder/x.txt")), QString()};
#ifndef _WIN32
    ASSERT_EQ(::symlink("kept.txt", QFile::encodeName(path(QStringLiteral("link.txt"))).constData()), 0);
    // The dangling link is the hard case. A check that follows links would find nothing there, and
    // a plain creating open would make nowhere.txt through it. The comparison of the entries below
    // would show that file.
    ASSERT_EQ(::symlink("nowhere.txt", QFile::encodeName(path(QStringLiteral("dangling.txt"))).constData()), 0);
    refused += {path(QStringLiteral("link.txt")), path(QStringLiteral("dangling.txt"))};
#endif
    const QStringList before = entries();
    for (const QString& target : refused) {
        SCOPED_TRACE(target.toStdString());
        const std::optional<QString> failure = write_new_file(target, "new");
        ASSERT_TRUE(failure);
        EXPECT_FALSE(failure->isEmpty());
    }
    EXPECT_EQ(entries(), before);
    // The list of entries says nothing about content, so the two files are read again to show that
    // "new" went into neither.
    EXPECT_EQ(read_regular_file(file, 100).bytes, "picture");
    EXPECT_EQ(read_regular_file(path(QStringLiteral("kept.txt")), 100).bytes, "kept");
    EXPECT_TRUE(is_directory(path(QStringLiteral("folder.txt"))));
}

// A folder's entries in order, by their names.
QStringList sortedEntries(const QString& folder)
{
    // Does for any folder what entries() does for the fixture's own, so tests without the fixture
    // can use it too. A listing that failed is again turned into an entry that no test creates.
    QStringList names = list_folder_entries(folder).value_or(QStringList{QStringLiteral("<unlisted>")});
    names.sort();
    return names;
}

TEST_F(FileIo, AFolderReplacementPutsTheNewFolderInPlaceWhole)
{
    const QString reportName = systemName("report\xE9", QStringLiteral("report é🎮"));
    const QString target = path(reportName);
    QString error;
    {
        // The new folder is filled under path() and takes its final name with commit(). The block
        // ends the object's life before the target is looked at, so what its destructor does is
        // covered as well.
        const std::unique_ptr<FolderReplacement> first = FolderReplacement::create(target, error);
        ASSERT_TRUE(first) << error.toStdString();
        EXPECT_FALSE(is_directory(target)) << "nothing is in place before the commit";
        ASSERT_FALSE(write_new_file(first->path() + QStringLiteral("/a.txt"), "first a"));
        ASSERT_FALSE(write_new_file(first->path() + QStringLiteral("/b.txt"), "first b"));
        ASSERT_FALSE(write_new_file(first->path() + QStringLiteral("/c.txt"), "first c"));
        EXPECT_EQ(first->commit(), std::nullopt);
        // leftOver() is empty when no old folder had to be left behind. Here there was none to
        // begin with.
        EXPECT_TRUE(first->leftOver().isEmpty());
    }
    EXPECT_EQ(sortedEntries(target), (QStringList{"a.txt", "b.txt", "c.txt"}));
    ASSERT_TRUE(writeFile(dir.path(), QStringLiteral("precious.txt"), "precious"));
#ifdef _WIN32
    // A read-only file of the old folder goes with it.
    ASSERT_TRUE(setAttributes(target + QStringLiteral("/c.txt"), FILE_ATTRIBUTE_READONLY));
#else
    // As with the single file, the mode is set by hand so that the check below can tell it was
    // carried over.
    ASSERT_EQ(::chmod(path_to_bytes(target).constData(), 0750), 0);

    // The old folder's links are removed, not followed: their targets stay.
    ASSERT_EQ(::unlink(path_to_bytes(target + QStringLiteral("/b.txt")).constData()), 0);
    ASSERT_EQ(::symlink("../precious.txt", path_to_bytes(target + QStringLiteral("/b.txt")).constData()), 0);
    // This link leads to the test's own folder. A removal that followed it would delete
    // precious.txt and the new report along with the old one.
    ASSERT_EQ(::symlink("..", path_to_bytes(target + QStringLiteral("/up")).constData()), 0);
#endif
    {
        // The second round writes a.txt alone. If the folders were merged, b.txt and c.txt would
        // still be there afterwards.
        const std::unique_ptr<FolderReplacement> second = FolderReplacement::create(target, error);
        ASSERT_TRUE(second) << error.toStdString();
        ASSERT_FALSE(write_new_file(second->path() + QStringLiteral("/a.txt"), "second a"));
        EXPECT_EQ(second->commit(), std::nullopt);
        EXPECT_TRUE(second->leftOver().isEmpty());
    }
    EXPECT_EQ(sortedEntries(target), QStringList{"a.txt"}) << "nothing of the old folder stays";
    EXPECT_EQ(read_regular_file(target + QStringLiteral("/a.txt"), 100).bytes, "second a");
    EXPECT_EQ(read_regular_file(path(QStringLiteral("precious.txt")), 100).bytes, "precious");
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(path_to_bytes(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << "the replaced folder's permissions are kept";
#endif
    // The replacement needs a place for the new folder and one for the old while they change over.
    // Neither may remain beside the target.
    EXPECT_EQ(sortedEntries(dir.path()), (QStringList{"precious.txt", reportName}));
}

TEST_F(FileIo, AFolderReplacementNotCommittedLeavesTheOldFolderAsItWas)
{
    const QString target = path(QStringLiteral("report"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("report")));
    ASSERT_TRUE(writeFile(target, QStringLiteral("old.txt"), "old"));
    QString error;
    {
        // The object goes out of scope without a commit, which is how a caller that fails halfway
        // gives up. Its destructor has to remove the new folder together with the file already in
        // it.
        const std::unique_ptr<FolderReplacement> abandoned = FolderReplacement::create(target, error);
        ASSERT_TRUE(abandoned) << error.toStdString();
        ASSERT_FALSE(write_new_file(abandoned->path() + QStringLiteral("/new.txt"), "new"));
        EXPECT_TRUE(is_directory(abandoned->path()));
    }
    // This listing comes after the block, when the destructor has run. Before that the unfinished
    // folder still exists, as the check inside the block shows.
    EXPECT_EQ(sortedEntries(dir.path()), QStringList{"report"});
    EXPECT_EQ(sortedEntries(target), QStringList{"old.txt"});
    EXPECT_EQ(read_regular_file(target + QStringLiteral("/old.txt"), 100).bytes, "old");
}

TEST_F(FileIo, AFolderReplacementRefusesWhatIsNoFolderAndNeverEntersOne)
{
    ASSERT_TRUE(writeFile(dir.path(), QStringLiteral("file"), "a file"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    QStringList notFolders{path(QStringLiteral("file"))};
    QStringList expected{"file", "folder"};
#ifndef _WIN32
    // A link to a folder counts as no folder here, unlike for is_directory(): replacing it would
    // put a folder where the link was.
    ASSERT_EQ(::symlink("folder", QFile::encodeName(path(QStringLiteral("link"))).constData()), 0);
    notFolders.append(path(QStringLiteral("link")));
    expected.append(QStringLiteral("link"));
#endif
    QString error;
    for (const QString& target : notFolders) {
        SCOPED_TRACE(target.toStdString());
        const std::unique_ptr<FolderReplacement> replacement = FolderReplacement::create(target, error);
        // For such a target create() still succeeds and the refusal comes from commit(). A caller
        // must look at both results, since a replacement in hand does not mean that the target can
        // be replaced.
        ASSERT_TRUE(replacement) << error.toStdString();
        EXPECT_TRUE(replacement->commit());
    }
    EXPECT_EQ(sortedEntries(dir.path()), expected);
    EXPECT_EQ(read_regular_file(path(QStringLiteral("file")), 100).bytes, "a file");
    // These fail in create() already, for there is no name to give the new folder or no parent to
    // put it in. "folder/.." belongs here although the folder exists, because its last part names
    // no entry.
    QStringList noFolder{QString(), QStringLiteral("/"), path(QStringLiteral("folder/..")), QStringLiteral("."),
                         path(QStringLiteral("missing/report"))};
#ifdef _WIN32
    // A drive's or a share's root.
    noFolder += {QStringLiteral("C:/"), QStringLiteral("C:"), QStringLiteral("C:\\"), QStringLiteral("//server/share")};
#endif
    for (const QString& target : noFolder) {
        SCOPED_TRACE(target.toStdString());
        // The string is shared by every attempt. Clearing it makes sure that the reason belongs to
        // this target and not to an earlier one.
        error.clear();
        EXPECT_FALSE(FolderReplacement::create(target, error));
        EXPECT_FALSE(error.isEmpty());
    }

    // A folder inside the old one is left with it, and said so.
    const QString target = path(QStringLiteral("folder"));
    ASSERT_TRUE(QDir(target).mkpath(QStringLiteral("inner")));
    ASSERT_TRUE(writeFile(target + QStringLiteral("/inner"), QStringLiteral("deep.txt"), "deep"));
    ASSERT_TRUE(writeFile(target, QStringLiteral("top.txt"), "top"));
    const std::unique_ptr<FolderReplacement> replacement = FolderReplacement::create(target, error);
    ASSERT_TRUE(replacement) << error.toStdString();
    // The commit counts as done although the old folder could not be removed entirely: the new one
    // is in place, and leftOver() says where the rest of the old one lies.
    EXPECT_EQ(replacement->commit(), std::nullopt);
    // Nothing was written into the replacement, so the new folder is empty, and an empty listing
    // shows that top.txt and inner went away with the old one.
    EXPECT_TRUE(sortedEntries(target).isEmpty());
    const QString left = replacement->leftOver();
    ASSERT_FALSE(left.isEmpty());
    // The plain file top.txt has been deleted, while the inner folder remains with its content.
    // The removal goes one level deep and enters no folder.
    EXPECT_EQ(sortedEntries(left), QStringList{"inner"});
    EXPECT_EQ(read_regular_file(left + QStringLiteral("/inner/deep.txt"), 100).bytes, "deep");
}

#ifndef _WIN32
TEST(FullDisk, AFolderReplacementThatCannotBeWrittenLeavesTheOldFolder)
{
    // When this returns true the test ends here, and the steps below belong to the run in which it
    // returns false.
    if (runOnFullDisk())
        return;
    const QString folder = fullDiskFolder();
    const QString target = folder + QStringLiteral("/report");
    QString error;
    {
        // The old report must be written while there is still room, so this comes before
        // fillDisk().
        const std::unique_ptr<FolderReplacement> old = FolderReplacement::create(target, error);
        ASSERT_TRUE(old) << error.toStdString();
        ASSERT_FALSE(write_new_file(old->path() + QStringLiteral("/old.txt"), "old"));
        ASSERT_EQ(old->commit(), std::nullopt);
    }
    fillDisk();
    {
        const std::unique_ptr<FolderReplacement> replacement = FolderReplacement::create(target, error);
        // Making the empty folder still works on the full disk. The lack of space shows when data
        // is written into it, and that is the step under test.
        ASSERT_TRUE(replacement) << error.toStdString();
        const std::optional<QString> failure =
            write_new_file(replacement->path() + QStringLiteral("/new.txt"), QByteArray(20000, 'n'));
        ASSERT_TRUE(failure);
        EXPECT_EQ(*failure, QStringLiteral("No space left on device"));
        // Checked while the replacement still exists, so it is write_new_file() that has cleaned
        // up its part of the file and not the destructor of the folder.
        EXPECT_TRUE(sortedEntries(replacement->path()).isEmpty()) << "the file that did not fit is removed";
    }
    // "filler" comes from fillDisk(). Beyond it just the old report is left, so the unfinished
    // folder is gone too.
    EXPECT_EQ(sortedEntries(folder), (QStringList{"filler", "report"}));
    EXPECT_EQ(sortedEntries(target), QStringList{"old.txt"});
    EXPECT_EQ(read_regular_file(target + QStringLiteral("/old.txt"), 100).bytes, "old");
}

TEST(FullDisk, AtomicWriteFailsWholeAndLeavesTheOldFile)
{
    if (runOnFullDisk())
        return;
    const QString folder = fullDiskFolder();
    const QString file = folder + QStringLiteral("/settings.pkl");
    // The old settings are written before the disk is filled, for the same reason as the old
    // report above.
    ASSERT_FALSE(write_file_atomically(file, "old settings"));
    fillDisk();

    const std::optional<QString> failure = write_file_atomically(file, QByteArray(20000, 'n'));
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, QStringLiteral("No space left on device"));
    // The old content is still complete, so the new bytes did not go into the old file directly:
    // that would have lost it before the lack of space was noticed.
    EXPECT_EQ(read_regular_file(file, 100000).bytes, "old settings");

    const cv::Mat picture(100, 100, CV_8UC3, cv::Scalar(1, 2, 3));
    EXPECT_FALSE(write_png_file(folder + QStringLiteral("/001_SplitImage.png"), picture));
    // Hidden entries are asked for because a temporary file whose name begins with a dot would
    // otherwise go unseen. The picture that could not be written must be missing too, not present
    // and cut short.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("filler"), QStringLiteral("settings.pkl")}));
}

// What a path names, through links and not: the kinds a replay tells apart
// in its messages, and the system's reason when there is nothing to tell.
TEST_F(FileIo, FileKindsWithAndWithoutFollowingLinks)
{
    ASSERT_TRUE(writeFileNamedByBytes(dir.path(), "file\xE9", "content"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    ASSERT_TRUE(makeFifo(path(QStringLiteral("fifo"))));
    const QByteArray folder = QFile::encodeName(dir.path());
    ASSERT_EQ(::symlink("file\xE9", folder + "/file link"), 0);
    ASSERT_EQ(::symlink("folder", folder + "/folder link"), 0);
    ASSERT_EQ(::symlink("nowhere", folder + "/dangling"), 0);
    // A link that names itself never ends, so following it fails with a reason of its own. It does
    // exist, though, and so it is told apart from a missing file.
    ASSERT_EQ(::symlink("loop", folder + "/loop"), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketBytes = folder + "/socket";
    // A socket's path has a small fixed room in its address. The test is for strictly less because
    // the copy brings no terminating zero: the last one has to come from the zeroed structure.
    ASSERT_LT(static_cast<size_t>(socketBytes.size()), sizeof address.sun_path);
    std::copy(socketBytes.begin(), socketBytes.end(), address.sun_path);
    // Binding is what creates the entry in the folder. The descriptor is kept to the end of the
    // test and then closed.
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    FifoWatchdog watchdog(path(QStringLiteral("fifo")));

    // Each row holds two answers for one path, since a link has a kind of its own beside that of
    // its target. The dangling link is Missing when followed and a Link when not. The rows for
    // things that are not links have the same kind twice.
    const struct {
        const char* label;
        QString path;
        FileKind followed;
        FileKind itself;  // the link, not what it leads to
        const char* why;  // when followed, for Missing and Unreadable
    } cases[] = {
        {"file", path(entry_name_from_bytes("file\xE9")), FileKind::RegularFile, FileKind::RegularFile, ""},
        {"folder", path(QStringLiteral("folder")), FileKind::Directory, FileKind::Directory, ""},
        {"file link", path(QStringLiteral("file link")), FileKind::RegularFile, FileKind::Link, ""},
        {"folder link", path(QStringLiteral("folder link")), FileKind::Directory, FileKind::Link, ""},
        {"dangling link", path(QStringLiteral("dangling")), FileKind::Missing, FileKind::Link,
         "No such file or directory"},
        {"link loop", path(QStringLiteral("loop")), FileKind::Unreadable, FileKind::Link,
         "Too many levels of symbolic links"},
        {"fifo", path(QStringLiteral("fifo")), FileKind::Fifo, FileKind::Fifo, ""},
        {"socket", path(QStringLiteral("socket")), FileKind::Socket, FileKind::Socket, ""},
        {"device", QStringLiteral("/dev/null"), FileKind::CharacterDevice, FileKind::CharacterDevice, ""},
        {"missing", path(QStringLiteral("missing")), FileKind::Missing, FileKind::Missing, "No such file or directory"},
        {"under a file", path(entry_name_from_bytes("file\xE9/x")), FileKind::Missing, FileKind::Missing,
         "Not a directory"},
        {"empty", QString(), FileKind::Missing, FileKind::Missing, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QString why;
        // The kinds are compared as integers so that a failure prints numbers GoogleTest knows how
        // to show.
        EXPECT_EQ(static_cast<int>(file_kind(c.path, &why)), static_cast<int>(c.followed));
        EXPECT_EQ(why, QString::fromUtf8(c.why));
        why.clear();
        EXPECT_EQ(static_cast<int>(file_kind(c.path, &why, Links::NotFollowed)), static_cast<int>(c.itself));
        // A link seen as itself has been found, so it gives no reason even if following it fails:
        // the loop has words for the first call and none for the second. A path that is missing
        // either way has the same reason in both.
        EXPECT_EQ(why, c.itself == FileKind::Missing ? QString::fromUtf8(c.why) : QString());
    }
    EXPECT_FALSE(watchdog.readerSeen()) << "the FIFO was opened for reading";
    ::close(sock);
}
#endif

// Why a folder cannot be listed, a file not read, a folder not written in:
// in the system's words, for the messages that name the path.
TEST_F(FileIo, AccessThatFailsSaysWhy)
{
    const QString name = systemName("video\xE9.avi", QStringLiteral("video é🎮.avi"));
    ASSERT_TRUE(writeFile(dir.path(), name, "frames"));
    const QString file = path(name);
    QString why;
    // The successful calls come first. They must give no problem and leave `why` untouched, or a
    // caller might show words for something that worked.
    EXPECT_TRUE(list_folder_entries(dir.path(), &why));
    EXPECT_EQ(read_access_problem(file), std::nullopt);
    EXPECT_EQ(folder_write_problem(dir.path()), std::nullopt);
    EXPECT_TRUE(why.isEmpty());

#ifdef _WIN32
    // Which of these Windows says depends on the call and the file system.
    const QStringList noSuchEntry{systemWords(ERROR_FILE_NOT_FOUND), systemWords(ERROR_PATH_NOT_FOUND)};
    // For a path below a file Windows may say that the path was not found or that the directory
    // name is invalid, so both are accepted.
    const QStringList notAFolder{systemWords(ERROR_PATH_NOT_FOUND), systemWords(ERROR_DIRECTORY)};
#else
    const QStringList noSuchEntry{QStringLiteral("No such file or directory")};
    const QStringList notAFolder{QStringLiteral("Not a directory")};
#endif
    const QString missing = path(QStringLiteral("missing"));
    // This path treats the file as a folder, which is another mistake than a name that is missing,
    // and on Linux it has other words.
    const QString underFile = file + QStringLiteral("/x");
    EXPECT_FALSE(list_folder_entries(missing, &why));
    EXPECT_TRUE(saysOneOf(why, noSuchEntry));
    // `why` still holds the words of the call before. On Linux those would not match here, so this
    // also shows that a failure replaces what was in the string.
    EXPECT_FALSE(list_folder_entries(file, &why));
    EXPECT_TRUE(saysOneOf(why, notAFolder));
    EXPECT_TRUE(saysOneOf(read_access_problem(missing), noSuchEntry));
    EXPECT_TRUE(saysOneOf(read_access_problem(underFile), notAFolder));
    EXPECT_TRUE(saysOneOf(folder_write_problem(missing), noSuchEntry));
    EXPECT_TRUE(saysOneOf(folder_write_problem(underFile), notAFolder));

#ifdef _WIN32
    // A file is no folder to make entries in.
    EXPECT_TRUE(saysOneOf(folder_write_problem(file), {systemWords(ERROR_DIRECTORY)}));
    // What keeps a file from being read on Windows: another program that
    // holds it open and shares it with no one.
    {
        const Handle held = holdOpen(file, 0);
        ASSERT_TRUE(held);
        EXPECT_TRUE(saysOneOf(read_access_problem(file), {systemWords(ERROR_SHARING_VIOLATION)}));
    }
    // The file can be read again once the block has released it, so the problem came from the
    // other holder and not from the file.
    EXPECT_EQ(read_access_problem(file), std::nullopt);
    // A read-only file is read like any other.
    ASSERT_TRUE(setAttributes(file, FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(read_access_problem(file), std::nullopt);
#else
    // Permissions bind every user but root.
    if (::geteuid() != 0) {
        // From here on the file cannot be read, so this has to follow the checks that need it
        // readable.
        ASSERT_EQ(::chmod(path_to_bytes(file).constData(), 0), 0);
        EXPECT_EQ(read_access_problem(file), QStringLiteral("Permission denied"));
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("locked")));
        // The folder may be listed and entered but takes no new entries, which is what
        // folder_write_problem() is to find out. It is empty, so the cleanup can remove it: that
        // takes write permission in its parent.
        ASSERT_EQ(::chmod(path_to_bytes(path(QStringLiteral("locked"))).constData(), 0555), 0);
        EXPECT_EQ(folder_write_problem(path(QStringLiteral("locked"))), QStringLiteral("Permission denied"));
    }
#endif
}

#ifndef _WIN32
// The name a library gets opens the very file: the path's bytes, and "./"
// before a relative path, so that a reader takes "a:b" for no URL.
TEST_F(FileIo, LibraryPathsAreThePathsBytes)
{
    // The name joins the things that could go wrong on the way to a library: a byte that is not
    // UTF-8, a space, and a colon that might be taken for the end of a URL scheme.
    const QByteArray name = "run\xE9 a:b.avi";
    ASSERT_TRUE(writeFileNamedByBytes(dir.path(), name, "frames"));
    // The path is absolute, so nothing is put before it and the bytes must be equal.
    const std::string given = library_path(path(entry_name_from_bytes(name)));
    EXPECT_EQ(given, (QFile::encodeName(dir.path()) + '/' + name).toStdString());
    const std::unique_ptr<FILE, decltype(&std::fclose)> opened(std::fopen(given.c_str(), "rb"), &std::fclose);
    ASSERT_TRUE(opened);
    // The buffer is zeroed and longer than the six bytes read, so the content can be compared as a
    // terminated string.
    char content[16] = {};
    EXPECT_EQ(std::fread(content, 1, sizeof content, opened.get()), 6u);
    EXPECT_EQ(QByteArray(content), "frames");

    EXPECT_EQ(library_path(entry_name_from_bytes("a:b\xFF.avi")), "./a:b\xFF.avi");
    // A path with a folder in it is just as relative and gets its "./" too. Asking for the other
    // kind of narrow name makes no difference here.
    EXPECT_EQ(library_path(QStringLiteral("sub/a.avi"), NarrowNames::ActiveCodePage), "./sub/a.avi");
}
#endif

#ifdef _WIN32
TEST(FolderAndName, WindowsRootsAndBackslashes)
{
    // A root keeps what makes it a root: "C:/a" gives "C:/" with its slash, while "C:/a/b" gives
    // "C:/a" without one. "C:a" is relative to the current folder of that drive, so its folder is
    // "C:" and adding a slash would change its meaning. Server and share together form a root and
    // leave no name. Backslashes come back as slashes.
    const struct {
        QString path;
        QString folder;
        QString name;
    } cases[] = {
        {QStringLiteral("C:/a/b"), QStringLiteral("C:/a"), QStringLiteral("b")},
        {QStringLiteral("C:\\a\\b\\"), QStringLiteral("C:/a"), QStringLiteral("b")},
        {QStringLiteral("C:/a"), QStringLiteral("C:/"), QStringLiteral("a")},
        {QStringLiteral("C:a"), QStringLiteral("C:"), QStringLiteral("a")},
        {QStringLiteral("C:/"), QStringLiteral("C:/"), QString()},
        {QStringLiteral("C:"), QStringLiteral("C:"), QString()},
        {QStringLiteral("//server/share/a"), QStringLiteral("//server/share/"), QStringLiteral("a")},
        {QStringLiteral("\\\\server\\share"), QStringLiteral("//server/share"), QString()},
        {QStringLiteral("//?/C:/a"), QStringLiteral("//?/C:/"), QStringLiteral("a")},
        {QStringLiteral("//?/UNC/server/share/a/b"), QStringLiteral("//?/UNC/server/share/a"), QStringLiteral("b")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto [folder, name] = folder_and_name(c.path);
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(name, c.name);
    }
}

// A reserved device name is the device wherever it stands, a named pipe is
// Windows' FIFO, "\\.\C:" is the volume itself: never opened (reading CON
// would wait for the keyboard, opening a pipe connects to its server), never
// read, written, replaced or made a folder of.
TEST_F(FileIo, DeviceNamesAreRefusedWithoutBeingOpened)
{
    const PipeServer pipe;
    ASSERT_TRUE(pipe.listening());
    // The rows cover device names in small letters and with a folder before them, and a pipe that
    // no server has made. That one is still a Fifo, so the kind must come from the path's form and
    // not from a try at opening it.
    const struct {
        const char* label;
        QString path;
        FileKind kind;
    } cases[] = {
        {"NUL", QStringLiteral("NUL"), FileKind::CharacterDevice},
        {"CON", QStringLiteral("CON"), FileKind::CharacterDevice},
        {"com1", QStringLiteral("com1"), FileKind::CharacterDevice},
        {"NUL in a folder", path(QStringLiteral("NUL")), FileKind::CharacterDevice},
        {"named pipe", pipe.name(), FileKind::Fifo},
        {"named pipe, backslashes", QDir::toNativeSeparators(pipe.name()), FileKind::Fifo},
        {"no such pipe", QStringLiteral("//./pipe/vantrel-no-such-pipe"), FileKind::Fifo},
        {"volume", QStringLiteral("//./C:"), FileKind::BlockDevice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(static_cast<int>(file_kind(c.path)), static_cast<int>(c.kind));
        EXPECT_EQ(static_cast<int>(file_kind(c.path, nullptr, Links::NotFollowed)), static_cast<int>(c.kind));
        const FileRead read = read_regular_file(c.path, 100);
        EXPECT_EQ(read.status, FileReadStatus::Failed);
        EXPECT_FALSE(read.error.isEmpty());
        EXPECT_EQ(read_regular_file_head(c.path, 100).status, FileReadStatus::Failed);
        EXPECT_FALSE(is_regular_file(c.path));
        EXPECT_FALSE(is_directory(c.path));
        EXPECT_TRUE(read_access_problem(c.path));
        EXPECT_TRUE(folder_write_problem(c.path));
        EXPECT_FALSE(list_folder_entries(c.path));
        EXPECT_TRUE(write_file_atomically(c.path, "bytes"));
        EXPECT_TRUE(write_new_file(c.path, "bytes"));
        EXPECT_FALSE(canonical_path(c.path));
        QString error;
        // It is left open which step refuses. If create() still gives an object, then commit() has
        // to fail, and the object's destructor clears away what was prepared.
        const std::unique_ptr<FolderReplacement> replacement = FolderReplacement::create(c.path, error);
        if (replacement) {
            EXPECT_TRUE(replacement->commit());
        }
    }
    EXPECT_FALSE(pipe.clientSeen()) << "the pipe was opened";
    // A file or folder called NUL, or a temporary one for the row with a folder before the device
    // name, would show here.
    EXPECT_TRUE(entries().isEmpty());
}

// Paths beyond MAX_PATH (260) work like any other.
TEST_F(FileIo, PathsLongerThanMaxPath)
{
    QString folder = dir.path();
    // Each round adds 40 characters, the slash included, so the path ends between 300 and 339
    // long, with each single name well within what a file system takes. From a start of 50, seven
    // rounds give 330.
    while (folder.size() < 300)
        folder += QStringLiteral("/a-folder-name-of-forty-characters-long-");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/settings.pkl");
    ASSERT_EQ(write_new_file(file, "first"), std::nullopt);
    ASSERT_EQ(write_file_atomically(file, "second"), std::nullopt);
    EXPECT_EQ(read_regular_file(file, 100).bytes, "second");
    EXPECT_EQ(list_folder_entries(folder), QStringList{QStringLiteral("settings.pkl")});
    QString error;
    const std::optional<QString> canonical = canonical_path(file, &error);
    // The exception needs three things at once: no result, Wine, and this very error. Another
    // failure, or this one on Windows itself, still reaches the assertion below.
    if (!canonical && underWine() && error == systemWords(ERROR_MORE_DATA)) {
        // Wine's GetFinalPathNameByHandleW gives no path longer than
        // MAX_PATH, whatever the buffer; Windows does.
        std::cout << "note: under Wine the canonical path of a long path is not checked\n";
    } else {
        ASSERT_TRUE(canonical) << error.toStdString();
        EXPECT_TRUE(canonical->endsWith(QStringLiteral("/settings.pkl"))) << canonical->toStdString();
    }
    const std::unique_ptr<FolderReplacement> replacement =
        FolderReplacement::create(folder + QStringLiteral("/report"), error);
    ASSERT_TRUE(replacement) << error.toStdString();
    ASSERT_EQ(write_new_file(replacement->path() + QStringLiteral("/index.html"), "page"), std::nullopt);
    EXPECT_EQ(replacement->commit(), std::nullopt);
    EXPECT_EQ(read_regular_file(folder + QStringLiteral("/report/index.html"), 100).bytes, "page");
}

// The replaced file keeps the old one's attributes; only its content changes.
TEST_F(FileIo, AtomicWriteKeepsTheOldFilesAttributes)
{
    const QString file = path(QStringLiteral("settings.pkl"));
    ASSERT_TRUE(writeFile(dir.path(), QStringLiteral("settings.pkl"), "old"));
    // Two attributes are used because a newly made file often has the archive bit anyway. The
    // hidden bit is the one that must really have been carried over.
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(setAttributes(file, kept));
    ASSERT_EQ(write_file_atomically(file, "new"), std::nullopt);
    EXPECT_EQ(read_regular_file(file, 100).bytes, "new");
    // The mask includes the read-only bit although it is not expected, so a write that left the
    // file read-only would fail here. Other attributes are not looked at.
    EXPECT_EQ(attributesOf(file) & (kept | FILE_ATTRIBUTE_READONLY), kept);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("settings.pkl")});
}

// What keeps a file from being replaced on Windows, as missing write
// permission does on Linux: the read-only attribute, or another program
// that holds the file open without letting it be deleted. The old file stays
// whole and no temporary file is left beside it.
TEST_F(FileIo, AtomicWriteRefusesAReadOnlyFileOrOneHeldOpen)
{
    const QString file = path(QStringLiteral("settings.pkl"));
    const struct {
        const char* label;
        bool readOnly;
        // No value means that the file is not held at all, while 0 means held and shared with no
        // one, so the two must not be mixed up. None of the rows shares deletion, which is what
        // replacing the file would need.
        std::optional<DWORD> heldSharing;  // held open meanwhile, sharing this
    } cases[] = {
        {"read-only", true, std::nullopt},
        {"held open, shared with no one", false, DWORD{0}},
        {"held open, shared for reading", false, DWORD{FILE_SHARE_READ}},
        {"held open, shared for reading and writing", false, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The read-only row leaves its file read-only, and writeFile() could not open it in the
        // next round. In the first round there is no file yet, so the call fails and the second
        // condition lets the test go on.
        ASSERT_TRUE(setAttributes(file, FILE_ATTRIBUTE_NORMAL) || !QFile::exists(file));
        ASSERT_TRUE(writeFile(dir.path(), QStringLiteral("settings.pkl"), "old"));
        if (c.readOnly) {
            ASSERT_TRUE(setAttributes(file, FILE_ATTRIBUTE_READONLY));
        }
        {
            // The block limits how long the file is held. It has to be released before the content
            // is read below, since a file shared with no one cannot be opened by the reader
            // either.
            const Handle held = c.heldSharing ? holdOpen(file, *c.heldSharing) : Handle();
            // Makes sure the file is held in exactly the rows that ask for it. If the open had
            // failed, the write below might work and the test would blame the wrong thing.
            ASSERT_EQ(static_cast<bool>(held), c.heldSharing.has_value());
            const std::optional<QString> failure = write_file_atomically(file, "new");
            ASSERT_TRUE(failure);
            EXPECT_FALSE(failure->isEmpty());
            EXPECT_EQ(entries(), QStringList{QStringLiteral("settings.pkl")}) << "no temporary file is left";
        }
        EXPECT_EQ(read_regular_file(file, 100).bytes, "old");
        // A refused write must not have cleared the attribute on its way, nor set it in the rows
        // that had none.
        EXPECT_EQ((attributesOf(file) & FILE_ATTRIBUTE_READONLY) != 0, c.readOnly);
    }
}

// What a path names on Windows, and the system's reason when there is
// nothing to tell. (A file system without links, as Wine's is, has no links
// to tell apart here.)
TEST_F(FileIo, FileKindsOnWindows)
{
    const QString name = QStringLiteral("file é🎮");
    ASSERT_TRUE(writeFile(dir.path(), name, "content"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    const QStringList noSuchEntry{systemWords(ERROR_FILE_NOT_FOUND), systemWords(ERROR_PATH_NOT_FOUND)};
    const QStringList notAFolder{systemWords(ERROR_PATH_NOT_FOUND), systemWords(ERROR_DIRECTORY)};
    // An empty list in `why` stands for no reason expected. The rows with backslashes, other
    // capitals or a trailing separator name files that exist, so they check that the spelling does
    // not change the answer.
    const struct {
        const char* label;
        QString path;
        FileKind kind;
        QStringList why;  // for Missing
    } cases[] = {
        {"file", path(name), FileKind::RegularFile, {}},
        {"file, backslashes", QDir::toNativeSeparators(path(name)), FileKind::RegularFile, {}},
        {"file, another case", path(name.toUpper()), FileKind::RegularFile, {}},
        {"folder", path(QStringLiteral("folder")), FileKind::Directory, {}},
        {"folder, trailing separator", path(QStringLiteral("folder/")), FileKind::Directory, {}},
        {"drive", QStringLiteral("C:/"), FileKind::Directory, {}},
        {"missing", path(QStringLiteral("missing")), FileKind::Missing, noSuchEntry},
        {"in a missing folder", path(QStringLiteral("missing/x")), FileKind::Missing, noSuchEntry},
        {"under a file", path(name + QStringLiteral("/x")), FileKind::Missing, notAFolder},
        {"empty", QString(), FileKind::Missing, noSuchEntry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // No row is a link, so both ways of looking must give the same kind and the same sort of
        // reason.
        for (const Links links : {Links::Follow, Links::NotFollowed}) {
            QString why;
            EXPECT_EQ(static_cast<int>(file_kind(c.path, &why, links)), static_cast<int>(c.kind));
            if (c.why.isEmpty()) {
                EXPECT_TRUE(why.isEmpty()) << why.toStdString();
            } else {
                EXPECT_TRUE(saysOneOf(why, c.why));
            }
        }
    }
}

// The path of the very file, as "C:/...", whichever way it was written.
TEST_F(FileIo, CanonicalPathsOnWindows)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("real é🎮/in")));
    // The temporary folder may be given in a form other than its canonical one, so the expected
    // path starts from what canonical_path() makes of it.
    const std::optional<QString> real = canonical_path(dir.path());
    ASSERT_TRUE(real);
    // A drive letter, a colon and a slash, then no backslash up to the end. This rules out the
    // prefix with which Windows itself begins such paths.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z]:/[^\\\\]*$")).match(*real).hasMatch())
        << real->toStdString();
    const QString expected = *real + QStringLiteral("/real é🎮/in");
    // The last spelling is in capitals and must come back as the folder was created: the result
    // takes its letters from the file system and not from the argument.
    for (const QString& given :
         {path(QStringLiteral("real é🎮/in")), QDir::toNativeSeparators(path(QStringLiteral("real é🎮/in"))),
          path(QStringLiteral("real é🎮/in/../in/.")), path(QStringLiteral("real é🎮//in/")),
          path(QStringLiteral("REAL é🎮/IN"))}) {
        SCOPED_TRACE(given.toStdString());
        EXPECT_EQ(canonical_path(given), expected);
    }
    const QStringList noSuchEntry{systemWords(ERROR_FILE_NOT_FOUND), systemWords(ERROR_PATH_NOT_FOUND)};
    for (const QString& missing : {path(QStringLiteral("missing/in")), path(QStringLiteral("real é🎮/none")), QString()}) {
        SCOPED_TRACE(missing.toStdString());
        QString error;
        EXPECT_FALSE(canonical_path(missing, &error));
        EXPECT_TRUE(saysOneOf(error, noSuchEntry));
    }
}

// The name a library gets opens the very file: UTF-8 for one that takes it
// (FFmpeg, which turns it into UTF-16 itself), the active code page for one
// that opens it with the narrow API (fopen(), std::ifstream), the 8.3 name
// where that code page has no place for a character of the name.
TEST_F(FileIo, LibraryPathsOpenTheVeryFile)
{
    const struct {
        const char* label;
        QString name;
        NarrowNames names;
    } cases[] = {
        {"ASCII, UTF-8", QStringLiteral("run a.avi"), NarrowNames::Utf8},
        {"ASCII, code page", QStringLiteral("run a.avi"), NarrowNames::ActiveCodePage},
        {"beyond the code page, UTF-8", QStringLiteral("run スプリット🎮.avi"), NarrowNames::Utf8},
        {"beyond the code page, code page", QStringLiteral("run スプリット🎮.avi"), NarrowNames::ActiveCodePage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The content holds the label of its case. The names come up twice, so the second file of
        // a name replaces the first and is told from it by its content.
        ASSERT_TRUE(writeFile(dir.path(), c.name, QByteArray("frames of ") + c.label));
        const std::string given = library_path(path(c.name), c.names);
        // An empty string would mean that the path has no form the library could open. For these
        // names one is expected in each case.
        ASSERT_FALSE(given.empty());
        FILE* opened = nullptr;
        // The file is opened in the way a library of that kind would do it: UTF-8 is widened to
        // UTF-16 first, a code page name goes to the narrow fopen() as it is.
        if (c.names == NarrowNames::Utf8)
            opened = _wfopen(QString::fromUtf8(given).toStdWString().c_str(), L"rb");
        else
            opened = std::fopen(given.c_str(), "rb");
        const std::unique_ptr<FILE, decltype(&std::fclose)> file(opened, &std::fclose);
        ASSERT_TRUE(file) << given;
        char content[64] = {};
        // One byte less than the buffer is read, so the zero that ends the string is kept.
        std::fread(content, 1, sizeof content - 1, file.get());
        EXPECT_EQ(QByteArray(content), QByteArray("frames of ") + c.label);
    }
}

// A folder in which another program holds a file open: Windows renames no
// such folder, so the commit fails and the old folder stays, and the new one
// goes. (Wine renames it; the old folder, whose open file cannot be deleted,
// is then left over whole.) Never a mix, nothing lost.
TEST_F(FileIo, AFolderReplacementOverAFolderInUseLeavesTheOldFolderWhole)
{
    const QString target = path(QStringLiteral("report"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("report")));
    ASSERT_TRUE(writeFile(target, QStringLiteral("index.html"), "old"));
    ASSERT_TRUE(writeFile(target, QStringLiteral("style.css"), "old style"));
    // Others may read the file meanwhile but not delete it. The checks below can so read it while
    // it is held.
    const Handle held = holdOpen(target + QStringLiteral("/index.html"), FILE_SHARE_READ);
    ASSERT_TRUE(held);
    QString error;
    // These live outside the block because the results are judged after the replacement has been
    // destroyed, when its cleanup is done.
    std::optional<QString> failure;
    QString left;
    {
        const std::unique_ptr<FolderReplacement> replacement = FolderReplacement::create(target, error);
        ASSERT_TRUE(replacement) << error.toStdString();
        ASSERT_FALSE(write_new_file(replacement->path() + QStringLiteral("/index.html"), "new"));
        failure = replacement->commit();
        left = replacement->leftOver();
    }
    if (failure) {
        EXPECT_FALSE(failure->isEmpty());
        EXPECT_TRUE(left.isEmpty());
        EXPECT_EQ(entries(), QStringList{QStringLiteral("report")}) << "the new folder is removed";
        EXPECT_EQ(sortedEntries(target), (QStringList{"index.html", "style.css"}));
        EXPECT_EQ(read_regular_file(target + QStringLiteral("/index.html"), 100).bytes, "old");
    } else {
        EXPECT_TRUE(underWine()) << "Windows renamed a folder with a file open in it";
        // Only index.html was written this time. The old style.css would show up here if the two
        // folders had been mixed.
        EXPECT_EQ(sortedEntries(target), QStringList{"index.html"});
        EXPECT_EQ(read_regular_file(target + QStringLiteral("/index.html"), 100).bytes, "new");
        ASSERT_FALSE(left.isEmpty()) << "the old folder's open file could not be deleted";
        // Asks whether the file is there and not for the exact list, since other files of the old
        // folder may or may not have been deleted before the held one.
        EXPECT_TRUE(sortedEntries(left).contains(QStringLiteral("index.html")));
        EXPECT_EQ(read_regular_file(left + QStringLiteral("/index.html"), 100).bytes, "old");
    }
}

// NTFS keeps a name with a lone surrogate as it is: listed, read, replaced
// and handed to a library like any other name. (Wine's file system, whose
// names are UTF-8, takes no such name.)
TEST_F(FileIo, NamesWithALoneSurrogate)
{
    // The surrogate is appended as a single QChar because a string literal has no valid way to
    // write half a pair.
    const QString name = QStringLiteral("reset") + QChar(char16_t{0xD800}) + QStringLiteral(" (0.9).png");
    const std::wstring wide = nativePath(path(name));
    // Made with the system's own call, as in writeFile(), so that a name the file system refuses
    // can be told from a fault in the functions under test.
    Handle made(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    // Read at once, before another call can change it.
    const DWORD madeError = GetLastError();
    // The Handle holds INVALID_HANDLE_VALUE after a failure and not null, so testing it as a bool
    // would let the failure through.
    if (made.get() == INVALID_HANDLE_VALUE) {
        GTEST_SKIP() << "this file system takes no name with a lone surrogate: " << systemWords(madeError).toStdString();
    }
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(made.get(), "content", 7, &written, nullptr));
    // The file was opened without sharing, so it must be closed before the functions under test
    // can open it. release() hands the handle over, so the Handle does not close it a second time
    // at the end, and the result of closing can be checked.
    ASSERT_TRUE(CloseHandle(made.release()));

    EXPECT_EQ(entries(), QStringList{name});
    EXPECT_TRUE(is_regular_file(path(name)));
    EXPECT_EQ(read_regular_file(path(name), 100).bytes, "content");
    EXPECT_EQ(display_text(name), QStringLiteral("reset\uFFFD (0.9).png"));
    ASSERT_EQ(write_file_atomically(path(name), "replaced"), std::nullopt);
    EXPECT_EQ(read_regular_file(path(name), 100).bytes, "replaced");
    EXPECT_EQ(entries(), QStringList{name});
    // UTF-8 has no place for it: the 8.3 name, where the volume keeps one.
    const std::string given = library_path(path(name));
    // An empty result is allowed here, unlike in the test above: a volume need not keep short
    // names, and then there is no form to try. Where one is given, it has to lead to the replaced
    // content.
    if (!given.empty()) {
        const std::unique_ptr<FILE, decltype(&std::fclose)> file(
            _wfopen(QString::fromUtf8(given).toStdWString().c_str(), L"rb"), &std::fclose);
        ASSERT_TRUE(file) << given;
        char content[16] = {};
        std::fread(content, 1, sizeof content - 1, file.get());
        EXPECT_EQ(QByteArray(content), "replaced");
    }
}
#endif

}  // namespace
