// The file-name rules: each reader against a table of names.
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <optional>

#include "split_parser.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Shared by the threshold, pause and delay tables. An expected nullopt means the reader reports no
// value; the delay rows all hold a number, because that reader falls back to 0.
struct DecimalCase {
    const char16_t* name;
    std::optional<double> expected;
};

struct IntCase {
    const char16_t* name;
    int expected;
};

QString q(const char16_t* text)
{
    return QString::fromUtf16(text);
}

TEST(SplitParser, PlainNameHasNoParameters)
{
    // Digits outside any delimiters are not a parameter. An absent threshold or pause is reported
    // as nullopt, while delay, repeat count and flags have the plain defaults 0, 1 and 0.
    const QString name = QStringLiteral("01 first boss.png");
    EXPECT_EQ(threshold_from_filename(name), std::nullopt);
    EXPECT_EQ(pause_from_filename(name), std::nullopt);
    EXPECT_EQ(delay_from_filename(name), 0.0);
    EXPECT_EQ(loop_from_filename(name), 1);
    EXPECT_EQ(flags_from_filename(name), 0);
    EXPECT_FALSE(is_reset_image(name));
}

TEST(SplitParser, AllParametersInOneName)
{
    // Each reader looks for its own delimiters, so the groups may stand in any order with other
    // text between them.
    const QString name = QStringLiteral("{mb} 02_boss @2@ #200# [1.5] (0.92).png");
    EXPECT_EQ(threshold_from_filename(name), 0.92);
    EXPECT_EQ(pause_from_filename(name), 1.5);
    EXPECT_EQ(delay_from_filename(name), 200.0);
    EXPECT_EQ(loop_from_filename(name), 2);
    EXPECT_EQ(flags_from_filename(name), MASK_FLAG | BELOW_FLAG);
    EXPECT_FALSE(is_reset_image(name));
}

TEST(SplitParser, Threshold)
{
    // Accepted values run from 0 to 1 with both ends included, so 1.01 and -0.1 are refused rather
    // than clamped. Without a ")" the value text runs to the end of the name: "split(0.9" still
    // reads as 0.9, but "split(0.9.png" leaves "0.9.png", which is no number.
    const DecimalCase cases[] = {
        // Which brackets count.
        {u"a(x)(0.9).png", std::nullopt},  // only the first "(" counts
        {u"x)y(0.9).png", 0.9},             // a ")" before the "(" is ignored
        {u"split(0.9.png", std::nullopt},   // runs on into the extension
        {u"split(0.9", 0.9},
        {u"(0.9 #1#).png", std::nullopt},   // "#" stays part of the value text
        // Number forms.
        {u"( 0.95 ).png", 0.95},
        {u"(.95).png", 0.95},
        {u"(+0.95).png", 0.95},
        {u"(9.5e-1).png", 0.95},
        {u"(0.9_5).png", 0.95},
        {u"(1).png", 1.0},
        {u"(0).png", 0.0},
        {u"(0.955).png", 0.955},  // as written, not rounded
        {u"(\u00a00.5\u2003\u3000).png", 0.5},  // Unicode white space at the ends
        {u"(\t0.5\n).png", 0.5},
        {u"(\u0660.\u0669\u0665).png", 0.95},  // Arabic-Indic digits
        {u"(\u0966.\u096B).png", 0.5},         // Devanagari digits
        {u"(\uFF10.\uFF15).png", 0.5},         // full-width digits
        {u"(0.\u0669\u0665).png", 0.95},       // scripts mixed
        // Refused.
        {u"(1.01).png", std::nullopt},
        {u"(-0.1).png", std::nullopt},
        {u"(0,95).png", std::nullopt},
        {u"(95%).png", std::nullopt},
        {u"().png", std::nullopt},
        {u"(   ).png", std::nullopt},
        {u"(inf).png", std::nullopt},
        {u"(nan).png", std::nullopt},  // no range holds not-a-number
        {u"(-nan).png", std::nullopt},
        {u"(0.5\u00b2).png", std::nullopt},    // a superscript is not a decimal digit
        {u"(0\u066B5).png", std::nullopt},     // Arabic decimal separator is not "."
        {u"(0.5\u200b).png", std::nullopt},    // zero width space is not white space
    };
    for (const DecimalCase& c : cases) {
        // All rows share one EXPECT_EQ, so the trace is what tells which name failed.
        SCOPED_TRACE(q(c.name).toStdString());
        // The comparison is exact, with no tolerance: "0.9_5" and "9.5e-1" must give the very
        // double that the literal 0.95 gives.
        EXPECT_EQ(threshold_from_filename(q(c.name)), c.expected);
    }
}

// The number grammar, through the pause, which has no upper bound.
TEST(SplitParser, PauseAndNumberGrammar)
{
    // An underscore is allowed only between two digits, in the whole part, the fraction or the
    // exponent alike: "1_000" is 1000, but "1_.5" and "1e_5" are refused. The whole text must be a
    // number, so "2s" does not read as 2. Range is judged on the final value, not on the exponent
    // alone: 0.0000001e315 is 1e308 and fits, while 0.00001e314 is 1e309 and becomes infinite.
    // "-0.0" passes because negative zero is not below zero.
    const DecimalCase cases[] = {
        {u"[0].png", 0.0},
        {u"[ 2 ].png", 2.0},
        {u"[-1].png", std::nullopt},
        {u"[abc].png", std::nullopt},
        {u"[inf].png", inf},
        {u"[Infinity].png", inf},
        {u"[+iNF].png", inf},
        {u"[-inf].png", std::nullopt},
        {u"[NaN].png", std::nullopt},
        {u"[-0.0].png", 0.0},
        {u"[1_000].png", 1000.0},
        {u"[1_000_000.2_5].png", 1000000.25},
        {u"[1e1_0].png", 1e10},
        {u"[1.5e+3].png", 1500.0},
        {u"[1E3].png", 1000.0},
        {u"[2e-3].png", 0.002},
        {u"[007.5].png", 7.5},
        // Too large for a double reads as infinite, too small as zero.
        {u"[1e400].png", inf},
        {u"[1e99999999999999999999].png", inf},
        {u"[0.00001e314].png", inf},      // 1e309
        {u"[0.0000001e315].png", 1e308},  // still in range
        {u"[1e-400].png", 0.0},
        {u"[123e-322].png", 123e-322},    // subnormal, still read
        // Malformed.
        {u"[1__000].png", std::nullopt},
        {u"[_1].png", std::nullopt},
        {u"[1_].png", std::nullopt},
        {u"[1_.5].png", std::nullopt},
        {u"[1._5].png", std::nullopt},
        {u"[1e_5].png", std::nullopt},
        {u"[1_e5].png", std::nullopt},
        {u"[1.].png", std::nullopt},  // a point needs digits after it
        {u"[.].png", std::nullopt},
        {u"[+].png", std::nullopt},
        {u"[e5].png", std::nullopt},
        {u"[5e].png", std::nullopt},
        {u"[5e+].png", std::nullopt},
        {u"[--1].png", std::nullopt},
        {u"[1 0].png", std::nullopt},
        {u"[2s].png", std::nullopt},
        {u"[0x10].png", std::nullopt},
        {u"[infinit].png", std::nullopt},
        {u"[nan(1)].png", std::nullopt},
        {u"[2.png", std::nullopt},
    };
    for (const DecimalCase& c : cases) {
        SCOPED_TRACE(q(c.name).toStdString());
        EXPECT_EQ(pause_from_filename(q(c.name)), c.expected);
    }
}

TEST(SplitParser, Delay)
{
    // Negative numbers, not-a-number and unreadable text all give 0 instead of nullopt. In "#1#2#"
    // the first two signs form the pair, so the value is 1. "(0.9 #1#)" gives a delay of 1
    // although the threshold reader refuses the same name: the readers do not affect one another.
    const DecimalCase cases[] = {
        {u"#1500#.png", 1500.0},
        {u"#2.5#.png", 2.5},
        {u"# 1_000 #.png", 1000.0},
        {u"#-5#.png", 0.0},
        {u"#abc#.png", 0.0},
        {u"##.png", 0.0},
        {u"#1 boss.png", 0.0},  // a single "#"
        {u"#nan#.png", 0.0},
        {u"#inf#.png", inf},
        {u"(0.9 #1#).png", 1.0},
        {u"#1#2#.png", 1.0},
    };
    for (const DecimalCase& c : cases) {
        SCOPED_TRACE(q(c.name).toStdString());
        EXPECT_EQ(delay_from_filename(q(c.name)), c.expected);
    }
}

TEST(SplitParser, RepeatCount)
{
    // Only whole numbers count, so "2.0" and "1e1" fall back to 1 although the decimal readers
    // would take them. Sign, surrounding spaces, underscores and other digit scripts are accepted
    // as there. The result is never below 1: 0 and -2 become 1, and a huge negative count also
    // ends at 1, not at INT_MAX.
    const IntCase cases[] = {
        {u"@3@.png", 3},
        {u"@ 3 @.png", 3},
        {u"@+3@.png", 3},
        {u"@007@.png", 7},
        {u"@1_0@.png", 10},
        {u"@\u0663@.png", 3},  // Arabic-Indic three
        {u"@0@.png", 1},
        {u"@-2@.png", 1},
        {u"@2.0@.png", 1},
        {u"@1e1@.png", 1},
        {u"@1__0@.png", 1},
        {u"@@.png", 1},
        {u"@inf@.png", 1},
        {u"boss @2.png", 1},  // a single "@"
        // Counts beyond int are limited to its largest value.
        {u"@2147483647@.png", INT_MAX},
        {u"@2147483648@.png", INT_MAX},
        {u"@99999999999999999999999@.png", INT_MAX},
        {u"@-99999999999999999999999@.png", 1},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(q(c.name).toStdString());
        EXPECT_EQ(loop_from_filename(q(c.name)), c.expected);
    }
}

TEST(SplitParser, Flags)
{
    // Letters may be of either case and may repeat, and their bits are combined with OR, so "pmb"
    // gives three flags. One character that does not belong, even a space or a digit, voids the
    // whole group. Dummy and pause exclude each other: "dp" and "dmp" give 0 rather than letting
    // one win. A void first group is not replaced by a later one, as "{x}{m}" shows.
    const IntCase cases[] = {
        {u"{b}.png", BELOW_FLAG},
        {u"{B}.png", BELOW_FLAG},
        {u"{bb}.png", BELOW_FLAG},
        {u"{d}.png", DUMMY_FLAG},
        {u"{M}.png", MASK_FLAG},
        {u"{P}.png", PAUSE_FLAG},
        {u"{pmb}.png", PAUSE_FLAG | MASK_FLAG | BELOW_FLAG},
        {u"{dmb}.png", DUMMY_FLAG | MASK_FLAG | BELOW_FLAG},
        {u"x}{m}.png", MASK_FLAG},
        {u"{m}{b}.png", MASK_FLAG},  // only the first group counts
        {u"{}.png", 0},
        {u"{b m}.png", 0},
        {u"{b1}.png", 0},
        {u"{x}{m}.png", 0},
        {u"{dp}.png", 0},
        {u"{dmp}.png", 0},
        {u"{b.png", 0},  // no closing brace: the extension's dot voids all
        {u"{{b}.png", 0},
        {u"plain.png", 0},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(q(c.name).toStdString());
        EXPECT_EQ(flags_from_filename(q(c.name)), c.expected);
    }
}

TEST(SplitParser, ResetKeyword)
{
    // The word is searched for anywhere in the full name, regardless of case. It therefore also
    // matches inside "preset" and in the extension, while "re set" breaks it up.
    const struct {
        const char16_t* name;
        bool expected;
    } cases[] = {
        {u"RESET.png", true},
        {u"Reset (0.9).png", true},
        {u"preset.png", true},
        {u"boss.reset", true},
        {u"re set.png", false},
        {u"restart.png", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(q(c.name).toStdString());
        EXPECT_EQ(is_reset_image(q(c.name)), c.expected);
    }
}

}  // namespace
