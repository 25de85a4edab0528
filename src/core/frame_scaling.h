// The scalings of a capture that happen at every frame, with OpenCV's bytes:
// the reduction by exactly one half to the comparison form, and the live
// view's linear scaling to its display size. A capture has just been written
// by the X server, usually on another core, and reading it costs more than
// the arithmetic; these read each byte of it once, ask for the rows ahead in
// advance, and write the form the caller keeps, without a pass over an
// intermediate picture. The tests hold every byte to cv::resize's (and
// cv::cvtColor's), with the widest instructions and the baseline alike.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "instructions.h"

// Whether `bgra` is exactly twice `size` in both directions: cv::resize then
// gives, for a linear and a nearest-neighbour reduction alike, what
// halve_bgra() gives.
bool halves_to(const cv::Mat& bgra, cv::Size size);

// How halve_bgra() reduces each 2x2 block and what it writes.
enum class Halving {
    Mean,     // the rounded mean of the block, per channel (cv::INTER_LINEAR)
    Nearest,  // the block's top-left pixel (cv::INTER_NEAREST)
};
enum class HalfForm {
    Bgr,         // three bytes a pixel (cv::COLOR_BGRA2BGR)
    Rgb,         // three bytes a pixel (cv::COLOR_BGRA2RGB)
    BgraOpaque,  // four bytes a pixel, the fourth 255
};

// The BGRA picture at half its size into `out` (made to size): see
// halves_to() for when this is cv::resize's result.
void halve_bgra(const cv::Mat& bgra, cv::Mat& out, Halving halving, HalfForm form,
                Instructions instructions = Instructions::Widest);

// cv::resize(bgra, out, size, 0, 0, cv::INTER_LINEAR) of a BGRA picture,
// with the fourth byte of every pixel 255. With AVX2 it is done here, in
// half of OpenCV's time on a capture just written; the weights of a pair of
// sizes are worked out once and kept while the sizes stay. Without AVX2 it
// is cv::resize itself.
class LinearScaler {
public:
    // On the baseline the scaling is OpenCV's.
    explicit LinearScaler(Instructions instructions = Instructions::Widest);
    void scale(const cv::Mat& bgra, cv::Size size, cv::Mat& out);

private:
    void prepare(cv::Size from, cv::Size to);
    // The whole scaling with AVX2, where the processor has it.
    void scaleAvx2(const cv::Mat& bgra, cv::Mat& out) const;
    bool avx2_ = false;

    cv::Size from_;
    cv::Size to_;
    // Per output column: the two source columns (the second kept inside the
    // row at the right edge, where its weight is 0) and their weights, as
    // four pairs, one per channel.
    std::vector<int> first_column_;
    std::vector<int> second_column_;
    std::vector<short> column_weights_;
    // The columns up to here read two neighbouring source pixels.
    int adjacent_columns_ = 0;
    // The column weights of each four columns in the AVX2 pass's order.
    std::vector<short> group_weights_;
    // Per output row: the two source rows (kept inside the picture) and
    // their weights.
    std::vector<int> first_row_;
    std::vector<int> second_row_;
    std::vector<short> row_weights_;  // two per row
};
