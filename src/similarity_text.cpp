/*
 * Each function ignores its number and returns a null QString.
 */
#include "similarity_text.h"

QString shortest_double_text(double) { return {}; }
QString similarity_label_text(double) { return {}; }
QString remaining_seconds_text(double) { return {}; }
