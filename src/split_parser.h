// Reading a split image's parameters out of its file name. Every function
// takes the bare file name (extension included, no folder) and never fails:
// an absent or malformed parameter gives a fixed result.
#pragma once

#include <QString>
#include <optional>

constexpr int DUMMY_FLAG = 1;
constexpr int MASK_FLAG = 2;
constexpr int BELOW_FLAG = 4;
constexpr int PAUSE_FLAG = 8;

// "(0.95)": similarity threshold in [0, 1], else no value.
std::optional<double> threshold_from_filename(const QString& filename);

// "[2.5]": pause in seconds, not negative, else no value.
std::optional<double> pause_from_filename(const QString& filename);

// "#500#": delay in milliseconds; absent, malformed or negative gives 0.
double delay_from_filename(const QString& filename);

// "@3@": repeat count; absent, malformed or below 1 gives 1.
int loop_from_filename(const QString& filename);

// "{dmbp}": flag bit set; any other character, or d together with p, gives 0.
int flags_from_filename(const QString& filename);

// true when the name contains "reset" in any mix of case.
bool is_reset_image(const QString& filename);
