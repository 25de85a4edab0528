// Reading a split image's parameters out of its file name. Every function
// takes the bare file name (extension included, no folder) and never fails:
// an absent or malformed parameter gives a fixed result.
//
// A parameter's value text starts after the first opening character of its
// kind and runs to the next closing character, or to the end of the name.
// Numbers: optional sign, digits with an optional fraction (or a point and
// digits), an optional exponent; single underscores between digits; inf,
// infinity and nan in any case; white space at both ends ignored; decimal
// digits of any script. Not-a-number is refused wherever a range applies.
#pragma once

#include <QString>
#include <optional>

constexpr int DUMMY_FLAG = 1;
constexpr int MASK_FLAG = 2;
constexpr int BELOW_FLAG = 4;
constexpr int PAUSE_FLAG = 8;

// "(0.95)": similarity threshold in [0, 1], as written; else no value.
std::optional<double> threshold_from_filename(const QString& filename);

// "[2.5]": pause in seconds, not negative (may be infinite), else no value.
std::optional<double> pause_from_filename(const QString& filename);

// "#500#": delay in milliseconds; absent, malformed, negative or nan gives 0.
double delay_from_filename(const QString& filename);

// "@3@": repeat count; absent, malformed or below 1 gives 1. A count beyond
// the range of int is limited to INT_MAX.
int loop_from_filename(const QString& filename);

// "{dmbp}": flag bit set; any other character, or d together with p, gives 0.
int flags_from_filename(const QString& filename);

// true when the name contains "reset" in any mix of case.
bool is_reset_image(const QString& filename);
