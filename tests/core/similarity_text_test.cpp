// The texts of the similarity labels and countdowns, checked against Python's
// own float formatting.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "similarity_text.h"
#include "gui_test_main.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The "%a" form spells out all mantissa bits in hexadecimal, so Python's float.fromhex rebuilds
// exactly this double. A decimal text would already depend on the kind of formatting being tested.
// Infinities and not-a-number pass through as words that fromhex also reads.
QString hexFloat(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%a", value);
    return QString::fromLatin1(buffer);
}

// Runs /usr/bin/python3 with `script`, feeding `input` on standard input;
// returns the output lines.
QStringList runPython(const QString& script, const QString& input)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script});
    if (!python.waitForStarted(30000)) {
        ADD_FAILURE() << "python3 did not start";
        return {};
    }
    python.write(input.toUtf8());
    // The scripts loop until standard input ends, so Python exits only after this close; without
    // it the wait below would run into its time limit.
    python.closeWriteChannel();
    // A script that raises an exception exits with a non-zero code and lands here too. The empty
    // list then fails the callers' size check before they index into it.
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        ADD_FAILURE() << "python3 failed: " << python.readAllStandardError().toStdString();
        return {};
    }
    // The text ends in a newline, which would leave an empty last part; skipping it keeps one
    // entry per input value.
    return QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

std::vector<double> sampleValues()
{
    std::vector<double> values{
        0.0, -0.0, 1.0, -1.0, 0.5, 0.987, 0.95, 0.1, 0.2, 0.3, 1.0 / 3.0, 2.0 / 3.0, 0.001,
        0.0001, 0.00012345, 0.0000999, 5e-5, 1e-5, 1.5e-7, 1e-310, 5e-324,
        std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
        std::numeric_limits<double>::epsilon(), 123.456, 1e15, 9999999999999998.0, 1e16, 1.5e16,
        123456789012345678.0, 1e22, 1e100, 2.5, 100.0, 12345.0, 0.953125, 1.0 - 1.0 / 64.0,
        inf, -inf, nan,
    };
    // The fixed seed repeats the same values on each run, so a failure can be reproduced.
    std::mt19937_64 random(2024);
    for (int i = 0; i < 2000; ++i) {
        // Any finite bit pattern.
        const double bits = std::bit_cast<double>(random());
        // Patterns whose exponent bits are all ones are infinities or not-a-number and are
        // dropped, so the loop may add fewer than 2000 values.
        if (std::isfinite(bits)) {
            values.push_back(bits);
        }
    }
    // Python's repr leaves the positional form below 1e-4 and from 1e16 on. These exponents, with
    // mantissas up to 99999, reach well past both borders.
    std::uniform_int_distribution<int> exponent(-25, 25);
    std::uniform_int_distribution<int> mantissa(1, 99999);
    // In the similarity formula below, the divisor runs from 1 to about 480 and the numerator
    // stays below 1, so results lie above 0 and at most at 1.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 2000; ++i) {
        // Few digits at every scale, where the switch to exponent form lies.
        values.push_back(mantissa(random) * std::pow(10.0, exponent(random)));
        // Similarities as a comparison produces them.
        values.push_back(1.0 - unit(random) / std::sqrt(230400.0 * unit(random) + 1.0));
    }
    return values;
}

TEST(SimilarityText, ShortestTextMatchesPythonRepr)
{
    const std::vector<double> values = sampleValues();
    QString input;
    for (const double v : values) {
        input += hexFloat(v) + QLatin1Char('\n');
    }
    const QStringList expected = runPython(
        QStringLiteral("import sys\nfor line in sys.stdin:\n    print(repr(float.fromhex(line.strip())))\n"), input);
    // Must be an ASSERT: the loop indexes expected by position, so a short list has to end the
    // test here.
    ASSERT_EQ(expected.size(), static_cast<qsizetype>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(shortest_double_text(values[i]), expected[static_cast<qsizetype>(i)]) << hexFloat(values[i]).toStdString();
    }
}

TEST(SimilarityText, ShortestTextExamples)
{
    // Negative zero compares equal to zero, so only its text can show that the sign is kept. 1e15
    // and 1e16 lie on either side of the switch to exponent form, and 5e-05 shows the exponent
    // padded to two digits.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},     {0.0, "0.0"},         {-0.0, "-0.0"},    {0.987, "0.987"},
        {5e-5, "5e-05"},  {0.0001, "0.0001"},   {1e16, "1e+16"},   {1e15, "1000000000000000.0"},
        {1e-100, "1e-100"}, {inf, "inf"},       {-inf, "-inf"},    {nan, "nan"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortest_double_text(c.value), QLatin1String(c.text));
    }
}

TEST(SimilarityText, LabelShowsTheFirstFourCharacters)
{
    // The cut applies to the shortest text, whatever its form: 5e-5 is written "5e-05" and loses
    // its last digit, while "1.0" has only three characters and stays whole.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.987, "0.98"},  // cut, not rounded
        {0.999999, "0.99"},
        {1.0, "1.0"},
        {0.5, "0.5"},
        {0.0, "0.0"},
        {0.001, "0.00"},
        {5e-5, "5e-0"},
        {0.953125, "0.95"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(similarity_label_text(c.value), QLatin1String(c.text));
    }
}

TEST(SimilarityText, RemainingSecondsHaveOneDecimal)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {3.0, "3.0"},   {2.96, "3.0"},  {2.94, "2.9"},   {0.0, "0.0"},
        {0.25, "0.2"},  // an exact tie rounds to even
        {0.35, "0.3"},  // 0.35 is stored a little below 0.35
        {1234.56, "1234.6"},
        {1e6, "1000000.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(remaining_seconds_text(c.value), QLatin1String(c.text)) << c.value;
    }
}

TEST(SimilarityText, RemainingSecondsMatchPythonRounding)
{
    std::vector<double> values;
    std::mt19937_64 random(99);
    std::uniform_real_distribution<double> seconds(0.0, 10000.0);
    for (int i = 0; i < 500; ++i) {
        values.push_back(seconds(random));
        // Only hundredths ending in .25 or .75 are exact ties in binary: 2.25 becomes 2.2 and 2.75
        // becomes 2.8. Others, such as 2.35, are stored slightly to one side and round that way.
        values.push_back(std::round(seconds(random) * 100.0) / 100.0);  // ties like 2.25
    }
    QString input;
    for (const double v : values) {
        input += hexFloat(v) + QLatin1Char('\n');
    }
    // round() already returns the double nearest to a one-decimal number, so '%.1f' only writes it
    // out and does not round a second time.
    const QStringList expected = runPython(
        QStringLiteral("import sys\nfor line in sys.stdin:\n    print('%.1f' % round(float.fromhex(line.strip()), 1))\n"),
        input);
    ASSERT_EQ(expected.size(), static_cast<qsizetype>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(remaining_seconds_text(values[i]), expected[static_cast<qsizetype>(i)]) << values[i];
    }
}

}  // namespace

int main(int argc, char** argv)
{
    return runGuiTests(argc, argv);
}
