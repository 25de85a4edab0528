// Files by their bytes: names that are not UTF-8, reads that refuse what is
// not a regular file, and the one write that replaces a file whole or not at
// all (on a full file system too).
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "file_io.h"
#include "image_forms.h"
#include "split_parser.h"
#include "support/special_files.h"

namespace {

struct NameCase {
    const char* label;
    QByteArray bytes;
    QString shown;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

class EntryNames : public ::testing::TestWithParam<NameCase> {};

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

const QString R(QChar::ReplacementCharacter);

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
    const QString split = entry_name_from_bytes("02 b\xFF (0.9) [1.5] #20# @2@ {m}.png");
    EXPECT_EQ(threshold_from_filename(split), 0.9);
    EXPECT_EQ(pause_from_filename(split), 1.5);
    EXPECT_EQ(delay_from_filename(split), 20.0);
    EXPECT_EQ(loop_from_filename(split), 2);
    EXPECT_EQ(flags_from_filename(split), MASK_FLAG);
    EXPECT_FALSE(is_reset_image(split));
    EXPECT_TRUE(is_reset_image(entry_name_from_bytes("reset\xFE (0.9).png")));
    EXPECT_TRUE(is_reset_image(entry_name_from_bytes("\xE9RESET.png")));
}

class FileIo : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
    QStringList entries() const
    {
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

    QStringList expected{QStringLiteral("sub")};
    for (const QByteArray& name : names)
        expected.append(entry_name_from_bytes(name));
    expected.sort();
    EXPECT_EQ(entries(), expected);

    for (const QByteArray& name : names) {
        const FileRead read = read_regular_file(path(entry_name_from_bytes(name)), 1000);
        EXPECT_EQ(read.status, FileReadStatus::Read) << name.toStdString() << ": " << read.error.toStdString();
        EXPECT_EQ(read.bytes, "content of " + name);
        EXPECT_TRUE(is_regular_file(path(entry_name_from_bytes(name))));
    }
    EXPECT_TRUE(is_directory(path(QStringLiteral("sub"))));
    EXPECT_FALSE(list_folder_entries(path(QStringLiteral("missing"))));
}

TEST_F(FileIo, ReadsOnlyRegularFilesAndNeverWaitsOnAFifo)
{
    ASSERT_TRUE(writeFileNamedByBytes(dir.path(), "ten.bin", "0123456789"));
    ASSERT_TRUE(makeFifo(path(QStringLiteral("fifo.pkl"))));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.pkl")));
    ASSERT_EQ(::symlink("ten.bin", QFile::encodeName(path(QStringLiteral("link.pkl"))).constData()), 0);
    ASSERT_EQ(::symlink("fifo.pkl", QFile::encodeName(path(QStringLiteral("fifo link.pkl"))).constData()), 0);
    FifoWatchdog watchdog(path(QStringLiteral("fifo.pkl")));

    EXPECT_EQ(read_regular_file(path(QStringLiteral("ten.bin")), 10).bytes, "0123456789");
    EXPECT_EQ(read_regular_file(path(QStringLiteral("link.pkl")), 10).bytes, "0123456789");
    EXPECT_EQ(read_regular_file(path(QStringLiteral("ten.bin")), 9).status, FileReadStatus::TooLarge);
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
    ASSERT_FALSE(write_file_atomically(file, "first"));
    EXPECT_EQ(read_regular_file(file, 100).bytes, "first");
    ASSERT_EQ(::chmod(path_to_bytes(file).constData(), 0640), 0);
    ASSERT_FALSE(write_file_atomically(file, "second, longer"));
    EXPECT_EQ(read_regular_file(file, 100).bytes, "second, longer");
    struct stat st {};
    ASSERT_EQ(::stat(path_to_bytes(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the old file's permissions are kept";

    // Through a link the file it leads to is replaced; the link stays.
    ASSERT_EQ(::symlink(path_to_bytes(file).constData(), QFile::encodeName(path(QStringLiteral("link.pkl"))).constData()), 0);
    ASSERT_FALSE(write_file_atomically(path(QStringLiteral("link.pkl")), "third"));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("link.pkl"))).isSymLink());
    EXPECT_EQ(read_regular_file(file, 100).bytes, "third");

    EXPECT_EQ(entries(), (QStringList{QStringLiteral("link.pkl"), entry_name_from_bytes("settings\xE9.pkl")}));
}

TEST_F(FileIo, AtomicWriteRefusesWhatIsNotARegularFileAndLeavesNothing)
{
    ASSERT_TRUE(makeFifo(path(QStringLiteral("fifo.pkl"))));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.pkl")));
    ASSERT_EQ(::symlink("fifo.pkl", QFile::encodeName(path(QStringLiteral("fifo link.pkl"))).constData()), 0);
    const QStringList before = entries();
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
    ASSERT_EQ(::lstat(QFile::encodeName(path(QStringLiteral("fifo.pkl"))).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(FullDisk, AtomicWriteFailsWholeAndLeavesTheOldFile)
{
    if (runOnFullDisk())
        return;
    const QString folder = fullDiskFolder();
    const QString file = folder + QStringLiteral("/settings.pkl");
    ASSERT_FALSE(write_file_atomically(file, "old settings"));
    fillDisk();

    const std::optional<QString> failure = write_file_atomically(file, QByteArray(20000, 'n'));
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, QStringLiteral("No space left on device"));
    EXPECT_EQ(read_regular_file(file, 100000).bytes, "old settings");

    const cv::Mat picture(100, 100, CV_8UC3, cv::Scalar(1, 2, 3));
    EXPECT_FALSE(write_png_file(folder + QStringLiteral("/001_SplitImage.png"), picture));
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("filler"), QStringLiteral("settings.pkl")}));
}

}  // namespace
