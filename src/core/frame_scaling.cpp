#include "frame_scaling.h"

#include <opencv2/core/hal/intrin.hpp>

#include <algorithm>
#include <cstring>

namespace {

// Asks for a cache line of a row that will be read next.
inline void readAhead(const cv::Mat& in, int row, int byte)
{
    if (row < in.rows)
        __builtin_prefetch(in.ptr(row) + byte);
}

#if CV_SIMD128
// Four BGRA pixels stored in the form asked for: as they are, opaque, or as
// twelve bytes without their fourth bytes (in either colour order).
template <HalfForm Form>
inline void storeFour(uchar* out, cv::v_uint8x16 pixels)
{
    if constexpr (Form == HalfForm::Bgra) {
        cv::v_store(out, pixels);
    } else if constexpr (Form == HalfForm::BgraOpaque) {
        cv::v_store(out, pixels | cv::v_reinterpret_as_u8(cv::v_setall_u32(0xFF000000u)));
    } else {
        if constexpr (Form == HalfForm::Rgb) {
            const cv::v_uint32x4 p = cv::v_reinterpret_as_u32(pixels);
            pixels = cv::v_reinterpret_as_u8((p & cv::v_setall_u32(0x0000FF00u)) | ((p >> 16) & cv::v_setall_u32(0xFFu)) |
                                             ((p & cv::v_setall_u32(0xFFu)) << 16));
        }
        // Two pixels in each 64-bit half, closed up to six bytes; then the
        // second half's six bytes moved up against the first's.
        const cv::v_uint64x2 pairs = cv::v_reinterpret_as_u64(pixels);
        const cv::v_uint8x16 six = cv::v_reinterpret_as_u8((pairs & cv::v_setall_u64(0xFFFFFFull)) |
                                                           ((pairs >> 8) & cv::v_setall_u64(0xFFFFFF000000ull)));
        const cv::v_uint8x16 twelve =
            (six & cv::v_reinterpret_as_u8(cv::v_uint64x2(~0ull, 0))) | cv::v_rotate_left<6>(cv::v_rotate_right<8>(six));
        cv::v_store_low(out, twelve);
        const std::uint32_t last = cv::v_reinterpret_as_u32(cv::v_rotate_right<8>(twelve)).get0();
        std::memcpy(out + 8, &last, 4);
    }
}
#endif

// One pixel, given as its BGRA bytes, in the form asked for.
template <HalfForm Form>
inline void storeOne(uchar* out, const uchar* bgra)
{
    constexpr bool rgb = Form == HalfForm::Rgb;
    if constexpr (Form == HalfForm::Bgra || Form == HalfForm::BgraOpaque) {
        std::memcpy(out, bgra, 4);
        if constexpr (Form == HalfForm::BgraOpaque)
            out[3] = 255;
    } else {
        out[0] = bgra[rgb ? 2 : 0];
        out[1] = bgra[1];
        out[2] = bgra[rgb ? 0 : 2];
    }
}

template <HalfForm Form>
constexpr int kBytesPerPixel = Form == HalfForm::Bgra || Form == HalfForm::BgraOpaque ? 4 : 3;

// One row of 2x2 means: each output channel is (a+b+c+d+2)/4, as OpenCV's
// reduction by one half rounds it. `y` is the output row; the two input
// rows after this pair are asked for meanwhile.
template <HalfForm Form>
void meanRow(const cv::Mat& in, int y, uchar* row, int cols)
{
    constexpr int out_bytes = kBytesPerPixel<Form>;
    const uchar* top = in.ptr(2 * y);
    const uchar* bottom = in.ptr(2 * y + 1);
    constexpr int kPixelsPerStep = 8;  // 64 bytes of each input row
    int x = 0;
#if CV_SIMD128
    for (; x + kPixelsPerStep <= cols; x += kPixelsPerStep) {
        readAhead(in, 2 * y + 2, 8 * x);
        readAhead(in, 2 * y + 3, 8 * x);
        // Four output pixels from 16 bytes of each input row at a time.
        for (int half = 0; half < 2; ++half) {
            const int in_byte = 8 * x + 32 * half;
            cv::v_uint16x8 sums[2];
            for (int part = 0; part < 2; ++part) {
                cv::v_uint16x8 top_lo, top_hi, bottom_lo, bottom_hi;
                cv::v_expand(cv::v_load(top + in_byte + 16 * part), top_lo, top_hi);
                cv::v_expand(cv::v_load(bottom + in_byte + 16 * part), bottom_lo, bottom_hi);
                const cv::v_uint16x8 lo = top_lo + bottom_lo;  // columns of input pixels 0 and 1
                const cv::v_uint16x8 hi = top_hi + bottom_hi;  // of 2 and 3
                sums[part] = cv::v_combine_low(lo, hi) + cv::v_combine_high(lo, hi);
            }
            storeFour<Form>(row + out_bytes * (x + 4 * half), cv::v_rshr_pack<2>(sums[0], sums[1]));
        }
    }
#endif
    for (; x < cols; ++x) {
        uchar mean[4];
        for (int c = 0; c < 4; ++c) {
            const int j = 8 * x + c;
            mean[c] = static_cast<uchar>((top[j] + top[j + 4] + bottom[j] + bottom[j + 4] + 2) >> 2);
        }
        storeOne<Form>(row + out_bytes * x, mean);
    }
}

// One row of the blocks' top-left pixels.
template <HalfForm Form>
void nearestRow(const cv::Mat& in, int y, uchar* row, int cols)
{
    constexpr int out_bytes = kBytesPerPixel<Form>;
    const uchar* source = in.ptr(2 * y);
    int x = 0;
#if CV_SIMD128
    for (; x + 4 <= cols; x += 4) {
        if (x % 8 == 0)
            readAhead(in, 2 * y + 2, 8 * x);
        cv::v_uint32x4 even, odd;
        cv::v_load_deinterleave(reinterpret_cast<const unsigned*>(source + 8 * x), even, odd);
        storeFour<Form>(row + out_bytes * x, cv::v_reinterpret_as_u8(even));
    }
#endif
    for (; x < cols; ++x)
        storeOne<Form>(row + out_bytes * x, source + 8 * x);
}

template <HalfForm Form>
void halveRows(const cv::Mat& bgra, cv::Mat& out, Halving halving)
{
    for (int y = 0; y < out.rows; ++y) {
        if (halving == Halving::Mean)
            meanRow<Form>(bgra, y, out.ptr(y), out.cols);
        else
            nearestRow<Form>(bgra, y, out.ptr(y), out.cols);
    }
}

}  // namespace

bool halves_to(const cv::Mat& bgra, cv::Size size)
{
    return bgra.cols == 2 * size.width && bgra.rows == 2 * size.height;
}

void halve_bgra(const cv::Mat& bgra, cv::Mat& out, Halving halving, HalfForm form)
{
    const bool fourBytes = form == HalfForm::Bgra || form == HalfForm::BgraOpaque;
    out.create(bgra.rows / 2, bgra.cols / 2, fourBytes ? CV_8UC4 : CV_8UC3);
    switch (form) {
    case HalfForm::Bgra:
        halveRows<HalfForm::Bgra>(bgra, out, halving);
        break;
    case HalfForm::BgraOpaque:
        halveRows<HalfForm::BgraOpaque>(bgra, out, halving);
        break;
    case HalfForm::Bgr:
        halveRows<HalfForm::Bgr>(bgra, out, halving);
        break;
    case HalfForm::Rgb:
        halveRows<HalfForm::Rgb>(bgra, out, halving);
        break;
    }
}

// ---------------------------------------------------------------------------
// Linear scaling. OpenCV's for 8-bit pictures: each output value is made of
// two source columns and two source rows, with weights in 11-bit fixed point
// (cv::saturate_cast<short>(w * 2048)) worked out from single-precision
// positions; the horizontal sums are exact integers, the vertical pass
// rounds as ((b0 * (s0 >> 4)) >> 16) + ((b1 * (s1 >> 4)) >> 16) + 2) >> 2.
// Positions outside the picture take its edge with the whole weight.

namespace {

constexpr int kWeightOne = 1 << 11;

struct Position {
    int first;
    short weight0;
    short weight1;
};

// The source position of output index `i` along a side of `from` pixels
// scaled by `scale` (source pixels per output pixel), as OpenCV works it out.
Position sourcePosition(int i, double scale, bool clampToSide, int from)
{
    float f = static_cast<float>((i + 0.5) * scale - 0.5);
    int first = cvFloor(f);
    f -= static_cast<float>(first);
    // Columns are kept inside the picture with the whole weight on the edge;
    // rows keep their weights and are clipped when read.
    if (clampToSide) {
        if (first < 0) {
            f = 0.f;
            first = 0;
        }
        if (first >= from - 1) {
            f = 0.f;
            first = from - 1;
        }
    }
    return {first, cv::saturate_cast<short>((1.f - f) * kWeightOne), cv::saturate_cast<short>(f * kWeightOne)};
}

}  // namespace

void LinearScaler::prepare(cv::Size from, cv::Size to)
{
    from_ = from;
    to_ = to;
    const double scaleX = 1.0 / (static_cast<double>(to.width) / from.width);
    const double scaleY = 1.0 / (static_cast<double>(to.height) / from.height);
    first_column_.resize(static_cast<std::size_t>(to.width));
    second_column_.resize(first_column_.size());
    column_weights_.resize(8 * first_column_.size());
    adjacent_columns_ = 0;
    for (int x = 0; x < to.width; ++x) {
        const std::size_t column = static_cast<std::size_t>(x);
        const Position p = sourcePosition(x, scaleX, true, from.width);
        first_column_[column] = p.first;
        second_column_[column] = std::min(p.first + 1, from.width - 1);
        for (int c = 0; c < 4; ++c) {
            column_weights_[8 * column + 2 * static_cast<std::size_t>(c)] = p.weight0;
            column_weights_[8 * column + 2 * static_cast<std::size_t>(c) + 1] = p.weight1;
        }
        if (p.first + 1 < from.width)
            adjacent_columns_ = x + 1;
    }
    first_row_.resize(static_cast<std::size_t>(to.height));
    second_row_.resize(first_row_.size());
    row_weights_.resize(2 * first_row_.size());
    for (int y = 0; y < to.height; ++y) {
        const Position p = sourcePosition(y, scaleY, false, from.height);
        first_row_[static_cast<std::size_t>(y)] = std::clamp(p.first, 0, from.height - 1);
        second_row_[static_cast<std::size_t>(y)] = std::clamp(p.first + 1, 0, from.height - 1);
        row_weights_[static_cast<std::size_t>(2 * y)] = p.weight0;
        row_weights_[static_cast<std::size_t>(2 * y + 1)] = p.weight1;
    }
    for (std::vector<int>& sums : sums_)
        sums.assign(static_cast<std::size_t>(4 * to.width), 0);
}

void LinearScaler::scaleRow(const uchar* row, const uchar* ahead, int* sums) const
{
    int x = 0;
#if CV_SIMD128
    // Two output pixels at a time, each from two neighbouring source pixels
    // read together: their bytes paired channel by channel as 16-bit values,
    // each pair weighted and summed.
    for (; x + 2 <= adjacent_columns_; x += 2) {
        const std::size_t column = static_cast<std::size_t>(x);
        std::uint64_t pixels[2];
        std::memcpy(&pixels[0], row + 4 * first_column_[column], 8);
        std::memcpy(&pixels[1], row + 4 * first_column_[column + 1], 8);
        if (ahead != nullptr)
            __builtin_prefetch(ahead + 4 * first_column_[column]);
        const cv::v_uint64x2 both(pixels[0], pixels[1]);
        cv::v_uint8x16 lo, hi;
        cv::v_zip(cv::v_reinterpret_as_u8(both), cv::v_reinterpret_as_u8(both >> 32), lo, hi);
        cv::v_uint16x8 left, right;
        cv::v_expand(cv::v_combine_low(lo, hi), left, right);
        cv::v_store(sums + 4 * x,
                    cv::v_dotprod(cv::v_reinterpret_as_s16(left), cv::v_load(&column_weights_[8 * column])));
        cv::v_store(sums + 4 * x + 4,
                    cv::v_dotprod(cv::v_reinterpret_as_s16(right), cv::v_load(&column_weights_[8 * column + 8])));
    }
#endif
    for (; x < to_.width; ++x) {
        const std::size_t column = static_cast<std::size_t>(x);
        const uchar* first = row + 4 * first_column_[column];
        const uchar* second = row + 4 * second_column_[column];
        const int w0 = column_weights_[8 * column];
        const int w1 = column_weights_[8 * column + 1];
        for (int c = 0; c < 4; ++c)
            sums[4 * x + c] = first[c] * w0 + second[c] * w1;
    }
}

void LinearScaler::scale(const cv::Mat& bgra, cv::Size size, cv::Mat& out)
{
    CV_Assert(bgra.type() == CV_8UC4 && !bgra.empty() && !size.empty());
    if (bgra.size() != from_ || size != to_)
        prepare(bgra.size(), size);
    out.create(size, CV_8UC4);
    sums_row_[0] = sums_row_[1] = -1;  // a new picture
    const int values = 4 * size.width;
    const auto slotOf = [this](int row) { return sums_row_[0] == row ? 0 : sums_row_[1] == row ? 1 : -1; };
    const auto pass = [&](int row, int slot, int ahead) {
        scaleRow(bgra.ptr(row), ahead > row ? bgra.ptr(ahead) : nullptr, sums_[slot].data());
        sums_row_[slot] = row;
    };
    for (int y = 0; y < size.height; ++y) {
        // The horizontal passes of the two rows, unless made for the output
        // row before; the next row to be read is asked for meanwhile.
        const int first = first_row_[static_cast<std::size_t>(y)];
        const int second = second_row_[static_cast<std::size_t>(y)];
        const int next = y + 1 < size.height ? first_row_[static_cast<std::size_t>(y + 1)] : -1;
        const int afterSecond = next > second ? next
                                : y + 1 < size.height ? second_row_[static_cast<std::size_t>(y + 1)]
                                                      : -1;
        int firstSlot = slotOf(first);
        if (firstSlot < 0) {
            firstSlot = slotOf(second) == 0 ? 1 : 0;
            pass(first, firstSlot, second != first ? second : afterSecond);
        }
        int secondSlot = slotOf(second);
        if (secondSlot < 0) {
            secondSlot = 1 - firstSlot;
            pass(second, secondSlot, afterSecond);
        }
        const int* sums[2] = {sums_[firstSlot].data(), sums_[secondSlot].data()};
        const short b0 = row_weights_[static_cast<std::size_t>(2 * y)];
        const short b1 = row_weights_[static_cast<std::size_t>(2 * y + 1)];
        uchar* row = out.ptr(y);
        int x = 0;
#if CV_SIMD128
        const cv::v_int16x8 weight0 = cv::v_setall_s16(b0);
        const cv::v_int16x8 weight1 = cv::v_setall_s16(b1);
        const cv::v_uint8x16 alpha = cv::v_reinterpret_as_u8(cv::v_setall_u32(0xFF000000u));
        for (; x + 16 <= values; x += 16) {
            cv::v_int16x8 halves[2];
            for (int h = 0; h < 2; ++h) {
                const int at = x + 8 * h;
                const cv::v_int16x8 top =
                    cv::v_pack(cv::v_load(sums[0] + at) >> 4, cv::v_load(sums[0] + at + 4) >> 4);
                const cv::v_int16x8 bottom =
                    cv::v_pack(cv::v_load(sums[1] + at) >> 4, cv::v_load(sums[1] + at + 4) >> 4);
                halves[h] = cv::v_mul_hi(top, weight0) + cv::v_mul_hi(bottom, weight1);
            }
            cv::v_store(row + x, cv::v_rshr_pack_u<2>(halves[0], halves[1]) | alpha);
        }
#endif
        for (; x < values; ++x)
            row[x] = x % 4 == 3 ? uchar{255}
                                : static_cast<uchar>((((b0 * (sums[0][x] >> 4)) >> 16) +
                                                      ((b1 * (sums[1][x] >> 4)) >> 16) + 2) >> 2);
    }
}
