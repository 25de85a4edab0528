#include "image_forms.h"

cv::Mat read_image_file(const QString&, int) { return {}; }
bool write_png_file(const QString&, const cv::Mat&) { return false; }
ComparisonForm load_comparison_form(const QString&, bool) { return {}; }
cv::Mat load_display_form(const QString&, bool) { return {}; }
void capture_to_comparison_form(const cv::Mat&, bool, cv::Mat&) {}
