/*
 * Gives every file name the results of absent parameters: no threshold or pause, zero delay and
 * flags, one loop, not reset.
 */
#include "split_parser.h"

std::optional<double> threshold_from_filename(const QString&) { return std::nullopt; }
std::optional<double> pause_from_filename(const QString&) { return std::nullopt; }
double delay_from_filename(const QString&) { return 0; }
int loop_from_filename(const QString&) { return 1; }
int flags_from_filename(const QString&) { return 0; }
bool is_reset_image(const QString&) { return false; }
