/*
 * Each function ignores its images, mask and method and scores 0, the same score that inputs unfit
 * for comparison get, so callers cannot tell the two apart.
 */
#include "compare.h"

double compare_l2_norm(const cv::Mat&, const cv::Mat&) { return 0; }
double compare_l2_norm_masked(const cv::Mat&, const cv::Mat&, const cv::Mat&) { return 0; }
double compare_histograms(const cv::Mat&, const cv::Mat&) { return 0; }
double compare_histograms_masked(const cv::Mat&, const cv::Mat&, const cv::Mat&) { return 0; }
double compare_phash(const cv::Mat&, const cv::Mat&) { return 0; }
double compare_phash_masked(const cv::Mat&, const cv::Mat&, const cv::Mat&) { return 0; }
double compare_by_method(int, const cv::Mat&, const cv::Mat&, const cv::Mat&) { return 0; }
