// The settings file bytes, checked against Python's pickle module, and the
// reader's outcomes for well-formed, older, cut and corrupted files.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <bit>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <set>

#include "settings_format.h"

namespace {

// The pickle comparisons depend on this exact path. Where the file is absent they are skipped
// rather than failed, and the writer, reader and equality tests still run.
const QString PYTHON = QStringLiteral("/usr/bin/python3");

// Both sides of a comparison go through here, so a mismatch prints as readable spaced bytes and
// the spacing of the expected literal does not matter.
std::string hex(const QByteArray& bytes) { return bytes.toHex(' ').toUpper().toStdString(); }

// QByteArray::fromHex skips characters that are not hex digits, so the literals may contain
// spaces. A mistyped letter is dropped in the same silent way and shifts the digits after it.
QByteArray fromHex(const char* text) { return QByteArray::fromHex(QByteArray(text)); }

// The list a freshly started window saves.
SettingsList freshSettings()
{
    // The explicit qint64{} and the decimal points choose the variant's kind, and the kind chooses
    // the record: qint64{0} becomes 4B 00, while 60.0 becomes 47 and eight bytes. Most other lists
    // in these tests are copies of this one with a few entries changed, so a change here also
    // changes the byte counts and memo indexes they expect.
    return SettingsList{QStringLiteral("No Folder Selected"), 0.9, qint64{0}, 10.0, 60.0,
                        QString(), QString(), QString(), QString(), QString(),
                        qint64{0}, qint64{0}, qint64{640}, qint64{480}, QString(),
                        qint64{0}, qint64{0}, qint64{0}, qint64{0}, qint64{0}};
}

// The stream opens with header 80 03, list 5D, memo put 71 00 and mark 28, and closes with append
// 65 and stop 2E. Between them, 58 12 00 00 00 announces 18 bytes of text and 71 01 memoizes it.
// Floats after 47 are big-endian, but integers are little-endian: 4D 80 02 is 0x0280, or 640. The
// first empty text is stored as memo 2, and the later ones are just 68 02.
const QByteArray WORKED_EXAMPLE = fromHex(
    "80 03 5D 71 00 28 58 12 00 00 00 4E 6F 20 46 6F 6C 64 65 72 20 53 65 6C 65 63 74 65 64 71 01 47 3F EC CC CC "
    "CC CC CC CD 4B 00 47 40 24 00 00 00 00 00 00 47 40 4E 00 00 00 00 00 00 58 00 00 00 00 71 02 68 02 68 02 68 "
    "02 68 02 4B 00 4B 00 4D 80 02 4D E0 01 68 02 4B 00 4B 00 4B 00 4B 00 4B 00 65 2E");

// The encoding of one entry as the writer produces it inside a list.
QByteArray entryBytes(const SettingValue& value)
{
    // The value is written as a list of one, and the six framing bytes in front and two behind are
    // cut off. A text keeps its memo put, which is index 1 here because the list itself took 0.
    const QByteArray all = write_settings(SettingsList{value});
    return all.mid(6).chopped(2);  // header, list, memo put, mark ... append, stop
}

// A list stream around the given entry encodings.
QByteArray listStream(const std::vector<QByteArray>& entries)
{
    // Puts back the framing that entryBytes cuts off. The entries are pasted in unchecked, so a
    // test can place malformed records inside an otherwise valid list.
    QByteArray out = fromHex("80035D710028");
    for (const QByteArray& e : entries)
        out += e;
    return out + fromHex("652E");
}

std::vector<QByteArray> entriesOf(const SettingsList& list)
{
    // Each entry is encoded on its own, so every text is written in full and put at memo 1, each
    // overwriting the last. The joined stream therefore differs from what write_settings gives for
    // the whole list, yet the reader must accept it.
    std::vector<QByteArray> out;
    for (const SettingValue& v : list)
        out.push_back(entryBytes(v));
    return out;
}

std::string describe(const SettingValue& v)
{
    // A float prints with 17 significant digits, so two doubles that differ in the last bit also
    // look different in the message. The final std::get throws if the variant holds anything but
    // the three kinds handled here.
    if (const auto* t = std::get_if<QString>(&v))
        return "text \"" + t->toStdString() + "\"";
    if (const auto* d = std::get_if<double>(&v))
        return "float " + QString::number(*d, 'g', 17).toStdString();
    return "integer " + std::to_string(std::get<qint64>(v));
}

// Entries equal with the same kind (60 and 60.0 differ here).
void expectSameEntries(const SettingsList& expected, const SettingsList& actual)
{
    // A fatal assertion leaves only this helper, not the test that called it, so the caller
    // carries on after a mismatch. The size check keeps the indexing below in range.
    ASSERT_EQ(expected.size(), actual.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The kinds must match before the values are read, because std::get<double> on another
        // kind throws.
        ASSERT_EQ(expected[i].index(), actual[i].index()) << "entry " << i << ": " << describe(actual[i]);
        // Comparing the bits keeps 0.0 and -0.0 apart, which == would treat as equal.
        if (const auto* d = std::get_if<double>(&expected[i]))
            EXPECT_EQ(std::bit_cast<quint64>(*d), std::bit_cast<quint64>(std::get<double>(actual[i]))) << "entry " << i;
        else
            EXPECT_TRUE(expected[i] == actual[i]) << "entry " << i << ": " << describe(actual[i]);
    }
}

// ---------------------------------------------------------------------------
// The writer

TEST(SettingsWriter, FreshWindowGivesTheWorkedExample)
{
    EXPECT_EQ(hex(write_settings(freshSettings())), hex(WORKED_EXAMPLE));
    // The sum is 6 bytes of opening, 25 for the folder text with its put, 27 for three floats, 2
    // for the comparison index, 7 for the first empty text, 10 for five memo gets, 10 for the four
    // window numbers, 10 for five check boxes and 2 of closing.
    EXPECT_EQ(write_settings(freshSettings()).size(), 99);
}

// The expected bytes are the bare record in hex, without the list around it, to match what
// entryBytes returns.
struct IntegerCase {
    qint64 value;
    const char* bytes;
};

TEST(SettingsWriter, IntegersUseTheSmallestRecord)
{
    // Each size is tested on both sides of its limit. 4B and 4D hold unsigned values up to 255 and
    // 65535, so even -1 needs the four-byte signed 4A. Past 32 bits comes 8A with a length byte
    // and the shortest two's complement form: 2147483648 takes five bytes, because without the
    // extra 00 its top byte 80 would read as a minus sign.
    const IntegerCase cases[] = {
        {0, "4B00"},
        {255, "4BFF"},
        {256, "4D0001"},
        {65535, "4DFFFF"},
        {65536, "4A00000100"},
        {999999999, "4AFFC99A3B"},
        {-1, "4AFFFFFFFF"},
        {2147483647, "4AFFFFFF7F"},
        {-2147483648LL, "4A00000080"},
        {2147483648LL, "8A050000008000"},
        {-2147483649LL, "8A05FFFFFF7FFF"},
        {std::numeric_limits<qint64>::max(), "8A08FFFFFFFFFFFFFF7F"},
        {std::numeric_limits<qint64>::min(), "8A080000000000000080"},
    };
    for (const IntegerCase& c : cases)
        EXPECT_EQ(hex(entryBytes(c.value)), hex(fromHex(c.bytes))) << c.value;
}

TEST(SettingsWriter, EmptyTextsAfterTheFirstAreMemoGets)
{
    SettingsList s = freshSettings();
    s[SPLIT_IMAGE_DIRECTORY] = QString();
    const QByteArray bytes = write_settings(s);
    // The folder's empty text is index 1; every later empty text refers to it.
    EXPECT_TRUE(bytes.startsWith(fromHex("80035D7100285800000000710147")));
    // The fresh list has six empty texts besides the folder. With the folder empty too, the first
    // is written out and the other six become 68 01.
    EXPECT_EQ(bytes.count(fromHex("6801")), 6);
    // This counts raw bytes, not records. It works because no text here contains a capital X and
    // no number or length contains the byte 58.
    EXPECT_EQ(bytes.count(QByteArray(1, '\x58')), 1);
}

TEST(SettingsWriter, EqualNonEmptyTextsAreWrittenInFull)
{
    SettingsList s = freshSettings();
    s[SPLIT_KEY] = QStringLiteral("f1");
    s[RESET_KEY] = QStringLiteral("f1");
    const QByteArray bytes = write_settings(s);
    // Every text written out takes the next memo index. The folder has 1, the two "f1" texts take
    // 2 and 3, the first empty text takes 4, and the two keys after it are gets of 4. Only empty
    // texts are shared.
    EXPECT_TRUE(bytes.contains(fromHex("5802000000663171025802000000663171035800000000710468046804")));
}

TEST(SettingsWriter, TextLengthCountsUtf8Bytes)
{
    const QString text = QStringLiteral("Übersicht 漢字 🎮");
    const QByteArray utf8 = text.toUtf8();
    // The text has 15 UTF-16 units but 22 UTF-8 bytes. If the two counts were equal, the test
    // could not tell which one the writer stores.
    ASSERT_NE(utf8.size(), text.size());
    QByteArray expected = fromHex("58");
    // The length field is four bytes, little-endian. One real byte and three zeros are enough
    // because the text is shorter than 256 bytes.
    expected += char(utf8.size());
    expected += QByteArray(3, '\0');
    expected += utf8;
    expected += fromHex("7101");
    EXPECT_EQ(hex(entryBytes(text)), hex(expected));
}

// ---------------------------------------------------------------------------
// Python's pickle module as the reference

// Every bit of the double, the sign of zero included.
QString floatText(double d)
{
    // Seventeen significant digits bring any finite double back exactly, and -0.0 prints as "-0".
    // Infinity and NaN come out as words, which a JSON number could not express.
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", d);
    return QString::fromLatin1(text);
}

QJsonArray toJson(const SettingsList& list)
{
    // Each entry becomes a pair of kind and text. The tag keeps 60 and 60.0 apart, and integers
    // travel as decimal text so that a value such as 2^63 - 1 cannot lose digits by passing
    // through a double.
    QJsonArray out;
    for (const SettingValue& v : list) {
        if (const auto* t = std::get_if<QString>(&v))
            out.append(QJsonArray{QStringLiteral("s"), *t});
        else if (const auto* d = std::get_if<double>(&v))
            out.append(QJsonArray{QStringLiteral("f"), floatText(*d)});
        else
            out.append(QJsonArray{QStringLiteral("i"), QString::number(std::get<qint64>(v))});
    }
    return out;
}

// Generated lists of every kind of value the format carries. CPython shares
// one object for equal one-character Latin-1 texts and then writes a memo get
// for the second, so such texts appear at most once in a list here.
std::vector<SettingsList> generatedLists()
{
    // This takes 303 bytes in UTF-8, so the length field needs its second byte: 2F 01 00 00.
    const QString longText = QString(300, QLatin1Char('x')) + QStringLiteral("漢");
    // The empty text is listed twice so that it is drawn twice as often, which gives more memo
    // gets. The texts of 255 and 256 characters sit on either side of the one-byte length limit.
    // The text with a NUL passes its length of 10 explicitly, since it would otherwise end at the
    // NUL.
    const std::vector<QString> texts = {
        QString(),
        QString(),
        QStringLiteral("No Folder Selected"),
        QStringLiteral("/home/runner/splits/"),
        QStringLiteral("C:\\Users\\runner\\splits\\"),
        QStringLiteral("f1"),
        QStringLiteral("num 1"),
        QStringLiteral("ctrl+shift+f12"),
        QStringLiteral("space"),
        QStringLiteral("Übersicht – 漢字 🎮"),
        QStringLiteral("tab\tand\nnewline \"quoted\""),
        QString::fromUtf8("nul\0inside", 10),
        QString(255, QLatin1Char('a')),
        QString(256, QLatin1Char('b')),
        longText,
        QStringLiteral("\uFEFFstarts with a BOM"),
    };
    // The pool reaches from the smallest subnormal to the largest finite double and includes
    // negative zero. It holds no infinity or NaN, because the reader must accept every list built
    // from it.
    const std::vector<double> floats = {
        0.9, 0.95, 1.0, 0.0, -0.0, 10.0, 60.0, 5000.0, 0.1 + 0.2, 1.0 / 3.0,
        3.141592653589793, 1e-300, 5e-324, 1.7976931348623157e308, 123456.78901234567, 999999999.99,
    };
    // The values sit on both sides of the record size limits but stay within signed 32 bits, the
    // range the reader accepts.
    const std::vector<qint64> integers = {0, 1, 2, 255, 256, 65535, 65536, 999999999, 2147483647, -1, -2147483648LL, 1234567};

    std::vector<SettingsList> lists;
    lists.push_back(freshSettings());

    // Fixed edge cases.
    SettingsList s = freshSettings();
    s[SPLIT_IMAGE_DIRECTORY] = QString();
    lists.push_back(s);
    s = freshSettings();
    s[SPLIT_KEY] = s[RESET_KEY] = s[PAUSE_KEY] = QStringLiteral("f1");
    s[HWND_TITLE] = QStringLiteral("f1");
    lists.push_back(s);
    for (qint64 v : {255, 256, 65535, 65536, 999999999}) {
        s = freshSettings();
        s[X] = s[Y] = s[WIDTH] = s[HEIGHT] = v;
        lists.push_back(s);
    }
    s = freshSettings();
    s[SPLIT_KEY] = QStringLiteral("a");  // a single character, once
    s[HWND_TITLE] = QStringLiteral("Spiel – Übersicht");
    lists.push_back(s);

    // Random lists of the right kinds, from a fixed seed.
    std::mt19937 random(20240611);
    // The generator is captured by reference so that each draw advances it. A copy would return
    // the same choice on every call.
    const auto pick = [&random](const auto& pool) {
        return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random)];
    };
    for (int n = 0; n < 200; ++n) {
        SettingsList list = freshSettings();
        // The kind is taken from the fresh entry before it is replaced, so the random list keeps
        // the right kind at each index. The comparison index cycles through 0, 1 and 2 instead of
        // using the pool, since the reader refuses other values there.
        for (int i = 0; i < SETTINGS_COUNT; ++i) {
            if (std::holds_alternative<QString>(list[i]))
                list[i] = pick(texts);
            else if (std::holds_alternative<double>(list[i]))
                list[i] = pick(floats);
            else if (i == COMPARISON_INDEX)
                list[i] = qint64(n % 3);
            else
                list[i] = pick(integers);
        }
        lists.push_back(list);
    }
    return lists;
}

// Lists the writer must encode as Python does but that are no settings the
// reader accepts: huge integers, non-finite floats, other lengths.
std::vector<SettingsList> writerOnlyLists()
{
    std::vector<SettingsList> lists;
    SettingsList s = freshSettings();
    // These two lie one step outside signed 32 bits and so need the 8A record. The -128 and -129
    // below would fit in one or two signed bytes but still take the four-byte record, as every
    // negative 32-bit value does.
    s[X] = qint64{2147483648LL};
    s[Y] = qint64{-2147483649LL};
    s[WIDTH] = std::numeric_limits<qint64>::max();
    s[HEIGHT] = std::numeric_limits<qint64>::min();
    s[CUSTOM_PAUSE_TIMES_SETTING] = qint64{1} << 40;
    s[CUSTOM_THRESHOLDS_SETTING] = -(qint64{1} << 40);
    s[LOOP_SETTING] = qint64{-128};
    s[AUTO_START_ON_RESET_SETTING] = qint64{-129};
    lists.push_back(s);
    s = freshSettings();
    s[SIMILARITY_THRESHOLD] = std::numeric_limits<double>::infinity();
    s[PAUSE] = -std::numeric_limits<double>::infinity();
    s[FPS_LIMIT] = std::numeric_limits<double>::quiet_NaN();
    lists.push_back(s);
    s = freshSettings();
    // This only cuts off the last two entries. It exercises the writer on another length and is
    // not the layout of the older form, which lacks two entries from within the list.
    s.resize(OLDER_SETTINGS_COUNT);
    lists.push_back(s);
    return lists;
}

// The suite set-up does the work once for all tests. It writes each list with write_settings,
// passes the same lists to a Python script as JSON, and keeps the script's report. The tests then
// compare the files in the shared directory by number: n.ours with n.python, and file-n.pkl with
// entry n of pythonFiles().
class SettingsPythonPickle : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Leaving early keeps dir null. No test body touches it in that case, because SetUp makes
        // the same check and skips.
        if (!QFile::exists(PYTHON))
            return;
        dir = new QTemporaryDir;
        lists = generatedLists();
        // These go after the generated lists so that index n means the same list in
        // generatedLists() and in the n.ours files.
        for (const SettingsList& l : writerOnlyLists())
            lists.push_back(l);

        QJsonArray cases;
        for (std::size_t n = 0; n < lists.size(); ++n) {
            cases.append(toJson(lists[n]));
            QFile ours(dir->filePath(QStringLiteral("%1.ours").arg(n)));
            ours.open(QIODevice::WriteOnly);
            ours.write(write_settings(lists[n]));
        }
        QFile casesFile(dir->filePath(QStringLiteral("cases.json")));
        casesFile.open(QIODevice::WriteOnly);
        casesFile.write(QJsonDocument(cases).toJson());
        // Closing flushes the data before Python reads it. The .ours files need no explicit close,
        // because each one's destructor runs at the end of its loop pass, but this object lives
        // until the function returns.
        casesFile.close();

        QJsonArray files;
        for (const PythonFile& f : pythonFiles())
            files.append(QJsonObject{{QStringLiteral("protocol"), f.protocol}, {QStringLiteral("entries"), toJson(f.entries)}});
        QFile filesFile(dir->filePath(QStringLiteral("files.json")));
        filesFile.open(QIODevice::WriteOnly);
        filesFile.write(QJsonDocument(files).toJson());
        filesFile.close();

        QProcess python;
        python.start(PYTHON, {QStringLiteral(VANTREL_SOURCE_DIR "/tests/support/pickle_reference.py"), dir->path()});
        // The wait is limited to a minute. A script that fails to start, crashes or prints
        // something other than a JSON object leaves the report empty, and SetUp then fails each
        // test with the script's error text.
        python.waitForFinished(60000);
        pythonError = QString::fromUtf8(python.readAllStandardError());
        report = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    }

    static void TearDownTestSuite()
    {
        // Destroying the QTemporaryDir removes the files with it. Where Python is missing the
        // pointer is still null, and deleting null does nothing.
        delete dir;
        dir = nullptr;
    }

    void SetUp() override
    {
        if (!QFile::exists(PYTHON))
            GTEST_SKIP() << "no /usr/bin/python3";
        // A fatal failure in SetUp keeps the test body from running, so no test goes on to read
        // results that were never produced.
        ASSERT_FALSE(report.isEmpty()) << pythonError.toStdString();
    }

    static QByteArray file(const QString& name)
    {
        QFile f(dir->filePath(name));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

public:
    // Holds what Python is asked to pickle, in which protocol, and what read_settings must make of
    // the resulting file.
    struct PythonFile {
        int protocol;
        SettingsList entries;
        SettingsOutcome outcome;
    };

    // The position in this list is the number in file-n.pkl. Other tests open files 0, 1 and 2 by
    // number and expect the current form, the older form and the whole-number list there, so new
    // cases belong after those.
    static std::vector<PythonFile> pythonFiles()
    {
        std::vector<PythonFile> out;
        SettingsList s = freshSettings();
        s[SPLIT_IMAGE_DIRECTORY] = QStringLiteral("C:\\Users\\runner\\splits\\");
        s[SPLIT_KEY] = s[RESET_KEY] = QStringLiteral("a");  // Python writes the second as a memo get
        s[HWND_TITLE] = QStringLiteral("Spiel – Übersicht 🎮");
        s[X] = qint64{-5};
        s[WIDTH] = qint64{999999999};
        s[LOOP_SETTING] = qint64{1};
        out.push_back({3, s, SettingsOutcome::Settings});

        SettingsList older = s;
        // The entry further back is erased first, so the index of the pause key still holds for
        // the second erase. That leaves 18 of the 20 entries.
        older.erase(older.begin() + AUTO_START_ON_RESET_SETTING);
        older.erase(older.begin() + PAUSE_KEY);
        out.push_back({3, older, SettingsOutcome::OlderForm});

        SettingsList wholeNumbers = freshSettings();
        wholeNumbers[SIMILARITY_THRESHOLD] = qint64{1};
        wholeNumbers[FPS_LIMIT] = qint64{60};
        out.push_back({3, wholeNumbers, SettingsOutcome::Settings});

        SettingsList shortList = freshSettings();
        // Fewer than 18 entries, down to none at all, count as an old version rather than a
        // damaged file.
        shortList.resize(17);
        out.push_back({3, shortList, SettingsOutcome::OldVersion});
        out.push_back({3, SettingsList{}, SettingsOutcome::OldVersion});

        // Only 18 and 20 are full layouts. 19 and 21 match neither and must be refused, although
        // each entry has an acceptable kind.
        for (std::size_t size : {19u, 21u}) {
            SettingsList l = freshSettings();
            l.resize(size, qint64{0});
            out.push_back({3, l, SettingsOutcome::Invalid});
        }
        SettingsList big = freshSettings();
        // 2^31 is the first value above the signed 32-bit range.
        big[X] = qint64{2147483648LL};
        out.push_back({3, big, SettingsOutcome::Invalid});
        SettingsList infinite = freshSettings();
        infinite[PAUSE] = std::numeric_limits<double>::infinity();
        out.push_back({3, infinite, SettingsOutcome::Invalid});
        SettingsList method = freshSettings();
        method[COMPARISON_INDEX] = qint64{3};
        out.push_back({3, method, SettingsOutcome::Invalid});

        // Other stream versions use records this format does not have.
        for (int protocol : {0, 1, 2, 4, 5})
            out.push_back({protocol, freshSettings(), SettingsOutcome::Invalid});
        return out;
    }

    // These are static because the set-up runs once per suite, while gtest builds a new fixture
    // object for each test.
    static QTemporaryDir* dir;
    static std::vector<SettingsList> lists;
    static QJsonObject report;
    static QString pythonError;
};

QTemporaryDir* SettingsPythonPickle::dir = nullptr;
std::vector<SettingsList> SettingsPythonPickle::lists;
QJsonObject SettingsPythonPickle::report;
QString SettingsPythonPickle::pythonError;

TEST_F(SettingsPythonPickle, OurBytesEqualPickleDumpsProtocol3)
{
    for (std::size_t n = 0; n < lists.size(); ++n)
        EXPECT_EQ(hex(file(QStringLiteral("%1.ours").arg(n))), hex(file(QStringLiteral("%1.python").arg(n))))
            << "list " << n;
}

TEST_F(SettingsPythonPickle, PickleLoadsOurBytesBack)
{
    const QJsonArray loads = report.value(QStringLiteral("loads")).toArray();
    const QJsonArray errors = report.value(QStringLiteral("errors")).toArray();
    // Without this check a report that covered only some of the lists would pass, since the loop
    // runs over the report's own length.
    ASSERT_EQ(static_cast<std::size_t>(loads.size()), lists.size());
    for (qsizetype n = 0; n < loads.size(); ++n)
        EXPECT_TRUE(loads[n].toBool()) << "list " << n << ": " << errors[n].toString().toStdString();
}

TEST_F(SettingsPythonPickle, OurReaderReadsOurBytesBack)
{
    // The lists are built again from the same seed, so entry n is the one saved as n.ours. The
    // writer-only lists come after these and are left out because the reader is not meant to
    // accept them.
    const std::vector<SettingsList> valid = generatedLists();
    for (std::size_t n = 0; n < valid.size(); ++n) {
        const SettingsReadResult r = read_settings(file(QStringLiteral("%1.ours").arg(n)));
        ASSERT_EQ(r.outcome, SettingsOutcome::Settings) << "list " << n;
        expectSameEntries(valid[n], r.settings);
        expectSameEntries(valid[n], r.as_read);
    }
}

TEST_F(SettingsPythonPickle, FilesWrittenByPythonRead)
{
    const std::vector<PythonFile> files = pythonFiles();
    for (std::size_t n = 0; n < files.size(); ++n) {
        SCOPED_TRACE("Python file " + std::to_string(n) + ", protocol " + std::to_string(files[n].protocol));
        const SettingsReadResult r = read_settings(file(QStringLiteral("file-%1.pkl").arg(n)));
        ASSERT_EQ(r.outcome, files[n].outcome);
        // Only these two outcomes carry lists. as_read must match what Python was given, even with
        // 18 entries, while settings has always been brought to the full 20.
        if (r.outcome == SettingsOutcome::Settings || r.outcome == SettingsOutcome::OlderForm) {
            expectSameEntries(files[n].entries, r.as_read);
            ASSERT_EQ(r.settings.size(), static_cast<std::size_t>(SETTINGS_COUNT));
        }
    }
}

TEST_F(SettingsPythonPickle, OlderFormIsWidenedAndWholeNumbersAreFloats)
{
    const SettingsReadResult current = read_settings(file(QStringLiteral("file-0.pkl")));
    const SettingsReadResult older = read_settings(file(QStringLiteral("file-1.pkl")));
    ASSERT_EQ(older.outcome, SettingsOutcome::OlderForm);
    EXPECT_EQ(older.as_read.size(), 18u);
    // File 1 was made from the list of file 0 by removing two entries. Widening it must therefore
    // give file 0 again, with an empty text and a 0 in the restored places.
    SettingsList widened = current.settings;
    widened[PAUSE_KEY] = QString();
    widened[AUTO_START_ON_RESET_SETTING] = qint64{0};
    expectSameEntries(widened, older.settings);

    const SettingsReadResult whole = read_settings(file(QStringLiteral("file-2.pkl")));
    ASSERT_EQ(whole.outcome, SettingsOutcome::Settings);
    EXPECT_EQ(std::get<double>(whole.settings[SIMILARITY_THRESHOLD]), 1.0);
    EXPECT_EQ(std::get<double>(whole.settings[FPS_LIMIT]), 60.0);
    // The list as read keeps the integers it held.
    EXPECT_EQ(std::get<qint64>(whole.as_read[SIMILARITY_THRESHOLD]), 1);
    // Only the threshold needs setting, since the fresh frame rate is already 60.0. settings_equal
    // compares numbers by value, so the integers 1 and 60 in as_read match these floats.
    SettingsList expected = freshSettings();
    expected[SIMILARITY_THRESHOLD] = 1.0;
    EXPECT_TRUE(settings_equal(whole.as_read, expected));
}

TEST_F(SettingsPythonPickle, CutOffPythonFilesAreInvalid)
{
    for (int n : {0, 1}) {
        const QByteArray bytes = file(QStringLiteral("file-%1.pkl").arg(n));
        // The last cut removes only the stop byte. A file cut after 17 complete entries must also
        // be Invalid and not OldVersion, because its list was never finished.
        for (qsizetype cut = 0; cut < bytes.size(); ++cut)
            EXPECT_EQ(read_settings(bytes.left(cut)).outcome, SettingsOutcome::Invalid) << "file " << n << " cut at " << cut;
    }
}

// ---------------------------------------------------------------------------
// The reader's outcomes

TEST(SettingsReader, WorkedExampleReadsAsTheFreshSettings)
{
    const SettingsReadResult r = read_settings(WORKED_EXAMPLE);
    ASSERT_EQ(r.outcome, SettingsOutcome::Settings);
    expectSameEntries(freshSettings(), r.settings);
    expectSameEntries(freshSettings(), r.as_read);
}

TEST(SettingsReader, EveryCutBeforeTheStopIsInvalid)
{
    for (qsizetype cut = 0; cut < WORKED_EXAMPLE.size(); ++cut)
        EXPECT_EQ(read_settings(WORKED_EXAMPLE.left(cut)).outcome, SettingsOutcome::Invalid) << "cut at " << cut;
}

TEST(SettingsReader, BytesAfterTheStopChangeNothing)
{
    // One tail is a complete stream of its own, 80 03 5D 2E, which alone would read as an empty
    // list. A reader that went on past the first stop could let it replace the result.
    for (const QByteArray& tail : {fromHex("00"), fromHex("2E2E2E"), fromHex("80035D2E"), QByteArray(5000, '\xFF')}) {
        const SettingsReadResult r = read_settings(WORKED_EXAMPLE + tail);
        ASSERT_EQ(r.outcome, SettingsOutcome::Settings);
        expectSameEntries(freshSettings(), r.settings);
    }
}

TEST(SettingsReader, AnyOtherOpcodeAtARecordIsInvalid)
{
    // The thirteen opcodes the reader knows. They are left out of the swaps because what they do
    // depends on where they land, while any other byte must be refused wherever a record starts.
    const std::set<int> allowed = {0x80, 0x5D, 0x28, 0x58, 0x47, 0x4B, 0x4D, 0x4A, 0x8A, 0x71, 0x68, 0x65, 0x2E};
    // Offsets where a record of the worked example starts.
    std::vector<qsizetype> starts;
    // Walks the example record by record, adding the size of each argument to the opcode. The text
    // 58 12 00 00 00 moves on by 5 + 18 = 23 bytes. One length byte is enough here because both
    // texts in the example are short.
    qsizetype at = 0;
    while (at < WORKED_EXAMPLE.size()) {
        starts.push_back(at);
        const auto op = static_cast<unsigned char>(WORKED_EXAMPLE[at]);
        switch (op) {
        case 0x80: case 0x4B: case 0x71: case 0x68: at += 2; break;
        case 0x4D: at += 3; break;
        case 0x4A: at += 5; break;
        case 0x47: at += 9; break;
        case 0x58: at += 5 + static_cast<unsigned char>(WORKED_EXAMPLE[at + 1]); break;
        default: at += 1; break;
        }
    }
    // Ending exactly on the size and finding 28 records shows that the walk stayed aligned. A
    // wrong step would put the swaps in the middle of arguments, where many byte values are legal.
    ASSERT_EQ(at, WORKED_EXAMPLE.size());
    ASSERT_EQ(starts.size(), 28u);
    for (qsizetype start : starts)
        for (int op = 0; op < 256; ++op) {
            if (allowed.contains(op))
                continue;
            QByteArray bytes = WORKED_EXAMPLE;
            // Only the opcode changes and its argument bytes stay, so the refusal must come from
            // the opcode. With 28 starts and 243 foreign opcodes this makes 6804 reads.
            bytes[start] = static_cast<char>(op);
            EXPECT_EQ(read_settings(bytes).outcome, SettingsOutcome::Invalid) << "opcode " << op << " at " << start;
        }
}

// The bytes are a whole file, and the name appears in the failure message to identify the row.
struct OutcomeCase {
    const char* name;
    QByteArray bytes;
    SettingsOutcome outcome;
};

// The worked example with entry `index` replaced by raw bytes.
QByteArray withEntry(int index, const QByteArray& raw)
{
    std::vector<QByteArray> entries = entriesOf(freshSettings());
    entries[static_cast<std::size_t>(index)] = raw;
    return listStream(entries);
}

QByteArray withValue(int index, const SettingValue& value) { return withEntry(index, entryBytes(value)); }

// The fresh settings cut or padded to `size` entries; 18 entries in the
// older form's layout.
QByteArray listOfLength(std::size_t size)
{
    SettingsList l = freshSettings();
    // The older form lacks two entries from the middle and end of the list, so cutting the tail
    // would leave the wrong kinds in place. The resize below then changes nothing for 18, cuts for
    // 17, and pads with zeros for 19, 21 and 300.
    if (size == OLDER_SETTINGS_COUNT) {
        l.erase(l.begin() + AUTO_START_ON_RESET_SETTING);
        l.erase(l.begin() + PAUSE_KEY);
    }
    l.resize(size, qint64{0});
    return write_settings(l);
}

std::vector<OutcomeCase> outcomeCases()
{
    // Holds sixteen zeros. In the row of the list holding itself, the memo get 68 00 supplies the
    // seventeenth entry. Two other rows take only the first four bytes, which are two zeros.
    const QByteArray zeros17 = [] {
        QByteArray b;
        for (int i = 0; i < 16; ++i)
            b += fromHex("4B00");
        return b;
    }();
    // Entry kinds matter only at 18 or 20 entries: a nested list is OldVersion in a short list but
    // Invalid in a full one. Long integers are judged by value, not by length, so nine bytes
    // holding 5 pass and nine bytes holding 2^64 do not. Memo 7 counts as never put because
    // entryBytes puts each text at 1. The 100000 marks must end as Invalid without exhausting the
    // stack.
    return {
        {"empty file", QByteArray(), SettingsOutcome::Invalid},
        {"no header", WORKED_EXAMPLE.mid(2), SettingsOutcome::Invalid},
        {"stream version 2", fromHex("8002") + WORKED_EXAMPLE.mid(2), SettingsOutcome::Invalid},
        {"stream version 4", fromHex("8004") + WORKED_EXAMPLE.mid(2), SettingsOutcome::Invalid},
        {"second header", fromHex("80038003") + WORKED_EXAMPLE.mid(2), SettingsOutcome::Invalid},
        {"empty list", fromHex("80035D2E"), SettingsOutcome::OldVersion},
        {"17 entries", listOfLength(17), SettingsOutcome::OldVersion},
        {"18 entries", listOfLength(18), SettingsOutcome::OlderForm},
        {"19 entries", listOfLength(19), SettingsOutcome::Invalid},
        {"20 entries", listOfLength(20), SettingsOutcome::Settings},
        {"21 entries", listOfLength(21), SettingsOutcome::Invalid},
        {"300 entries", listOfLength(300), SettingsOutcome::Invalid},
        {"17 entries, any kinds", write_settings(SettingsList(17, SettingValue{std::numeric_limits<double>::quiet_NaN()})),
         SettingsOutcome::OldVersion},
        {"integer at index 0", withValue(SPLIT_IMAGE_DIRECTORY, qint64{0}), SettingsOutcome::Invalid},
        {"float at index 0", withValue(SPLIT_IMAGE_DIRECTORY, 1.0), SettingsOutcome::Invalid},
        {"text at index 1", withValue(SIMILARITY_THRESHOLD, QStringLiteral("0.9")), SettingsOutcome::Invalid},
        {"integer 1 at index 1", withValue(SIMILARITY_THRESHOLD, qint64{1}), SettingsOutcome::Settings},
        {"float at comparison_index", withValue(COMPARISON_INDEX, 1.0), SettingsOutcome::Invalid},
        {"comparison_index 2", withValue(COMPARISON_INDEX, qint64{2}), SettingsOutcome::Settings},
        {"comparison_index 3", withValue(COMPARISON_INDEX, qint64{3}), SettingsOutcome::Invalid},
        {"comparison_index -1", withValue(COMPARISON_INDEX, qint64{-1}), SettingsOutcome::Invalid},
        {"float at x", withValue(X, 0.0), SettingsOutcome::Invalid},
        {"text at a check box", withValue(LOOP_SETTING, QString()), SettingsOutcome::Invalid},
        {"integer at a key", withValue(SPLIT_KEY, qint64{0}), SettingsOutcome::Invalid},
        {"negative x", withValue(X, qint64{-5}), SettingsOutcome::Settings},
        {"x of 2^31", withValue(X, qint64{2147483648LL}), SettingsOutcome::Invalid},
        {"x of -2^31 - 1", withValue(X, qint64{-2147483649LL}), SettingsOutcome::Invalid},
        {"x of -2^31", withValue(X, qint64{-2147483648LL}), SettingsOutcome::Settings},
        {"x as a zero-length long", withEntry(X, fromHex("8A00")), SettingsOutcome::Settings},
        {"x as a 9-byte long that fits", withEntry(X, fromHex("8A09050000000000000000")), SettingsOutcome::Settings},
        {"x as a 9-byte long too big", withEntry(X, fromHex("8A09000000000000000001")), SettingsOutcome::Invalid},
        {"x as a 255-byte long", withEntry(X, fromHex("8AFF") + QByteArray(255, '\x7F')), SettingsOutcome::Invalid},
        {"integer 2^31 at a float", withValue(PAUSE, qint64{2147483648LL}), SettingsOutcome::Invalid},
        {"infinite pause", withValue(PAUSE, std::numeric_limits<double>::infinity()), SettingsOutcome::Invalid},
        {"NaN threshold", withValue(SIMILARITY_THRESHOLD, std::numeric_limits<double>::quiet_NaN()), SettingsOutcome::Invalid},
        {"a list as an entry", withEntry(X, fromHex("5D")), SettingsOutcome::Invalid},
        {"append onto a mark", fromHex("80035D7100282828") + zeros17.left(4) + fromHex("65652E"), SettingsOutcome::Invalid},
        {"a short list holding a list", fromHex("80035D7100285D") + zeros17.left(4) + fromHex("652E"), SettingsOutcome::OldVersion},
        {"a short list holding itself", fromHex("80035D7100286800") + zeros17 + fromHex("652E"), SettingsOutcome::OldVersion},
        {"memo get never put", withEntry(RESET_KEY, fromHex("6807")), SettingsOutcome::Invalid},
        {"memo get of the list", withEntry(RESET_KEY, fromHex("6800")), SettingsOutcome::Invalid},
        {"memo put on an empty stack", fromHex("80037100") + WORKED_EXAMPLE.mid(2), SettingsOutcome::Invalid},
        {"memo put on a mark", fromHex("80035D28710065") + fromHex("2E"), SettingsOutcome::Invalid},
        {"append without a mark", WORKED_EXAMPLE.left(5) + WORKED_EXAMPLE.mid(6), SettingsOutcome::Invalid},
        {"append into a text", fromHex("8003580000000028") + fromHex("4B00652E"), SettingsOutcome::Invalid},
        {"append with nothing below the mark", fromHex("8003284B00652E"), SettingsOutcome::Invalid},
        {"mark left at the stop", fromHex("80035D282E"), SettingsOutcome::Invalid},
        {"two values at the stop", fromHex("80035D4B002E"), SettingsOutcome::Invalid},
        {"a text as the result", fromHex("8003580000000071002E"), SettingsOutcome::Invalid},
        {"nothing at the stop", fromHex("80032E"), SettingsOutcome::Invalid},
        {"text longer than the file", withEntry(SPLIT_KEY, fromHex("58FFFFFFFF")), SettingsOutcome::Invalid},
        {"text length past the end by one", fromHex("80035D28580300000061622E"), SettingsOutcome::Invalid},
        {"overlong UTF-8", withEntry(SPLIT_KEY, fromHex("5802000000C080")), SettingsOutcome::Invalid},
        {"UTF-8 surrogate", withEntry(SPLIT_KEY, fromHex("5803000000EDA080")), SettingsOutcome::Invalid},
        {"UTF-8 cut inside a character", withEntry(SPLIT_KEY, fromHex("5802000000E6BC")), SettingsOutcome::Invalid},
        {"byte FF in a text", withEntry(SPLIT_KEY, fromHex("5801000000FF")), SettingsOutcome::Invalid},
        {"beyond U+10FFFF", withEntry(SPLIT_KEY, fromHex("5804000000F4908080")), SettingsOutcome::Invalid},
        {"BOM and NUL inside a text", withEntry(SPLIT_KEY, fromHex("5805000000EFBBBF0061")), SettingsOutcome::Settings},
        {"a boolean", withEntry(LOOP_SETTING, fromHex("88")), SettingsOutcome::Invalid},
        {"a short text record", withEntry(SPLIT_KEY, fromHex("8C0161")), SettingsOutcome::Invalid},
        {"an append of one", fromHex("80035D4B0061") + QByteArray(1, '.'), SettingsOutcome::Invalid},
        {"deep marks", fromHex("8003") + QByteArray(100000, '('), SettingsOutcome::Invalid},
    };
}

TEST(SettingsReader, OutcomeTable)
{
    for (const OutcomeCase& c : outcomeCases()) {
        const SettingsReadResult r = read_settings(c.bytes);
        // A non-fatal check, so one wrong row does not hide the rows after it.
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        if (r.outcome == SettingsOutcome::Settings || r.outcome == SettingsOutcome::OlderForm)
            EXPECT_EQ(r.settings.size(), static_cast<std::size_t>(SETTINGS_COUNT)) << c.name;
        else
            EXPECT_TRUE(r.settings.empty() && r.as_read.empty()) << c.name;
    }
}

TEST(SettingsReader, AcceptedValuesAreKeptExactly)
{
    // Nine bytes are more than a qint64 holds, but the high FF bytes only extend the sign. FB FF
    // and so on is -5 at any length.
    SettingsReadResult r = read_settings(withEntry(X, fromHex("8A09FBFFFFFFFFFFFFFFFF")));
    ASSERT_EQ(r.outcome, SettingsOutcome::Settings);
    EXPECT_EQ(std::get<qint64>(r.settings[X]), -5);

    r = read_settings(withEntry(SPLIT_KEY, fromHex("5805000000EFBBBF0061")));
    ASSERT_EQ(r.outcome, SettingsOutcome::Settings);
    // The five bytes must give three characters. A conversion that drops a leading byte order mark
    // or stops at the NUL would return a shorter text.
    EXPECT_EQ(std::get<QString>(r.settings[SPLIT_KEY]), QString(QChar(0xFEFF)) + QChar(0) + QLatin1Char('a'));

    // Values beyond the controls' ranges are the controls' business.
    r = read_settings(withValue(SIMILARITY_THRESHOLD, 7.5));
    ASSERT_EQ(r.outcome, SettingsOutcome::Settings);
    EXPECT_EQ(std::get<double>(r.settings[SIMILARITY_THRESHOLD]), 7.5);
}

// ---------------------------------------------------------------------------
// Equality of lists

TEST(SettingsEqual, NumbersCompareByValue)
{
    SettingsList a = freshSettings();
    SettingsList b = a;
    // One change puts an integer against a float and the other a float against an integer, and
    // both orders of the arguments are tried, so no side may be favoured.
    b[FPS_LIMIT] = qint64{60};
    b[X] = 0.0;
    EXPECT_TRUE(settings_equal(a, b));
    EXPECT_TRUE(settings_equal(b, a));

    b[FPS_LIMIT] = qint64{61};
    EXPECT_FALSE(settings_equal(a, b));
    b = a;
    // This is the next double above 0.9, so the comparison allows no tolerance.
    b[SIMILARITY_THRESHOLD] = 0.9000000000000001;
    EXPECT_FALSE(settings_equal(a, b));
    b = a;
    b[SPLIT_KEY] = qint64{0};  // a text never equals a number
    EXPECT_FALSE(settings_equal(a, b));
    b = a;
    // Converting the float to an integer before comparing would turn 0.5 into 0 and make the lists
    // equal.
    b[X] = 0.5;
    EXPECT_FALSE(settings_equal(a, b));
}

TEST(SettingsEqual, LengthAndAbsence)
{
    SettingsList a = freshSettings();
    SettingsList shorter = a;
    // The remaining 18 entries are identical, so only the length can make the lists differ.
    shorter.resize(18);
    EXPECT_FALSE(settings_equal(a, shorter));
    EXPECT_FALSE(settings_equal(a, std::nullopt));
    // An absent list equals nothing, not even another absent one, whereas two lists that are
    // present and empty are equal.
    EXPECT_FALSE(settings_equal(std::nullopt, std::nullopt));
    EXPECT_TRUE(settings_equal(SettingsList{}, SettingsList{}));
}

TEST(SettingsNames, NamesFollowTheListOrder)
{
    EXPECT_STREQ(settings_name(SPLIT_IMAGE_DIRECTORY), "split_image_directory");
    EXPECT_STREQ(settings_name(PAUSE_KEY), "pause_key");
    EXPECT_STREQ(settings_name(HWND_TITLE), "hwnd_title");
    EXPECT_STREQ(settings_name(AUTO_START_ON_RESET_SETTING), "auto_start_on_reset_setting");
    // One past the last index and -1 must both give an empty string and not a null pointer, which
    // EXPECT_STREQ would tell apart from "".
    EXPECT_STREQ(settings_name(SETTINGS_COUNT), "");
    EXPECT_STREQ(settings_name(-1), "");
}

}  // namespace
