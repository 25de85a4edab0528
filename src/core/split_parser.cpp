#include "split_parser.h"

#include <QChar>
#include <QList>
#include <QStringView>

#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <string>

namespace {

// The text between the first `open` and the next `close` after it, or to the
// end of the name when no `close` follows. No value when `open` is absent.
std::optional<QString> valueText(const QString& filename, QChar open, QChar close)
{
    const qsizetype start = filename.indexOf(open);
    if (start < 0) {
        return std::nullopt;
    }
    const qsizetype end = filename.indexOf(close, start + 1);
    return end < 0 ? filename.mid(start + 1) : filename.mid(start + 1, end - start - 1);
}

// The trimmed value text with decimal digits of every script turned into
// ASCII digits. Any other character outside ASCII makes it unreadable.
std::optional<std::string> asciiNumberText(const QString& text)
{
    std::string ascii;
    const QString trimmed = text.trimmed();
    ascii.reserve(static_cast<std::size_t>(trimmed.size()));
    for (const uint c : trimmed.toUcs4()) {
        if (c < 0x80) {
            ascii += static_cast<char>(c);
        } else if (QChar::category(c) == QChar::Number_DecimalDigit && QChar::digitValue(c) >= 0) {
            ascii += static_cast<char>('0' + QChar::digitValue(c));
        } else {
            return std::nullopt;
        }
    }
    return ascii;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads one or more digits with single underscores between two digits,
// starting at `pos`; appends the digits (without underscores) to `digits`.
bool readDigitPart(const std::string& text, std::size_t& pos, std::string& digits)
{
    if (pos >= text.size() || !isDigit(text[pos])) {
        return false;
    }
    while (pos < text.size()) {
        if (isDigit(text[pos])) {
            digits += text[pos++];
        } else if (text[pos] == '_' && pos + 1 < text.size() && isDigit(text[pos + 1])) {
            ++pos;
        } else {
            break;
        }
    }
    return true;
}

bool equalsIgnoringCase(std::string_view text, std::string_view word)
{
    if (text.size() != word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != word[i]) {
            return false;
        }
    }
    return true;
}

// A decimal number: sign, digits with an optional fraction (or a point and
// digits), an optional exponent, single underscores between digits; or
// inf, infinity, nan in any case. Too large a number is infinite, too small
// a one is zero.
std::optional<double> parseDecimal(const QString& text)
{
    const std::optional<std::string> ascii = asciiNumberText(text);
    if (!ascii) {
        return std::nullopt;
    }
    const std::string& s = *ascii;
    std::size_t pos = 0;
    bool negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        negative = s[pos] == '-';
        ++pos;
    }
    const std::string_view rest = std::string_view(s).substr(pos);
    if (equalsIgnoringCase(rest, "inf") || equalsIgnoringCase(rest, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (equalsIgnoringCase(rest, "nan")) {
        return std::numeric_limits<double>::quiet_NaN();
    }

    std::string integerDigits;
    std::string fractionDigits;
    std::string exponentDigits;
    bool exponentNegative = false;
    const bool hasInteger = readDigitPart(s, pos, integerDigits);
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        if (!readDigitPart(s, pos, fractionDigits)) {
            return std::nullopt;
        }
    } else if (!hasInteger) {
        return std::nullopt;
    }
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        ++pos;
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
            exponentNegative = s[pos] == '-';
            ++pos;
        }
        if (!readDigitPart(s, pos, exponentDigits)) {
            return std::nullopt;
        }
    }
    if (pos != s.size()) {
        return std::nullopt;
    }

    std::string plain = integerDigits.empty() ? "0" : integerDigits;
    if (!fractionDigits.empty()) {
        plain += '.';
        plain += fractionDigits;
    }
    if (!exponentDigits.empty()) {
        plain += exponentNegative ? "e-" : "e";
        plain += exponentDigits;
    }
    double value = 0;
    const auto result = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // Out of range either way: decide by the decimal order of magnitude.
        long long order = 0;
        const std::size_t firstNonZero = integerDigits.find_first_not_of('0');
        if (firstNonZero != std::string::npos) {
            order = static_cast<long long>(integerDigits.size() - firstNonZero);
        } else {
            order = -static_cast<long long>(fractionDigits.find_first_not_of('0'));
        }
        long long exponent = 0;
        for (const char c : exponentDigits) {
            exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
        }
        order += exponentNegative ? -exponent : exponent;
        value = order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc() || result.ptr != plain.data() + plain.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// A whole number: sign and digits with single underscores between digits,
// leading zeros allowed. Counts beyond the range of int are limited to it.
std::optional<int> parseWhole(const QString& text)
{
    const std::optional<std::string> ascii = asciiNumberText(text);
    if (!ascii) {
        return std::nullopt;
    }
    const std::string& s = *ascii;
    std::size_t pos = 0;
    bool negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        negative = s[pos] == '-';
        ++pos;
    }
    std::string digits;
    if (!readDigitPart(s, pos, digits) || pos != s.size()) {
        return std::nullopt;
    }
    long long magnitude = 0;
    for (const char c : digits) {
        magnitude = std::min(magnitude * 10 + (c - '0'), static_cast<long long>(INT_MAX) + 1);
    }
    if (negative) {
        return static_cast<int>(-std::min(magnitude, static_cast<long long>(INT_MAX) + 1));
    }
    return static_cast<int>(std::min(magnitude, static_cast<long long>(INT_MAX)));
}

std::optional<double> decimalBetween(const QString& filename, QChar open, QChar close)
{
    const std::optional<QString> text = valueText(filename, open, close);
    return text ? parseDecimal(*text) : std::nullopt;
}

}  // namespace

std::optional<double> threshold_from_filename(const QString& filename)
{
    const std::optional<double> value = decimalBetween(filename, u'(', u')');
    // Not-a-number is in no range: refused like any threshold outside [0, 1].
    if (!value || std::isnan(*value) || *value > 1.0 || *value < 0.0) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> pause_from_filename(const QString& filename)
{
    const std::optional<double> value = decimalBetween(filename, u'[', u']');
    if (!value || std::isnan(*value) || *value < 0.0) {
        return std::nullopt;
    }
    return value;
}

double delay_from_filename(const QString& filename)
{
    const std::optional<double> value = decimalBetween(filename, u'#', u'#');
    if (!value || std::isnan(*value) || *value < 0.0) {
        return 0.0;
    }
    return *value;
}

int loop_from_filename(const QString& filename)
{
    const std::optional<QString> text = valueText(filename, u'@', u'@');
    const std::optional<int> value = text ? parseWhole(*text) : std::nullopt;
    if (!value || *value < 1) {
        return 1;
    }
    return *value;
}

int flags_from_filename(const QString& filename)
{
    const std::optional<QString> text = valueText(filename, u'{', u'}');
    if (!text) {
        return 0;
    }
    int flags = 0;
    for (const QChar c : *text) {
        switch (c.unicode()) {
        case u'd':
        case u'D':
            flags |= DUMMY_FLAG;
            break;
        case u'm':
        case u'M':
            flags |= MASK_FLAG;
            break;
        case u'b':
        case u'B':
            flags |= BELOW_FLAG;
            break;
        case u'p':
        case u'P':
            flags |= PAUSE_FLAG;
            break;
        default:
            return 0;
        }
    }
    // A dummy split presses no key, a pause split presses the pause key:
    // both at once makes no sense, so the whole set is void.
    if ((flags & DUMMY_FLAG) && (flags & PAUSE_FLAG)) {
        return 0;
    }
    return flags;
}

bool is_reset_image(const QString& filename)
{
    return filename.toUpper().contains(QLatin1String("RESET"));
}
