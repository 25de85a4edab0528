// Texts the run shows.
#pragma once

#include <QString>

// Shortest text that reads back as the same double, whole numbers with ".0",
// exponent form below 1e-4 with at least two exponent digits ("5e-05").
QString shortest_double_text(double value);

// The first four characters of shortest_double_text(): what the similarity
// labels show ("0.98" for 0.987, "1.0" for 1).
QString similarity_label_text(double similarity);

// Seconds rounded to one decimal, always with one decimal digit ("3.0").
QString remaining_seconds_text(double seconds);
