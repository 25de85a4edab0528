/*
 * Formats doubles as text without using the locale. The general function takes the shortest digits
 * and the exponent from to_chars and lays them out again by hand. The similarity text is a cut of
 * that result, while the seconds text uses fixed notation and falls back on the general function
 * for values that are not finite.
 */
#include "similarity_text.h"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

QString shortest_double_text(double value)
{
    if (std::isnan(value)) {
        return QStringLiteral("nan");
    }
    if (std::isinf(value)) {
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    }

    // to_chars gives the shortest digits that read back as the same double,
    // here in the form [-]D[.DDD]e(+|-)XX.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));

    const bool negative = text.front() == '-';
    const std::size_t ePos = text.find('e');
    std::string digits;
    for (const char c : text.substr(negative ? 1 : 0, ePos - (negative ? 1 : 0))) {
        if (c != '.') {
            digits += c;
        }
    }
    int exponent = 0;
    std::string_view exponentText = text.substr(ePos + 1);
    // from_chars accepts a leading minus but not a plus, so the plus is removed first.
    if (exponentText.front() == '+') {
        exponentText.remove_prefix(1);
    }
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);

    // Plain notation from 1e-4 up to below 1e16, exponent notation outside.
    std::string out = negative ? "-" : "";
    const int n = static_cast<int>(digits.size());
    const int pointPos = exponent + 1;  // digits before the decimal point
    if (exponent >= -4 && exponent < 16) {
        // 0.95 arrives as 9.5e-01, so pointPos is 0 and the digits follow "0." directly; 0.0001
        // has pointPos -3 and gets three zeros first.
        if (pointPos <= 0) {
            out.append("0.").append(static_cast<std::size_t>(-pointPos), '0').append(digits);
        } else if (pointPos >= n) {
            // Whole numbers keep a decimal part: 100 has the single digit 1 and pointPos 3, giving
            // "100.0".
            out.append(digits).append(static_cast<std::size_t>(pointPos - n), '0').append(".0");
        } else {
            const auto split = static_cast<std::size_t>(pointPos);
            out.append(digits, 0, split).append(".").append(digits, split);
        }
    } else {
        out.append(digits, 0, 1);
        if (n > 1) {
            out.append(".").append(digits, 1);
        }
        const int magnitude = std::abs(exponent);
        out += exponent < 0 ? "e-" : "e+";
        // The exponent has at least two digits, as in "1.5e-05".
        if (magnitude < 10) {
            out += '0';
        }
        out += std::to_string(magnitude);
    }
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

QString similarity_label_text(double similarity)
{
    // Cuts instead of rounding, so 0.999 gives "0.99".
    return shortest_double_text(similarity).left(4);
}

QString remaining_seconds_text(double seconds)
{
    if (!std::isfinite(seconds)) {
        return shortest_double_text(seconds);
    }
    // Correctly rounded to one decimal, always with that one decimal digit.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 1);
    return QString::fromLatin1(buffer, static_cast<qsizetype>(result.ptr - buffer));
}
