#include "frame_scaling.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>

#ifdef VANTREL_AVX2
#include <immintrin.h>
#endif

namespace {

// Asks for a cache line of a row that will be read next.
inline void readAhead(const cv::Mat& in, int row, int byte)
{
    if (row < in.rows)
        __builtin_prefetch(in.ptr(row) + byte);
}

#if CV_SIMD128
// Four BGRA pixels stored in the form asked for: opaque, or as twelve bytes
// without their fourth bytes (in either colour order).
template <HalfForm Form>
inline void storeFour(uchar* out, cv::v_uint8x16 pixels)
{
    if constexpr (Form == HalfForm::BgraOpaque) {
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
    if constexpr (Form == HalfForm::BgraOpaque) {
        std::memcpy(out, bgra, 3);
        out[3] = 255;
    } else {
        out[0] = bgra[rgb ? 2 : 0];
        out[1] = bgra[1];
        out[2] = bgra[rgb ? 0 : 2];
    }
}

template <HalfForm Form>
constexpr int kBytesPerPixel = Form == HalfForm::BgraOpaque ? 4 : 3;

// One row of 2x2 means: each output channel is (a+b+c+d+2)/4, as OpenCV's
// reduction by one half rounds it. `y` is the output row, written from
// output pixel `x` on; the input rows two pairs ahead are asked for
// meanwhile (one pair ahead comes too late for a capture another core has
// just written).
template <HalfForm Form>
void meanRowFrom(const cv::Mat& in, int y, uchar* row, int x, int cols)
{
    constexpr int out_bytes = kBytesPerPixel<Form>;
    const uchar* top = in.ptr(2 * y);
    const uchar* bottom = in.ptr(2 * y + 1);
    constexpr int kPixelsPerStep = 8;  // 64 bytes of each input row
#if CV_SIMD128
    for (; x + kPixelsPerStep <= cols; x += kPixelsPerStep) {
        readAhead(in, 2 * y + 4, 8 * x);
        readAhead(in, 2 * y + 5, 8 * x);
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

#if defined(VANTREL_AVX2) && CV_SIMD128
// Four output pixels, as 16-bit channels, from the eight input pixels at
// `top` and at `bottom`: per 128-bit half, the means of pixels 0 and 1 and
// of 2 and 3 (then of 4 and 5, 6 and 7).
__attribute__((target("avx2"))) inline __m256i fourMeans(const uchar* top, const uchar* bottom)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom));
    const __m256i low = _mm256_add_epi16(_mm256_unpacklo_epi8(t, zero), _mm256_unpacklo_epi8(b, zero));
    const __m256i high = _mm256_add_epi16(_mm256_unpackhi_epi8(t, zero), _mm256_unpackhi_epi8(b, zero));
    const __m256i sums = _mm256_add_epi16(_mm256_unpacklo_epi64(low, high), _mm256_unpackhi_epi64(low, high));
    return _mm256_srli_epi16(_mm256_add_epi16(sums, _mm256_set1_epi16(2)), 2);
}

// The same row of means with AVX2, eight output pixels a step, where the
// processor has it: on a capture the X server has just written the reading
// costs most, and half the instructions leave it less to wait behind.
template <HalfForm Form>
__attribute__((target("avx2"))) void meanRowAvx2(const cv::Mat& in, int y, uchar* row, int cols)
{
    constexpr int out_bytes = kBytesPerPixel<Form>;
    const uchar* top = in.ptr(2 * y);
    const uchar* bottom = in.ptr(2 * y + 1);
    int x = 0;
    for (; x + 8 <= cols; x += 8) {
        readAhead(in, 2 * y + 4, 8 * x);
        readAhead(in, 2 * y + 5, 8 * x);
        const __m256i packed =
            _mm256_packus_epi16(fourMeans(top + 8 * x, bottom + 8 * x), fourMeans(top + 8 * x + 32, bottom + 8 * x + 32));
        const __m256i pixels = _mm256_permute4x64_epi64(packed, 0xD8);  // output pixels 0-7 in order
        storeFour<Form>(row + out_bytes * x, cv::v_uint8x16(_mm256_castsi256_si128(pixels)));
        storeFour<Form>(row + out_bytes * (x + 4), cv::v_uint8x16(_mm256_extracti128_si256(pixels, 1)));
    }
    if (x < cols)
        meanRowFrom<Form>(in, y, row, x, cols);
}
#endif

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
void halveRows(const cv::Mat& bgra, cv::Mat& out, Halving halving, Instructions instructions)
{
#if defined(VANTREL_AVX2) && CV_SIMD128
    if (halving == Halving::Mean && avx2_allowed(instructions)) {
        for (int y = 0; y < out.rows; ++y)
            meanRowAvx2<Form>(bgra, y, out.ptr(y), out.cols);
        return;
    }
#else
    (void)instructions;
#endif
    for (int y = 0; y < out.rows; ++y) {
        if (halving == Halving::Mean)
            meanRowFrom<Form>(bgra, y, out.ptr(y), 0, out.cols);
        else
            nearestRow<Form>(bgra, y, out.ptr(y), out.cols);
    }
}

}  // namespace

bool halves_to(const cv::Mat& bgra, cv::Size size)
{
    return bgra.cols == 2 * size.width && bgra.rows == 2 * size.height;
}

void halve_bgra(const cv::Mat& bgra, cv::Mat& out, Halving halving, HalfForm form, Instructions instructions)
{
    out.create(bgra.rows / 2, bgra.cols / 2, form == HalfForm::BgraOpaque ? CV_8UC4 : CV_8UC3);
    switch (form) {
    case HalfForm::BgraOpaque:
        halveRows<HalfForm::BgraOpaque>(bgra, out, halving, instructions);
        break;
    case HalfForm::Bgr:
        halveRows<HalfForm::Bgr>(bgra, out, halving, instructions);
        break;
    case HalfForm::Rgb:
        halveRows<HalfForm::Rgb>(bgra, out, halving, instructions);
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

LinearScaler::LinearScaler(Instructions instructions) : avx2_(avx2_allowed(instructions)) {}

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
    // The AVX2 pass takes four columns at a time, in two registers of two
    // 128-bit halves each: columns 0 and 2, and 1 and 3.
    group_weights_.resize(static_cast<std::size_t>(to.width / 4) * 32);
    for (int group = 0; group < to.width / 4; ++group) {
        const int order[4] = {0, 2, 1, 3};
        for (int k = 0; k < 4; ++k)
            std::copy_n(&column_weights_[8 * static_cast<std::size_t>(4 * group + order[k])], 8,
                        &group_weights_[32 * static_cast<std::size_t>(group) + 8 * static_cast<std::size_t>(k)]);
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
}

#ifdef VANTREL_AVX2
namespace {

// The horizontal sums of four output columns of one row: `at` holds each
// column's first source byte; the results are columns 0 and 2 in `first`
// and 1 and 3 in `second`, four channels each.
__attribute__((target("avx2"))) inline void fourColumnSums(const uchar* row, const int* at, __m256i weights02,
                                                           __m256i weights13, __m256i& first, __m256i& second)
{
    const auto pair = [row](int byte) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + byte)); };
    const __m256i pixels = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(pair(at[0]), pair(at[1]))),
                                                   _mm_unpacklo_epi64(pair(at[2]), pair(at[3])), 1);
    // Each column's two pixels, channel by channel side by side.
    const __m256i seconds = _mm256_srli_epi64(pixels, 32);
    const __m256i paired = _mm256_unpacklo_epi64(_mm256_unpacklo_epi8(pixels, seconds),
                                                 _mm256_unpackhi_epi8(pixels, seconds));
    const __m256i zero = _mm256_setzero_si256();
    first = _mm256_madd_epi16(_mm256_unpacklo_epi8(paired, zero), weights02);
    second = _mm256_madd_epi16(_mm256_unpackhi_epi8(paired, zero), weights13);
}

}  // namespace

__attribute__((target("avx2"))) void LinearScaler::scaleAvx2(const cv::Mat& bgra, cv::Mat& out) const
{
    const int* const first_column = first_column_.data();
    const int* const second_column = second_column_.data();
    const short* const weights = column_weights_.data();
    const short* const group_weights = group_weights_.data();
    const int four_columns = std::min(adjacent_columns_, to_.width) / 4 * 4;
    const __m256i two = _mm256_set1_epi16(2);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (int y = 0; y < to_.height; ++y) {
        // Both source rows are summed here, in registers, and weighted at
        // once: no pass is kept for the next output row.
        const uchar* rows[2] = {bgra.ptr(first_row_[static_cast<std::size_t>(y)]),
                                bgra.ptr(second_row_[static_cast<std::size_t>(y)])};
        const short b0 = row_weights_[2 * static_cast<std::size_t>(y)];
        const short b1 = row_weights_[2 * static_cast<std::size_t>(y) + 1];
        const __m256i weight0 = _mm256_set1_epi16(b0);
        const __m256i weight1 = _mm256_set1_epi16(b1);
        uchar* row = out.ptr(y);
        // The next output row's source rows are asked for meanwhile: the
        // capture has just been written by another core.
        const std::size_t next = static_cast<std::size_t>(std::min(y + 1, to_.height - 1));
        const uchar* ahead[2] = {bgra.ptr(first_row_[next]), bgra.ptr(second_row_[next])};
        int x = 0;
        for (; x < four_columns; x += 4) {
            const int at[4] = {4 * first_column[x], 4 * first_column[x + 1], 4 * first_column[x + 2],
                               4 * first_column[x + 3]};
            __builtin_prefetch(ahead[0] + at[3]);
            __builtin_prefetch(ahead[1] + at[3]);
            const __m256i weights02 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group_weights + 8 * x));
            const __m256i weights13 =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group_weights + 8 * x + 16));
            __m256i sums[2][2];
            for (int k = 0; k < 2; ++k)
                fourColumnSums(rows[k], at, weights02, weights13, sums[k][0], sums[k][1]);
            // Per 128-bit half: the columns in order, as 16-bit values.
            const __m256i top = _mm256_packs_epi32(_mm256_srai_epi32(sums[0][0], 4), _mm256_srai_epi32(sums[0][1], 4));
            const __m256i bottom =
                _mm256_packs_epi32(_mm256_srai_epi32(sums[1][0], 4), _mm256_srai_epi32(sums[1][1], 4));
            const __m256i values = _mm256_srai_epi16(
                _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(top, weight0), _mm256_mulhi_epi16(bottom, weight1)),
                                 two),
                2);
            const __m256i bytes = _mm256_packus_epi16(values, values);
            const __m128i pixels = _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * x), _mm_or_si128(pixels, alpha));
        }
        for (; x < to_.width; ++x) {
            const int w0 = weights[8 * x];
            const int w1 = weights[8 * x + 1];
            for (int c = 0; c < 3; ++c) {
                int sums[2];
                for (int k = 0; k < 2; ++k)
                    sums[k] = rows[k][4 * first_column[x] + c] * w0 + rows[k][4 * second_column[x] + c] * w1;
                row[4 * x + c] = static_cast<uchar>((((b0 * (sums[0] >> 4)) >> 16) + ((b1 * (sums[1] >> 4)) >> 16) + 2) >> 2);
            }
            row[4 * x + 3] = 255;
        }
    }
}
#endif

void LinearScaler::scale(const cv::Mat& bgra, cv::Size size, cv::Mat& out)
{
    CV_Assert(bgra.type() == CV_8UC4 && !bgra.empty() && !size.empty());
#ifdef VANTREL_AVX2
    if (avx2_) {
        if (bgra.size() != from_ || size != to_)
            prepare(bgra.size(), size);
        out.create(size, CV_8UC4);
        scaleAvx2(bgra, out);
        return;
    }
#endif
    cv::resize(bgra, out, size, 0, 0, cv::INTER_LINEAR);
    cv::bitwise_or(out, cv::Scalar(0, 0, 0, 255), out);
}
