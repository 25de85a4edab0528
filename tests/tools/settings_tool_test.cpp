// vantrel-tool settings show / write, run as the separate program.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "settings_format.h"
#include "special_files.h"

namespace {

// A status of -1 means the program never started. It matches none of the exit codes the tests
// expect (0, 1 or 2), so a failed start can't pass for a result.
struct ToolRun {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the program to its end with all of the input on its standard input, then collects the exit
// code and both output streams. It blocks the test for at most 30 seconds for the start and 60 for
// the run.
ToolRun tool(const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(QStringLiteral(VANTREL_TOOL), args);
    if (!p.waitForStarted(30000))
        return {};
    p.write(input);
    // A program that reads its input to the end would wait for more without this, until the wait
    // below runs out.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

SettingsList sampleSettings()
{
    return SettingsList{QStringLiteral("/home/runner/splits/"), 0.1 + 0.2, qint64{1}, 2.75, 144.0,
                        QStringLiteral("num 1"), QStringLiteral("f2"), QString(), QStringLiteral("ctrl+shift+f12"),
                        QStringLiteral("f5"), qint64{10}, qint64{20}, qint64{999999999}, qint64{480},
                        QStringLiteral("Spiel – \"Übersicht\" 🎮"), qint64{1}, qint64{0}, qint64{1}, qint64{0}, qint64{1}};
}

class SettingsTool : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }

    // The assertion leaves only this helper, not the calling test. The file is flushed and closed
    // when f goes out of scope, so the tool started afterwards sees all the bytes.
    void writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // A file that can't be opened reads as empty, which differs from the written settings that the
    // tests compare with.
    QByteArray readFile(const QString& name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // For files the tool can give an outcome for, including "invalid": exit status 0 and one line
    // of JSON. It uses EXPECT because ASSERT needs a function returning void; after a parse error
    // the result is an empty object and the caller's checks fail too.
    QJsonObject show(const QString& name)
    {
        const ToolRun r = tool({QStringLiteral("settings"), QStringLiteral("show"), path(name)});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(r.out.count('\n'), 1);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(r.out, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
        return doc.object();
    }

    // googletest builds a new fixture for each test, so every test starts with an empty folder,
    // which is removed with the fixture.
    QTemporaryDir dir;
};

TEST_F(SettingsTool, ShowGivesTheOutcomeAndTheValues)
{
    writeFile(QStringLiteral("current.pkl"), write_settings(sampleSettings()));
    const QJsonObject shown = show(QStringLiteral("current.pkl"));
    EXPECT_EQ(shown.value(QStringLiteral("outcome")).toString(), QStringLiteral("settings"));
    const QJsonObject values = shown.value(QStringLiteral("values")).toObject();
    // The count has to be checked apart from the values: a missing setting reads as an empty text
    // below, which equals the sample's empty entry.
    ASSERT_EQ(values.size(), SETTINGS_COUNT);
    EXPECT_EQ(values.keys().size(), SETTINGS_COUNT);
    const SettingsList expected = sampleSettings();
    for (int i = 0; i < SETTINGS_COUNT; ++i) {
        // A missing name gives an undefined value. For integers the fallback of -1 makes that
        // visible, as no integer in the sample is negative. Doubles are compared exactly, not
        // within a tolerance.
        const QJsonValue v = values.value(QLatin1String(settings_name(i)));
        const SettingValue& e = expected[static_cast<std::size_t>(i)];
        if (const auto* text = std::get_if<QString>(&e))
            EXPECT_EQ(v.toString(), *text) << settings_name(i);
        else if (const auto* real = std::get_if<double>(&e))
            EXPECT_EQ(v.toDouble(), *real) << settings_name(i) << ": the same double";
        else
            EXPECT_EQ(v.toInteger(-1), std::get<qint64>(e)) << settings_name(i);
    }
}

TEST_F(SettingsTool, ShowOfEachOutcome)
{
    SettingsList older = sampleSettings();
    // Each erase moves the entries behind it down by one, so the entry with the higher index has
    // to go first for both constants to hit their own entry.
    older.erase(older.begin() + AUTO_START_ON_RESET_SETTING);
    older.erase(older.begin() + PAUSE_KEY);
    writeFile(QStringLiteral("older.pkl"), write_settings(older));
    SettingsList shortList = sampleSettings();
    shortList.resize(5);
    writeFile(QStringLiteral("old.pkl"), write_settings(shortList));
    // One byte short of a complete file.
    writeFile(QStringLiteral("cut.pkl"), write_settings(sampleSettings()).chopped(1));
    // A complete file followed by zero bytes, which makes it longer than the limit by the length
    // of the settings themselves.
    writeFile(QStringLiteral("huge.pkl"), write_settings(sampleSettings()) + QByteArray(MAX_SETTINGS_FILE_SIZE, '\0'));

    QJsonObject shown = show(QStringLiteral("older.pkl"));
    EXPECT_EQ(shown.value(QStringLiteral("outcome")).toString(), QStringLiteral("older form"));
    const QJsonObject values = shown.value(QStringLiteral("values")).toObject();
    EXPECT_EQ(values.size(), SETTINGS_COUNT);
    // The two erased settings come back as an empty text and 0. The two checks after them are for
    // settings that were kept: they would show values that slipped to a neighbouring name.
    EXPECT_EQ(values.value(QStringLiteral("pause_key")).toString(), QString());
    EXPECT_EQ(values.value(QStringLiteral("auto_start_on_reset_setting")).toInteger(-1), 0);
    EXPECT_EQ(values.value(QStringLiteral("loop_setting")).toInteger(-1), 0);
    EXPECT_EQ(values.value(QStringLiteral("group_dummy_splits_undo_skip_setting")).toInteger(-1), 1);

    // The first element spells out std::pair so that the type of the list can be deduced. None of
    // these files has values to show, yet show() still expects exit status 0: an unusable content
    // is an outcome, not an error.
    for (const auto& [name, outcome] : {std::pair{"old.pkl", "old version"}, {"cut.pkl", "invalid"}, {"huge.pkl", "invalid"}}) {
        shown = show(QString::fromLatin1(name));
        EXPECT_EQ(shown.value(QStringLiteral("outcome")).toString(), QString::fromLatin1(outcome)) << name;
        EXPECT_FALSE(shown.contains(QStringLiteral("values"))) << name;
    }
}

// Unlike a file with bad content, a missing one gives status 2, nothing on standard output and a
// message with the file's name.
TEST_F(SettingsTool, ShowOfAMissingFileIsAnError)
{
    const ToolRun r = tool({QStringLiteral("settings"), QStringLiteral("show"), path(QStringLiteral("missing.pkl"))});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.contains("missing.pkl"));
}

// The output of show goes into write unchanged, so write has to accept the "outcome" member beside
// "values", and each double and text has to survive the way through JSON.
TEST_F(SettingsTool, WriteOfShownValuesGivesTheSameBytes)
{
    const QByteArray original = write_settings(sampleSettings());
    writeFile(QStringLiteral("current.pkl"), original);
    const ToolRun shown = tool({QStringLiteral("settings"), QStringLiteral("show"), path(QStringLiteral("current.pkl"))});
    const ToolRun written = tool({QStringLiteral("settings"), QStringLiteral("write"), path(QStringLiteral("copy.pkl"))}, shown.out);
    EXPECT_EQ(written.status, 0) << written.err.toStdString();
    EXPECT_EQ(readFile(QStringLiteral("copy.pkl")), original);
}

// Builds the "values" object without the tool, so that write can be tested apart from show. The
// list needs at least SETTINGS_COUNT entries, as the index is not checked.
QJsonObject valuesJson(const SettingsList& s)
{
    QJsonObject values;
    for (int i = 0; i < SETTINGS_COUNT; ++i) {
        const SettingValue& v = s[static_cast<std::size_t>(i)];
        const QString name = QString::fromLatin1(settings_name(i));
        if (const auto* text = std::get_if<QString>(&v))
            values.insert(name, *text);
        else if (const auto* real = std::get_if<double>(&v))
            values.insert(name, *real);
        else
            values.insert(name, std::get<qint64>(v));
    }
    return values;
}

// toJson() indents by default and puts a space after each colon. The tests that edit this text
// search for that spelling, such as "x": 10, so a compact form would break them.
QByteArray input(const QJsonObject& values) { return QJsonDocument(QJsonObject{{QStringLiteral("values"), values}}).toJson(); }

TEST_F(SettingsTool, WriteTakesWholeNumbersForFloatsAndIntegers)
{
    QJsonObject values = valuesJson(sampleSettings());
    values.insert(QStringLiteral("fps_limit"), 60);  // written as the float 60.0
    QByteArray text = input(values);
    // Changed in the text because a JSON value holds the number and not how it was spelled.
    text.replace("\"x\": 10", "\"x\": 10.0");  // the whole number 10
    // A replace that finds nothing changes nothing and reports nothing; the test would then pass
    // without trying 10.0.
    ASSERT_TRUE(text.contains("\"x\": 10.0"));
    const ToolRun r = tool({QStringLiteral("settings"), QStringLiteral("write"), path(QStringLiteral("out.pkl"))}, text);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    SettingsList expected = sampleSettings();
    // Only this entry differs from the sample: x has to come out as the same integer 10 in spite
    // of its spelling.
    expected[FPS_LIMIT] = 60.0;
    EXPECT_EQ(readFile(QStringLiteral("out.pkl")), write_settings(expected));
}

struct RefusedCase {
    const char* name;
    QByteArray input;
};

std::vector<RefusedCase> refusedCases()
{
    const QJsonObject good = valuesJson(sampleSettings());
    // insert() replaces the value of a known key but adds an unknown one, so "pause_time" gives
    // one setting too many instead of a changed one.
    const auto with = [&good](const char* key, const QJsonValue& v) {
        QJsonObject o = good;
        o.insert(QString::fromLatin1(key), v);
        return input(o);
    };
    QJsonObject missing = good;
    missing.remove(QStringLiteral("pause_key"));
    return {
        {"empty input", QByteArray()},
        {"not JSON", "values: 1"},
        {"an array", "[]"},
        {"no values", "{}"},
        {"values not an object", "{\"values\": [1, 2]}"},
        {"an unknown member", QJsonDocument(QJsonObject{{"values", good}, {"extra", 1}}).toJson()},
        {"a missing setting", input(missing)},
        {"an unknown setting", with("pause_time", 1.0)},
        {"a number for a text", with("split_key", 5)},
        {"a text for a float", with("similarity_threshold", "0.9")},
        {"null for a float", with("pause", QJsonValue())},
        {"a fraction for an integer", with("x", 1.5)},
        {"an integer beyond 32 bits", with("width", qint64{2147483648LL})},
        {"a boolean for a check box", with("loop_setting", true)},
        {"comparison_index 3", with("comparison_index", 3)},
        {"comparison_index -1", with("comparison_index", -1)},
        {"a huge exponent", QByteArray(input(good)).replace("\"pause\": 2.75", "\"pause\": 1e999")},
        // What the reader would refuse or read differently is not written.
        {"a window title of 2 MB", with("hwnd_title", QString(2 << 20, QLatin1Char('x')))},
        {"an unpaired surrogate", QByteArray(input(good)).replace("\"split_key\": \"num 1\"", "\"split_key\": \"num \\udcff\"")},
    };
}

// Each case aims at the same existing file. Status 2 stands for refused input, in contrast to
// status 1 when the input is fine but the file can't be written.
TEST_F(SettingsTool, WriteRefusesAnythingElseAndWritesNothing)
{
    const QByteArray existing = write_settings(sampleSettings());
    writeFile(QStringLiteral("existing.pkl"), existing);
    for (const RefusedCase& c : refusedCases()) {
        const ToolRun r = tool({QStringLiteral("settings"), QStringLiteral("write"), path(QStringLiteral("existing.pkl"))}, c.input);
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_TRUE(r.err.startsWith("vantrel-tool: ")) << c.name << ": " << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << c.name;
        EXPECT_EQ(readFile(QStringLiteral("existing.pkl")), existing) << c.name;
        // Hidden files are listed too, so a temporary file left behind by a refused write would be
        // noticed.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("existing.pkl")}) << c.name;
    }
}

// The input is valid and the folder is never created, so only the place can be the reason for the
// failure.
TEST_F(SettingsTool, WriteToAnUnreachablePlaceFails)
{
    const ToolRun r = tool({QStringLiteral("settings"), QStringLiteral("write"), path(QStringLiteral("no folder/out.pkl"))},
                       input(valuesJson(sampleSettings())));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("cannot write")) << r.err.toStdString();
}

TEST_F(SettingsTool, WriteOnAFullDiskFailsAndKeepsTheOldFile)
{
    // When this returns true the test ends here; the steps below run only where it returns false.
    if (runOnFullDisk())
        return;
    const QString file = fullDiskFolder() + QStringLiteral("/run.pkl");
    SettingsList old = sampleSettings();
    // Makes the old content differ from what the tool is asked to write. With equal bytes the
    // comparison at the end could not tell a kept file from a replaced one.
    old[HWND_TITLE] = QString();
    QFile existing(file);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    ASSERT_EQ(existing.write(write_settings(old)), write_settings(old).size());
    // Closing flushes QFile's buffer. This has to happen before the disk is filled, or the old
    // content itself might not fit.
    existing.close();
    fillDisk();

    const ToolRun r = tool({QStringLiteral("settings"), QStringLiteral("write"), file}, input(valuesJson(sampleSettings())));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("No space left on device")) << r.err.toStdString();
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), write_settings(old));
    // Nothing but the old file and the filler may remain, so no partly written file is left on the
    // full disk.
    EXPECT_EQ(QDir(fullDiskFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("filler"), QStringLiteral("run.pkl")}));
}

// Only regular files are settings files; the tool never waits on a FIFO and
// never puts a file where a FIFO, a device or a folder was.
class SettingsToolSpecialFiles : public SettingsTool {
protected:
    // Creates the targets before each test. A failed assertion here keeps the test body from
    // running, but a refused mknod, usual without special rights, only leaves device false.
    void SetUp() override
    {
        ASSERT_TRUE(makeFifo(path(QStringLiteral("fifo.pkl"))));
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.pkl")));
        ASSERT_TRUE(QFile::link(path(QStringLiteral("fifo.pkl")), path(QStringLiteral("fifo link.pkl"))));
        // A device node of our own where the machine lets us make one (the
        // null device's numbers); never one of the system's.
        device = ::mknod(QFile::encodeName(path(QStringLiteral("device.pkl"))).constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    }

    // The device is listed only if it could be made; otherwise the tests would meet a missing file
    // instead of a special one.
    QStringList specialTargets() const
    {
        QStringList targets{QStringLiteral("fifo.pkl"), QStringLiteral("fifo link.pkl"), QStringLiteral("folder.pkl")};
        if (device)
            targets.append(QStringLiteral("device.pkl"));
        return targets;
    }

    // Uses lstat, not stat, so that a link is reported as a link and not as what it points to. A
    // missing entry gives 0, which equals none of the file types.
    mode_t typeOf(const QString& name) const
    {
        struct stat st {};
        return ::lstat(QFile::encodeName(path(name)).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
    }

    bool device = false;
};

TEST_F(SettingsToolSpecialFiles, ShowRefusesWhatIsNotARegularFileWithoutWaiting)
{
    // Set up before the first run, as opening a FIFO for reading normally blocks until a writer
    // comes. The watchdog is asked after the loop whether that happened, which covers both the
    // FIFO and the link to it.
    FifoWatchdog watchdog(path(QStringLiteral("fifo.pkl")));
    for (const QString& name : specialTargets()) {
        SCOPED_TRACE(name.toStdString());
        const ToolRun r = tool({QStringLiteral("settings"), QStringLiteral("show"), path(name)});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.contains("not a regular file")) << r.err.toStdString();
    }
    EXPECT_FALSE(watchdog.readerSeen()) << "the tool opened the FIFO and waited for a writer";

    // A link to a regular file is that file.
    writeFile(QStringLiteral("run.pkl"), write_settings(sampleSettings()));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("run.pkl")), path(QStringLiteral("link.pkl"))));
    EXPECT_EQ(show(QStringLiteral("link.pkl")).value(QStringLiteral("outcome")).toString(), QStringLiteral("settings"));
}

TEST_F(SettingsToolSpecialFiles, WriteRefusesTargetsThatAreNotRegularFiles)
{
    // The device has its entry even if it could not be made, because only names from
    // specialTargets() are looked up.
    const std::map<QString, mode_t> before{{QStringLiteral("fifo.pkl"), S_IFIFO},
                                           {QStringLiteral("fifo link.pkl"), S_IFLNK},
                                           {QStringLiteral("folder.pkl"), S_IFDIR},
                                           {QStringLiteral("device.pkl"), S_IFCHR}};
    // QDir::System is needed for FIFOs and devices to be listed at all. Comparing the list with
    // the one taken after the runs shows files that were added or removed.
    const QStringList entries = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : specialTargets()) {
        SCOPED_TRACE(name.toStdString());
        const ToolRun r = tool({QStringLiteral("settings"), QStringLiteral("write"), path(name)}, input(valuesJson(sampleSettings())));
        // The same refusal gives status 1 here but 2 for show.
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.contains("not a regular file")) << r.err.toStdString();
        EXPECT_EQ(typeOf(name), before.at(name));
    }
    // In the loop the FIFO is checked before the run on its link, and the link's own check looks
    // only at the link. This one shows that writing through the link did not replace the FIFO
    // behind it.
    EXPECT_EQ(typeOf(QStringLiteral("fifo.pkl")), static_cast<mode_t>(S_IFIFO));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), entries);
}

// The three cases are no action, an action without a file, and an unknown action with a file.
TEST_F(SettingsTool, WrongArgumentsShowTheUsage)
{
    for (const QStringList& args : {QStringList{QStringLiteral("settings")}, QStringList{QStringLiteral("settings"), QStringLiteral("show")},
                                    QStringList{QStringLiteral("settings"), QStringLiteral("dump"), QStringLiteral("x.pkl")}}) {
        const ToolRun r = tool(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.contains("usage")) << r.err.toStdString();
    }
}

}  // namespace
