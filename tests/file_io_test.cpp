// Files by their bytes: names that are not UTF-8, reads that refuse what is
// not a regular file, and the one write that replaces a file whole or not at
// all (on a full file system too).
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#endif

#include "file_io.h"
#include "image_forms.h"
#include "split_parser.h"
#include "support/special_files.h"

namespace {

// Checks the file functions against real entries whose names are given as raw bytes. The table of
// names is turned into text and back, and the same conversion then builds the paths of the later
// tests. Tests on the FileIo fixture get a fresh temporary folder, fill it with files, links,
// FIFOs or sockets, call the function under test and often list the folder again, so that a stray
// temporary file shows up as well as a wrong result. The FullDisk tests work in a folder of their
// own that they fill up first, and the tests at the end are built on Windows only.
struct NameCase {
    const char* label;
    QByteArray bytes;
    QString shown;
};

// GoogleTest finds this by the argument's type and prints the label in its messages. Without it a
// failing case would be shown as a dump of the struct's bytes.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

class EntryNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(EntryNames, TurnBackIntoTheirBytesAndShowReplacementCharacters)
{
    // The round trip is the rule that matters: whatever bytes a folder entry has, the text made
    // from them must lead back to exactly those bytes, or the entry could not be opened again.
    // What is shown to the user may lose information, the name itself may not.
    const QString name = entry_name_from_bytes(GetParam().bytes);
    EXPECT_EQ(path_to_bytes(name), GetParam().bytes);
    EXPECT_EQ(display_text(name), GetParam().shown);
    // Valid UTF-8 is the text it encodes.
    if (!GetParam().shown.contains(QChar::ReplacementCharacter)) {
        EXPECT_EQ(name, QString::fromUtf8(GetParam().bytes));
    }
}

// One replacement character, kept short so that the table can count them: each byte that cannot be
// decoded is shown as one of its own. The cut-off pair E2 82 gives two, the encoded surrogate ED
// A0 80 three, and F4 90 80 80, which lies beyond Unicode, four.
const QString R(QChar::ReplacementCharacter);

// A hex escape takes in every hex digit that follows it, so the character after one must not be
// 0-9 or a-f: "\xFF (0.9)" works because a space comes next. The labels become part of the test
// names, so they have to be unique and made of letters, digits and underscores.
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
    // One name carries every marker at once, after a byte that is not UTF-8, so a rule that
    // stopped at that byte would find nothing: threshold 0.9, pause 1.5, delay 20, 2 loops and the
    // mask flag.
    const QString split = entry_name_from_bytes("02 b\xFF (0.9) [1.5] #20# @2@ {m}.png");
    EXPECT_EQ(threshold_from_filename(split), 0.9);
    EXPECT_EQ(pause_from_filename(split), 1.5);
    EXPECT_EQ(delay_from_filename(split), 20.0);
    EXPECT_EQ(loop_from_filename(split), 2);
    EXPECT_EQ(flags_from_filename(split), MASK_FLAG);
    EXPECT_FALSE(is_reset_image(split));
    // The stray byte stands once right after the word and once right before it. The second name is
    // in capitals too, so the word has to be found without regard to case and not only at the
    // start of the name.
    EXPECT_TRUE(is_reset_image(entry_name_from_bytes("reset\xFE (0.9).png")));
    EXPECT_TRUE(is_reset_image(entry_name_from_bytes("\xE9RESET.png")));
}

// GoogleTest makes a new fixture object for each test, so the tests never see each other's entries
// and can use the same names.
class FileIo : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test goes on with an unusable
    // folder path.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // By the bytes of the names: QTemporaryDir cannot remove an entry whose
    // name is not UTF-8.
    void TearDown() override
    {
        // The overload with an error code does not throw, so trouble while cleaning up cannot fail
        // a test. Links are removed as links, which matters because some tests leave ones that
        // lead to other entries. This runs before the destructor of dir, which then finds nothing
        // left to remove.
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(dir.path()).toStdString(), ignored);
    }
    // Takes a name as text; names with odd bytes go through entry_name_from_bytes first. An empty
    // name gives the folder's own path with a slash at the end, which one of the tests uses as a
    // target.
    QString path(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
    QStringList entries() const
    {
        // A folder that cannot be listed gives a made-up entry instead of an empty list, so it can
        // never pass for an empty folder. Sorting makes comparisons independent of the order in
        // which the file system returns the names.
        QStringList names = list_folder_entries(dir.path()).value_or(QStringList{QStringLiteral("<unlisted>")});
        names.sort();
        return names;
    }
    QTemporaryDir dir;
};

TEST_F(FileIo, ListsAndReadsEntriesByTheirBytes)
{
    const QByteArray names[] = {"01 a.png", "02 b\xFF (0.9).png", "03 notes\xFF.txt", "reset\xFE (0.9).png"};
    for (const QByteArray& name : names)
        ASSERT_TRUE(writeFileNamedByBytes(dir.path(), name, "content of " + name));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));

    // The subfolder is expected among the files: the listing leaves out no kind of entry and does
    // not report "." and "..". Both lists are sorted the same way before they are compared.
    QStringList expected{QStringLiteral("sub")};
    for (const QByteArray& name : names)
        expected.append(entry_name_from_bytes(name));
    expected.sort();
    EXPECT_EQ(entries(), expected);

    for (const QByteArray& name : names) {
        // The path is rebuilt from the decoded name, so this read succeeds only if the conversion
        // gives back the bytes on disk. Each file holds its own name, which shows that the right
        // one was opened.
        const FileRead read = read_regular_file(path(entry_name_from_bytes(name)), 1000);
        EXPECT_EQ(read.status, FileReadStatus::Read) << name.toStdString() << ": " << read.error.toStdString();
        EXPECT_EQ(read.bytes, "content of " + name);
        EXPECT_TRUE(is_regular_file(path(entry_name_from_bytes(name))));
    }
    EXPECT_TRUE(is_directory(path(QStringLiteral("sub"))));
    // A missing folder gives no value at all, which callers can tell from the empty list of an
    // empty folder.
    EXPECT_FALSE(list_folder_entries(path(QStringLiteral("missing"))));
}

TEST_F(FileIo, ReadsOnlyRegularFilesAndNeverWaitsOnAFifo)
{
    ASSERT_TRUE(writeFileNamedByBytes(dir.path(), "ten.bin", "0123456789"));
    ASSERT_TRUE(makeFifo(path(QStringLiteral("fifo.pkl"))));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.pkl")));
    // A relative link target is resolved from the folder the link is in, so the bare name is
    // enough, whatever the working directory of the test.
    ASSERT_EQ(::symlink("ten.bin", QFile::encodeName(path(QStringLiteral("link.pkl"))).constData()), 0);
    ASSERT_EQ(::symlink("fifo.pkl", QFile::encodeName(path(QStringLiteral("fifo link.pkl"))).constData()), 0);
    // Opening a FIFO for reading normally waits until a writer comes, so a reader that opened
    // first and looked at the kind afterwards could hang. The watchdog has to be there before the
    // reads; the test asks it at the end whether anyone opened the FIFO.
    FifoWatchdog watchdog(path(QStringLiteral("fifo.pkl")));

    // The size limit is inclusive: the ten bytes are read with a limit of 10 and are TooLarge with
    // a limit of 9. A link to a regular file is followed and read like the file itself.
    EXPECT_EQ(read_regular_file(path(QStringLiteral("ten.bin")), 10).bytes, "0123456789");
    EXPECT_EQ(read_regular_file(path(QStringLiteral("link.pkl")), 10).bytes, "0123456789");
    EXPECT_EQ(read_regular_file(path(QStringLiteral("ten.bin")), 9).status, FileReadStatus::TooLarge);
    // The link to the FIFO is refused like the FIFO, so it is the kind of the target that counts.
    // The device and the empty path must fail with a reason as well, not come back as an empty
    // file.
    for (const QString& refused : {path(QStringLiteral("fifo.pkl")), path(QStringLiteral("fifo link.pkl")),
                                   path(QStringLiteral("folder.pkl")), path(QStringLiteral("missing.pkl")),
                                   QStringLiteral("/dev/null"), QString()}) {
        SCOPED_TRACE(refused.toStdString());
        const FileRead read = read_regular_file(refused, 100);
        EXPECT_EQ(read.status, FileReadStatus::Failed);
        EXPECT_FALSE(read.error.isEmpty());
        EXPECT_FALSE(is_regular_file(refused));
    }
    EXPECT_FALSE(watchdog.readerSeen()) << "the FIFO was opened for reading";
}

TEST_F(FileIo, AtomicWriteCreatesOrReplacesTheWholeFile)
{
    const QString file = path(entry_name_from_bytes("settings\xE9.pkl"));
    // The writing functions return the reason of a failure, or no value when all went well, so
    // ASSERT_FALSE here means that the write succeeded.
    ASSERT_FALSE(write_file_atomically(file, "first"));
    EXPECT_EQ(read_regular_file(file, 100).bytes, "first");
    // 0640 is neither the 0600 of a typical temporary file nor the 0644 that a new file gets under
    // the common umask. Finding it again after the write therefore shows that the mode was carried
    // over to the new file.
    ASSERT_EQ(::chmod(path_to_bytes(file).constData(), 0640), 0);
    ASSERT_FALSE(write_file_atomically(file, "second, longer"));
    EXPECT_EQ(read_regular_file(file, 100).bytes, "second, longer");
    struct stat st {};
    ASSERT_EQ(::stat(path_to_bytes(file).constData(), &st), 0);
    // The mask 07777 keeps the permission bits with setuid, setgid and sticky, and drops the file
    // type that st_mode holds as well.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the old file's permissions are kept";

    // Through a link the file it leads to is replaced; the link stays.
    ASSERT_EQ(::symlink(path_to_bytes(file).constData(), QFile::encodeName(path(QStringLiteral("link.pkl"))).constData()), 0);
    ASSERT_FALSE(write_file_atomically(path(QStringLiteral("link.pkl")), "third"));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("link.pkl"))).isSymLink());
    EXPECT_EQ(read_regular_file(file, 100).bytes, "third");

    // Just the file and the link are left after three writes, so no temporary file stays behind.
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("link.pkl"), entry_name_from_bytes("settings\xE9.pkl")}));
}

TEST_F(FileIo, AtomicWriteRefusesWhatIsNotARegularFileAndLeavesNothing)
{
    ASSERT_TRUE(makeFifo(path(QStringLiteral("fifo.pkl"))));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.pkl")));
    ASSERT_EQ(::symlink("fifo.pkl", QFile::encodeName(path(QStringLiteral("fifo link.pkl"))).constData()), 0);
    const QStringList before = entries();
    // Besides the wrong kinds of entry there are a target whose parent folder is missing, the test
    // folder itself with a slash at the end, and the empty path. Each must give a reason that is
    // not empty, and the listing afterwards must be the one taken before.
    for (const QString& target : {path(QStringLiteral("fifo.pkl")), path(QStringLiteral("fifo link.pkl")),
                                  path(QStringLiteral("folder.pkl")), path(QStringLiteral("no folder/x.pkl")),
                                  path(QString()), QString()}) {
        SCOPED_TRACE(target.toStdString());
        const std::optional<QString> failure = write_file_atomically(target, "bytes");
        ASSERT_TRUE(failure);
        EXPECT_FALSE(failure->isEmpty());
    }
    EXPECT_EQ(entries(), before);
    struct stat st {};
    // The entries' names alone would not show a FIFO replaced by a regular file of the same name,
    // so its kind is checked too. lstat looks at the entry itself and does not open it.
    ASSERT_EQ(::lstat(QFile::encodeName(path(QStringLiteral("fifo.pkl"))).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(FolderAndName, SplitsAPathAtItsLastName)
{
    // Slashes at the end are dropped before the split, so "a/b//" gives "a" and "b". A bare name
    // lies in ".", and a name in the root keeps "/" as its folder. Where the last part is no name
    // an entry could be created under, as in "/", "a/.." or ".", the name comes back empty, and
    // callers can refuse such a path.
    const struct {
        QString path;
        QString folder;
        QString name;
    } cases[] = {
        {QStringLiteral("a/b"), QStringLiteral("a"), QStringLiteral("b")},
        {QStringLiteral("a/b//"), QStringLiteral("a"), QStringLiteral("b")},
        {QStringLiteral("/b"), QStringLiteral("/"), QStringLiteral("b")},
        {QStringLiteral("b"), QStringLiteral("."), QStringLiteral("b")},
        {entry_name_from_bytes("/x\xFF/r\xE9port/"), entry_name_from_bytes("/x\xFF"), entry_name_from_bytes("r\xE9port")},
        {QStringLiteral("/"), QStringLiteral("/"), QString()},
        {QStringLiteral("//"), QStringLiteral("/"), QString()},
        {QStringLiteral("a/.."), QStringLiteral("a"), QString()},
        {QStringLiteral("."), QStringLiteral("."), QString()},
        {QString(), QStringLiteral("."), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto [folder, name] = folder_and_name(c.path);
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(name, c.name);
    }
}

TEST_F(FileIo, CanonicalPathsFollowLinksByBytes)
{
    const QByteArray folder = QFile::encodeName(dir.path());
    ASSERT_EQ(::mkdir(folder + "/real\xE9", 0755), 0);
    ASSERT_EQ(::mkdir(folder + "/real\xE9/in", 0755), 0);
    ASSERT_EQ(::symlink("real\xE9", folder + "/link\xFF"), 0);
    // The temporary folder may itself be reached through a link, so the expected path starts from
    // its canonical form and not from dir.path().
    const std::optional<QString> real = canonical_path(dir.path());
    ASSERT_TRUE(real);
    const QByteArray expected = path_to_bytes(*real) + "/real\xE9/in";

    // All four spellings lead to the same folder: directly, through the link, through the link
    // with ".." and "." steps, and with doubled and closing slashes. Inside this loop the name
    // path means the bytes and hides the fixture's method.
    for (const QByteArray& path : {folder + "/real\xE9/in", folder + "/link\xFF/in", folder + "/link\xFF/in/../in/.",
                                   folder + "/real\xE9//in/"}) {
        SCOPED_TRACE(path.toStdString());
        const std::optional<QString> canonical = canonical_path(entry_name_from_bytes(path));
        ASSERT_TRUE(canonical);
        EXPECT_EQ(path_to_bytes(*canonical), expected);
    }
    // In the second path the link itself is fine and only the part below it is missing. The empty
    // path has to give the same reason as the other two, although there is no name to look up.
    for (const QString& missing : {path(QStringLiteral("missing/in")), path(entry_name_from_bytes("link\xFF/none")),
                                   QString()}) {
        QString error;
        EXPECT_FALSE(canonical_path(missing, &error)) << missing.toStdString();
        EXPECT_EQ(error, QStringLiteral("No such file or directory"));
    }
}

TEST_F(FileIo, NewFilesAreWrittenWholeAndNeverOverAnythingThere)
{
    const QString file = path(entry_name_from_bytes("plot\xE9.png"));
    ASSERT_FALSE(write_new_file(file, "picture"));
    EXPECT_EQ(read_regular_file(file, 100).bytes, "picture");

    // What is there stays as it was: a file, a link (dangling or not).
    ASSERT_TRUE(writeFileNamedByBytes(dir.path(), "kept.txt", "kept"));
    ASSERT_EQ(::symlink("kept.txt", QFile::encodeName(path(QStringLiteral("link.txt"))).constData()), 0);
    // Creating a file through a dangling link would normally make the link's target. The listing
    // compared below would then show nowhere.txt as a new entry, so the refusal has to cover the
    // link itself and not just what it leads to.
    ASSERT_EQ(::symlink("nowhere.txt", QFile::encodeName(path(QStringLiteral("dangling.txt"))).constData()), 0);
    const QStringList before = entries();
    for (const QString& refused : {file, path(QStringLiteral("kept.txt")), path(QStringLiteral("link.txt")),
                                   path(QStringLiteral("dangling.txt")), path(QStringLiteral("no folder/x.txt")),
                                   QString()}) {
        SCOPED_TRACE(refused.toStdString());
        const std::optional<QString> failure = write_new_file(refused, "new");
        ASSERT_TRUE(failure);
        EXPECT_FALSE(failure->isEmpty());
    }
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(read_regular_file(file, 100).bytes, "picture");
    EXPECT_EQ(read_regular_file(path(QStringLiteral("kept.txt")), 100).bytes, "kept");
}

// A folder's entries in order, by their names.
QStringList sortedEntries(const QString& folder)
{
    // Does for any folder what entries() does for the fixture's own, and is a free function
    // because the FullDisk tests have no fixture. A failed listing again gives the made-up entry.
    QStringList names = list_folder_entries(folder).value_or(QStringList{QStringLiteral("<unlisted>")});
    names.sort();
    return names;
}

TEST_F(FileIo, AFolderReplacementPutsTheNewFolderInPlaceWhole)
{
    const QString target = path(entry_name_from_bytes("report\xE9"));
    QString error;
    {
        // The new folder is filled under path() and takes the target's place only at commit(). The
        // block ends the object's life before the checks below, so they also cover what its
        // destructor does.
        const std::unique_ptr<FolderReplacement> first = FolderReplacement::create(target, error);
        ASSERT_TRUE(first) << error.toStdString();
        EXPECT_FALSE(is_directory(target)) << "nothing is in place before the commit";
        ASSERT_FALSE(write_new_file(first->path() + QStringLiteral("/a.txt"), "first a"));
        ASSERT_FALSE(write_new_file(first->path() + QStringLiteral("/b.txt"), "first b"));
        ASSERT_FALSE(write_new_file(first->path() + QStringLiteral("/c.txt"), "first c"));
        EXPECT_EQ(first->commit(), std::nullopt);
        EXPECT_TRUE(first->leftOver().isEmpty());
    }
    EXPECT_EQ(sortedEntries(target), (QStringList{"a.txt", "b.txt", "c.txt"}));
    // A mode set by hand on the first folder, to be found again on the one that replaces it.
    ASSERT_EQ(::chmod(path_to_bytes(target).constData(), 0750), 0);

    // The old folder's links are removed, not followed: their targets stay.
    ASSERT_TRUE(writeFileNamedByBytes(dir.path(), "precious.txt", "precious"));
    // symlink fails if the name is taken, so the real b.txt has to go first. The link "up" leads
    // to the test folder itself: a removal that followed it would delete everything in there,
    // precious.txt included.
    ASSERT_EQ(::unlink(path_to_bytes(target + QStringLiteral("/b.txt")).constData()), 0);
    ASSERT_EQ(::symlink("../precious.txt", path_to_bytes(target + QStringLiteral("/b.txt")).constData()), 0);
    ASSERT_EQ(::symlink("..", path_to_bytes(target + QStringLiteral("/up")).constData()), 0);
    {
        const std::unique_ptr<FolderReplacement> second = FolderReplacement::create(target, error);
        ASSERT_TRUE(second) << error.toStdString();
        // Only a.txt is written this time. Files of the two folders are not merged, so b.txt,
        // c.txt and the link "up" must be gone after the commit.
        ASSERT_FALSE(write_new_file(second->path() + QStringLiteral("/a.txt"), "second a"));
        EXPECT_EQ(second->commit(), std::nullopt);
        EXPECT_TRUE(second->leftOver().isEmpty());
    }
    EXPECT_EQ(sortedEntries(target), QStringList{"a.txt"}) << "nothing of the old folder stays";
    EXPECT_EQ(read_regular_file(target + QStringLiteral("/a.txt"), 100).bytes, "second a");
    EXPECT_EQ(read_regular_file(path(QStringLiteral("precious.txt")), 100).bytes, "precious");
    struct stat st {};
    ASSERT_EQ(::stat(path_to_bytes(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << "the replaced folder's permissions are kept";
    // The parent folder is listed as well, because a new folder being built or an old one moved
    // aside could have been left there beside the target.
    EXPECT_EQ(sortedEntries(dir.path()), (QStringList{"precious.txt", entry_name_from_bytes("report\xE9")}));
}

TEST_F(FileIo, AFolderReplacementNotCommittedLeavesTheOldFolderAsItWas)
{
    const QString target = path(QStringLiteral("report"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("report")));
    ASSERT_TRUE(writeFileNamedByBytes(target, "old.txt", "old"));
    QString error;
    {
        // The object goes out of scope without a commit. Its destructor has to remove the new
        // folder with the file already in it, and the old folder must not have been touched.
        const std::unique_ptr<FolderReplacement> abandoned = FolderReplacement::create(target, error);
        ASSERT_TRUE(abandoned) << error.toStdString();
        ASSERT_FALSE(write_new_file(abandoned->path() + QStringLiteral("/new.txt"), "new"));
        EXPECT_TRUE(is_directory(abandoned->path()));
    }
    EXPECT_EQ(sortedEntries(dir.path()), QStringList{"report"});
    EXPECT_EQ(sortedEntries(target), QStringList{"old.txt"});
    EXPECT_EQ(read_regular_file(target + QStringLiteral("/old.txt"), 100).bytes, "old");
}

TEST_F(FileIo, AFolderReplacementRefusesWhatIsNoFolderAndNeverEntersOne)
{
    ASSERT_TRUE(writeFileNamedByBytes(dir.path(), "file", "a file"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    ASSERT_EQ(::symlink("folder", QFile::encodeName(path(QStringLiteral("link"))).constData()), 0);
    QString error;
    // For a file or a link in the target's place create() still succeeds; it is commit() that
    // returns a reason. The link is refused even though it leads to a folder. The replacement dies
    // at the end of each round, so the listing below finds just the three entries made above.
    for (const QString& target : {path(QStringLiteral("file")), path(QStringLiteral("link"))}) {
        SCOPED_TRACE(target.toStdString());
        const std::unique_ptr<FolderReplacement> replacement = FolderReplacement::create(target, error);
        ASSERT_TRUE(replacement) << error.toStdString();
        EXPECT_TRUE(replacement->commit());
    }
    EXPECT_EQ(sortedEntries(dir.path()), (QStringList{"file", "folder", "link"}));
    EXPECT_EQ(read_regular_file(path(QStringLiteral("file")), 100).bytes, "a file");
    // These targets are refused by create() already: they have no last name that could be
    // replaced, or the parent folder does not exist. The error is cleared in each round so that
    // the message of an earlier one cannot satisfy the check.
    for (const QString& target : {QString(), QStringLiteral("/"), path(QStringLiteral("folder/..")), QStringLiteral("."),
                                  path(QStringLiteral("missing/report"))}) {
        SCOPED_TRACE(target.toStdString());
        error.clear();
        EXPECT_FALSE(FolderReplacement::create(target, error));
        EXPECT_FALSE(error.isEmpty());
    }

    // A folder inside the old one is left with it, and said so.
    const QString target = path(QStringLiteral("folder"));
    ASSERT_TRUE(QDir(target).mkpath(QStringLiteral("inner")));
    ASSERT_TRUE(writeFileNamedByBytes(target + QStringLiteral("/inner"), "deep.txt", "deep"));
    ASSERT_TRUE(writeFileNamedByBytes(target, "top.txt", "top"));
    // The commit succeeds although the old folder cannot be removed whole. The file top.txt goes,
    // the subfolder is not entered, and leftOver() names the folder where inner and its file can
    // still be found. It is empty when nothing was left behind.
    const std::unique_ptr<FolderReplacement> replacement = FolderReplacement::create(target, error);
    ASSERT_TRUE(replacement) << error.toStdString();
    EXPECT_EQ(replacement->commit(), std::nullopt);
    EXPECT_TRUE(sortedEntries(target).isEmpty());
    const QString left = replacement->leftOver();
    ASSERT_FALSE(left.isEmpty());
    EXPECT_EQ(sortedEntries(left), QStringList{"inner"});
    EXPECT_EQ(read_regular_file(left + QStringLiteral("/inner/deep.txt"), 100).bytes, "deep");
}

TEST(FullDisk, AFolderReplacementThatCannotBeWrittenLeavesTheOldFolder)
{
    // Comes before any other call: when it returns true the test body ends here, and the folder
    // for the full disk is not asked for.
    if (runOnFullDisk())
        return;
    const QString folder = fullDiskFolder();
    const QString target = folder + QStringLiteral("/report");
    QString error;
    {
        // The old folder has to be committed before the disk is filled, since its file would not
        // fit afterwards.
        const std::unique_ptr<FolderReplacement> old = FolderReplacement::create(target, error);
        ASSERT_TRUE(old) << error.toStdString();
        ASSERT_FALSE(write_new_file(old->path() + QStringLiteral("/old.txt"), "old"));
        ASSERT_EQ(old->commit(), std::nullopt);
    }
    fillDisk();
    {
        // Making the empty new folder still works on the full disk; it is writing 20000 bytes into
        // it that fails. The part already written must be removed, and the new folder goes with
        // the object, which leaves the old report and the filler.
        const std::unique_ptr<FolderReplacement> replacement = FolderReplacement::create(target, error);
        ASSERT_TRUE(replacement) << error.toStdString();
        const std::optional<QString> failure =
            write_new_file(replacement->path() + QStringLiteral("/new.txt"), QByteArray(20000, 'n'));
        ASSERT_TRUE(failure);
        EXPECT_EQ(*failure, QStringLiteral("No space left on device"));
        EXPECT_TRUE(sortedEntries(replacement->path()).isEmpty()) << "the file that did not fit is removed";
    }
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
    ASSERT_FALSE(write_file_atomically(file, "old settings"));
    fillDisk();

    // The new content must fail as a whole and leave the old file's bytes in place. The read below
    // allows 100000 bytes, so if the 20000 new ones had got there, they would show up as different
    // content and not as a file that is too large.
    const std::optional<QString> failure = write_file_atomically(file, QByteArray(20000, 'n'));
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, QStringLiteral("No space left on device"));
    EXPECT_EQ(read_regular_file(file, 100000).bytes, "old settings");

    const cv::Mat picture(100, 100, CV_8UC3, cv::Scalar(1, 2, 3));
    EXPECT_FALSE(write_png_file(folder + QStringLiteral("/001_SplitImage.png"), picture));
    // Hidden entries are listed too, so a temporary file whose name starts with a dot would be
    // noticed. The picture that could not be written must not leave a partial file either.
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
    // A link that leads to itself: following it can never end, so the system reports too many
    // levels of links.
    ASSERT_EQ(::symlink("loop", folder + "/loop"), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketBytes = folder + "/socket";
    // A socket's path has to fit into the short array sun_path, so a very long temporary folder
    // stops the test here instead of writing past the array. Being strictly shorter leaves room
    // for a closing zero, which the zeroed struct already holds. The bind then creates the
    // socket's entry in the folder.
    ASSERT_LT(static_cast<size_t>(socketBytes.size()), sizeof address.sun_path);
    std::copy(socketBytes.begin(), socketBytes.end(), address.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    FifoWatchdog watchdog(path(QStringLiteral("fifo")));

    // Each path is looked at twice. A dangling link is Missing when followed and a Link by itself;
    // the loop exists but leads nowhere, so it is Unreadable when followed. A path below a regular
    // file counts as Missing too, and only the reason, "Not a directory", tells it from a name
    // that is not there.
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
        // The casts make a failure message show the two kinds as plain numbers.
        EXPECT_EQ(static_cast<int>(file_kind(c.path, &why)), static_cast<int>(c.followed));
        EXPECT_EQ(why, QString::fromUtf8(c.why));
        why.clear();
        EXPECT_EQ(static_cast<int>(file_kind(c.path, &why, Links::NotFollowed)), static_cast<int>(c.itself));
        // Without following links, the dangling link and the loop are found, so no reason is
        // given. Only paths that are missing either way have one, the same as before. The text is
        // cleared between the calls so that the first reason cannot be taken for the second.
        EXPECT_EQ(why, c.itself == FileKind::Missing ? QString::fromUtf8(c.why) : QString());
    }
    EXPECT_FALSE(watchdog.readerSeen()) << "the FIFO was opened for reading";
    ::close(sock);
}

// Why a folder cannot be listed, a file not read, a folder not written in:
// in the system's words, for the messages that name the path.
TEST_F(FileIo, AccessThatFailsSaysWhy)
{
    ASSERT_TRUE(writeFileNamedByBytes(dir.path(), "video\xE9.avi", "frames"));
    const QString file = path(entry_name_from_bytes("video\xE9.avi"));
    QString why;
    // All three calls succeed, and the text given to the listing has to stay empty then, since
    // callers may show it as it is.
    EXPECT_TRUE(list_folder_entries(dir.path(), &why));
    EXPECT_EQ(read_access_problem(file), std::nullopt);
    EXPECT_EQ(folder_write_problem(dir.path()), std::nullopt);
    EXPECT_TRUE(why.isEmpty());

    const QString missing = path(QStringLiteral("missing"));
    // A path that goes on below a regular file. It gives "Not a directory" where a missing name
    // gives "No such file or directory", and the functions must pass on that difference.
    const QString underFile = file + QStringLiteral("/x");
    EXPECT_FALSE(list_folder_entries(missing, &why));
    EXPECT_EQ(why, QStringLiteral("No such file or directory"));
    EXPECT_FALSE(list_folder_entries(file, &why));
    EXPECT_EQ(why, QStringLiteral("Not a directory"));
    EXPECT_EQ(read_access_problem(missing), QStringLiteral("No such file or directory"));
    EXPECT_EQ(read_access_problem(underFile), QStringLiteral("Not a directory"));
    EXPECT_EQ(folder_write_problem(missing), QStringLiteral("No such file or directory"));
    EXPECT_EQ(folder_write_problem(underFile), QStringLiteral("Not a directory"));

    // Permissions bind every user but root.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(path_to_bytes(file).constData(), 0), 0);
        EXPECT_EQ(read_access_problem(file), QStringLiteral("Permission denied"));
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("locked")));
        // 0555 lets the folder be read and entered but not written in. It stays empty, so TearDown
        // can still remove it: that takes write permission on the parent folder only.
        ASSERT_EQ(::chmod(path_to_bytes(path(QStringLiteral("locked"))).constData(), 0555), 0);
        EXPECT_EQ(folder_write_problem(path(QStringLiteral("locked"))), QStringLiteral("Permission denied"));
    }
}

// The name a library gets opens the very file: the path's bytes, and "./"
// before a relative path, so that a reader takes "a:b" for no URL.
TEST_F(FileIo, LibraryPathsAreThePathsBytes)
{
    const QByteArray name = "run\xE9 a:b.avi";
    ASSERT_TRUE(writeFileNamedByBytes(dir.path(), name, "frames"));
    // An absolute path comes back byte for byte with nothing put before it, as the slash at its
    // start already keeps the colon from being read as the end of a URL scheme.
    const std::string given = library_path(path(entry_name_from_bytes(name)));
    EXPECT_EQ(given, (QFile::encodeName(dir.path()) + '/' + name).toStdString());
    const std::unique_ptr<FILE, decltype(&std::fclose)> opened(std::fopen(given.c_str(), "rb"), &std::fclose);
    ASSERT_TRUE(opened);
    char content[16] = {};
    // Asks for 16 bytes and gets the 6 of "frames". The rest of the zeroed buffer ends the text
    // for the comparison below.
    EXPECT_EQ(std::fread(content, 1, sizeof content, opened.get()), 6u);
    EXPECT_EQ(QByteArray(content), "frames");

    EXPECT_EQ(library_path(entry_name_from_bytes("a:b\xFF.avi")), "./a:b\xFF.avi");
    // A relative path gets "./" even with a folder in it and no colon. For a plain ASCII name the
    // choice of narrow encoding changes nothing.
    EXPECT_EQ(library_path(QStringLiteral("sub/a.avi"), NarrowNames::ActiveCodePage), "./sub/a.avi");
}

#ifdef _WIN32
TEST(FolderAndName, WindowsRootsAndBackslashes)
{
    // Backslashes come back as slashes. "C:/a" keeps the slash in its folder "C:/", but "C:a"
    // gives "C:", since without the slash the name is relative to the drive's current folder. A
    // server with its share counts as a root, so "//server/share" has no name to split off, and
    // the "//?/" forms follow the same rules behind their prefix.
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

// A reserved device name is the device wherever it stands: never read
// (reading CON would wait for the keyboard), never written, never replaced.
TEST_F(FileIo, DeviceNamesAreRefusedWithoutBeingOpened)
{
    EXPECT_EQ(file_kind(QStringLiteral("NUL")), FileKind::CharacterDevice);
    // No pipe of this name is expected to exist, yet the kind is still Fifo.
    EXPECT_EQ(file_kind(QStringLiteral("//./pipe/vantrel-no-such-pipe")), FileKind::Fifo);
    for (const QString& device : {QStringLiteral("CON"), QStringLiteral("NUL"), QStringLiteral("com1"),
                                  QStringLiteral("//./pipe/vantrel-no-such-pipe")}) {
        SCOPED_TRACE(device.toStdString());
        const FileRead read = read_regular_file(device, 100);
        EXPECT_EQ(read.status, FileReadStatus::Failed);
        EXPECT_FALSE(is_regular_file(device));
        // Both writers have to return a reason here. A value means failure, so EXPECT_TRUE checks
        // that the device was refused.
        EXPECT_TRUE(write_file_atomically(device, "bytes"));
        EXPECT_TRUE(write_new_file(device, "bytes"));
        EXPECT_FALSE(canonical_path(device));
    }
    EXPECT_TRUE(entries().isEmpty());
}

// Paths beyond MAX_PATH (260) work like any other.
TEST_F(FileIo, PathsLongerThanMaxPath)
{
    QString folder = dir.path();
    // Each round adds 40 characters, so a folder path of 50 grows to 330 in seven rounds. No
    // single name is too long; only the path as a whole passes the limit.
    while (folder.size() < 300)
        folder += QStringLiteral("/a-folder-name-of-forty-characters-long-");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/settings.pkl");
    ASSERT_EQ(write_new_file(file, "first"), std::nullopt);
    ASSERT_EQ(write_file_atomically(file, "second"), std::nullopt);
    EXPECT_EQ(read_regular_file(file, 100).bytes, "second");
    EXPECT_EQ(list_folder_entries(folder), QStringList{QStringLiteral("settings.pkl")});
    const std::optional<QString> canonical = canonical_path(file);
    ASSERT_TRUE(canonical);
    // Only the end is compared, because the canonical form may spell the beginning of the path
    // differently.
    EXPECT_TRUE(canonical->endsWith(QStringLiteral("/settings.pkl"))) << canonical->toStdString();
    QString error;
    // The replacement works beside its target, so its own folder and the page written into it lie
    // beyond the limit as well, and so do both ends of the move at the commit.
    const std::unique_ptr<FolderReplacement> replacement =
        FolderReplacement::create(folder + QStringLiteral("/report"), error);
    ASSERT_TRUE(replacement) << error.toStdString();
    ASSERT_EQ(write_new_file(replacement->path() + QStringLiteral("/index.html"), "page"), std::nullopt);
    EXPECT_EQ(replacement->commit(), std::nullopt);
    EXPECT_EQ(read_regular_file(folder + QStringLiteral("/report/index.html"), 100).bytes, "page");
}
#endif

}  // namespace
