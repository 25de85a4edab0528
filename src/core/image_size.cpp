/*
 * Matches the leading bytes against known signatures and hands them to that format's parser, which
 * walks just far enough to find width and height. Parsers read through Reader, or through
 * TextHeader on top of it, so a field past the end comes back empty and ends in "no size"; the
 * Radiance parser searches the raw bytes instead. Their results pass through sizeOf, which turns a
 * missing, zero or oversized number into nothing. The pixel limit is a separate step:
 * declared_image_size does not apply it, so a caller must also ask image_size_allowed, as
 * read_image_file does.
 */
#include "image_size.h"

#include "file_io.h"

#include <QFile>
#include <QFileInfo>
#include <climits>
#include <string_view>

using namespace std::string_view_literals;

namespace {

// Bounds-checked reads: nothing past the end of the bytes.
class Reader {
public:
    // Keeps only a view, so the bytes must outlive the Reader.
    explicit Reader(QByteArrayView bytes) : bytes_(bytes) {}

    qsizetype size() const { return bytes_.size(); }

    // Subtracts from the size rather than adding `at + count`, which could overflow for an offset
    // taken from the file. With 10 bytes, 4 at offset 8 fail because 8 > 6; a count above the size
    // makes the right side negative, which no accepted offset reaches.
    bool has(qsizetype at, qsizetype count) const { return at >= 0 && count >= 0 && at <= bytes_.size() - count; }

    bool startsWith(qsizetype at, std::string_view text) const
    {
        const auto count = static_cast<qsizetype>(text.size());
        return has(at, count) && bytes_.sliced(at, count) == QByteArrayView(text.data(), count);
    }

    std::optional<int> byte(qsizetype at) const
    {
        if (!has(at, 1))
            return std::nullopt;
        // Through uchar, so that a byte such as 0xFF reads as 255 and not as -1 where char is
        // signed; the marker comparisons rely on it.
        return static_cast<uchar>(bytes_[at]);
    }

    // An unsigned number of `count` bytes (at most 8).
    std::optional<quint64> number(qsizetype at, int count, bool littleEndian) const
    {
        if (!has(at, count))
            return std::nullopt;
        quint64 value = 0;
        for (int i = 0; i < count; ++i) {
            // The most significant byte is taken first in either order, so little-endian runs from
            // the last byte back: 40 01 gives 0x01, then 0x0140 = 320.
            const auto b = static_cast<quint64>(static_cast<uchar>(bytes_[at + (littleEndian ? count - 1 - i : i)]));
            value = (value << 8) | b;
        }
        return value;
    }
    std::optional<quint64> be(qsizetype at, int count) const { return number(at, count, false); }
    std::optional<quint64> le(qsizetype at, int count) const { return number(at, count, true); }

private:
    QByteArrayView bytes_;
};

std::optional<cv::Size> sizeOf(std::optional<quint64> width, std::optional<quint64> height)
{
    // The INT_MAX bound comes before the narrowing below, because cv::Size holds ints and a larger
    // value would change there.
    if (!width || !height || *width == 0 || *height == 0 || *width > INT_MAX || *height > INT_MAX)
        return std::nullopt;
    return cv::Size(static_cast<int>(*width), static_cast<int>(*height));
}

// A 32-bit field that the decoder reads as a signed int.
std::optional<qint64> signed32(std::optional<quint64> value)
{
    if (!value)
        return std::nullopt;
    // Reinterprets the low 32 bits as signed, then widens: 0xFFFFFF38 becomes -200. In 64 bits
    // even the lowest 32-bit value can be negated without overflow.
    return static_cast<qint64>(static_cast<qint32>(static_cast<quint32>(*value)));
}

// The chunk type sits at 12, behind the 8-byte signature and the 4-byte chunk length; the chunk's
// data starts at 16 with width, then height.
std::optional<cv::Size> pngSize(const Reader& r)
{
    // IHDR is always the first chunk.
    if (!r.startsWith(12, "IHDR"))
        return std::nullopt;
    return sizeOf(r.be(16, 4), r.be(20, 4));
}

std::optional<cv::Size> jpegSize(const Reader& r)
{
    // Markers up to the first frame header, as the decoder reads them: stray
    // bytes and 0xFF fill bytes before a marker are skipped.
    qsizetype at = 2;
    // Each turn finds one marker, then returns, goes on behind it, or jumps over its segment.
    for (;;) {
        while (at < r.size() && r.byte(at) != 0xFF)
            ++at;
        while (at < r.size() && r.byte(at) == 0xFF)
            ++at;
        // Leaves `at` on the segment's length field. At the end of the bytes the marker is empty,
        // which ends the loop.
        const std::optional<int> marker = r.byte(at++);
        if (!marker)
            return std::nullopt;
        if (*marker == 0x00 || *marker == 0x01 || (*marker >= 0xD0 && *marker <= 0xD7))
            continue;  // a stuffed byte or a marker without a segment
        if (*marker == 0xD8 || *marker == 0xD9 || *marker == 0xDA)
            return std::nullopt;  // a second start, or the end or a scan before any frame
        const std::optional<quint64> length = r.be(at, 2);
        // The length counts its own two bytes, so less than 2 is malformed.
        if (!length || *length < 2)
            return std::nullopt;
        // C4, C8 and CC lie in the frame range but are not frame headers: Huffman tables, a
        // reserved code and arithmetic coding conditioning.
        const bool frame = *marker >= 0xC0 && *marker <= 0xCF && *marker != 0xC4 && *marker != 0xC8 && *marker != 0xCC;
        if (frame)  // length, precision, height, width
            return sizeOf(r.be(at + 5, 2), r.be(at + 3, 2));
        // `at` is still on the length field, so adding the length lands just behind the segment:
        // from 4 with length 16 to 20.
        at += static_cast<qsizetype>(*length);
    }
}

std::optional<cv::Size> bmpSize(const Reader& r)
{
    // The info header follows the 14-byte file header and starts with its own size, which tells
    // the 16-bit layout from the 32-bit one.
    const std::optional<quint64> headerSize = r.le(14, 4);
    if (!headerSize)
        return std::nullopt;
    if (*headerSize == 12)  // OS/2 1.x: 16-bit sizes
        return sizeOf(r.le(18, 2), r.le(20, 2));
    if (*headerSize < 36)
        return std::nullopt;
    const std::optional<qint64> width = signed32(r.le(18, 4));
    // The lowest value, -2^31, negates to 2^31 below, which sizeOf refuses as above INT_MAX.
    std::optional<qint64> height = signed32(r.le(22, 4));
    if (!width || !height || *width <= 0)
        return std::nullopt;
    // A negative height is a top-down bitmap of that many rows.
    return sizeOf(static_cast<quint64>(*width), static_cast<quint64>(*height < 0 ? -*height : *height));
}

std::optional<cv::Size> tiffSize(const Reader& r, bool little)
{
    const std::optional<quint64> version = r.number(2, 2, little);
    if (!version || (*version != 42 && *version != 43))
        return std::nullopt;
    const bool big = *version == 43;
    // The first directory: the page the decoder reads.
    const std::optional<quint64> directory = big ? r.number(8, 8, little) : r.number(4, 4, little);
    // BigTIFF states its offset size, 8, and a zero field before the directory offset. A field cut
    // short is empty, compares unequal and is refused too.
    if (big && (r.number(4, 2, little) != 8u || r.number(6, 2, little) != 0u))
        return std::nullopt;
    // Compared while still unsigned: a huge 64-bit offset could turn negative in the cast below.
    if (!directory || *directory > static_cast<quint64>(r.size()))
        return std::nullopt;
    const auto start = static_cast<qsizetype>(*directory);
    const int countBytes = big ? 8 : 2;
    // An entry is tag 2, type 2, count 4 and value 4 bytes; BigTIFF widens the last two to 8 each,
    // which also moves the value from 8 to 12.
    const qsizetype entryBytes = big ? 20 : 12;
    const qsizetype valueOffset = big ? 12 : 8;
    const std::optional<quint64> count = r.number(start, countBytes, little);
    if (!count)
        return std::nullopt;
    std::optional<quint64> width;
    std::optional<quint64> height;
    // The count comes from the file and may be far too large; the bounds check on each entry ends
    // the walk at the end of the bytes.
    for (quint64 i = 0; i < *count && !(width && height); ++i) {
        const qsizetype entry = start + countBytes + static_cast<qsizetype>(i) * entryBytes;
        if (!r.has(entry, entryBytes))
            return std::nullopt;
        // Cannot be empty, since the whole entry was just found to be inside the bytes; the same
        // holds for the type below.
        const std::optional<quint64> tag = r.number(entry, 2, little);
        if (*tag != 256 && *tag != 257)  // ImageWidth, ImageLength
            continue;
        std::optional<quint64> value;
        switch (*r.number(entry + 2, 2, little)) {
        case 3:  // SHORT
            // Read at its own width because a short value is stored at the front of the field: in
            // a big-endian file, 320 read as four bytes would come out as 320 * 65536.
            value = r.number(entry + valueOffset, 2, little);
            break;
        case 4:  // LONG
            value = r.number(entry + valueOffset, 4, little);
            break;
        case 16:  // LONG8
            // In a classic TIFF this type leaves the value empty, and the file is refused below
            // like one with any other type.
            if (big)
                value = r.number(entry + valueOffset, 8, little);
            break;
        }
        if (!value)
            return std::nullopt;
        (*tag == 256 ? width : height) = value;
    }
    return sizeOf(width, height);
}

std::optional<cv::Size> webpSize(const Reader& r)
{
    if (r.startsWith(12, "VP8 ")) {  // lossy: the key frame's header
        // The chunk's data starts at 20; a 3-byte frame tag comes before this start code.
        if (!r.startsWith(23, "\x9d\x01\x2a"sv))
            return std::nullopt;
        const std::optional<quint64> width = r.le(26, 2);
        const std::optional<quint64> height = r.le(28, 2);
        if (!width || !height)
            return std::nullopt;
        // The low 14 bits are the size, the top two a scaling hint: 0x4140 gives 0x0140 = 320.
        return sizeOf(*width & 0x3FFF, *height & 0x3FFF);
    }
    if (r.startsWith(12, "VP8L")) {  // lossless: 14 bits each, minus one
        const std::optional<quint64> bits = r.le(21, 4);
        if (r.byte(20) != 0x2F || !bits)
            return std::nullopt;
        // Width is in the low 14 bits, height in the next 14; a 320x240 picture stores 319 and
        // 239.
        return sizeOf((*bits & 0x3FFF) + 1, ((*bits >> 14) & 0x3FFF) + 1);
    }
    if (r.startsWith(12, "VP8X")) {  // extended: the canvas, 24 bits each, minus one
        const std::optional<quint64> width = r.le(24, 3);
        const std::optional<quint64> height = r.le(27, 3);
        if (!width || !height)
            return std::nullopt;
        return sizeOf(*width + 1, *height + 1);
    }
    return std::nullopt;
}

// The SIZ segment that follows the start of a JPEG 2000 code stream at `at`:
// the image area is the reference grid less its offset.
std::optional<cv::Size> codestreamSize(const Reader& r, qsizetype at)
{
    if (!r.startsWith(at, "\xff\x4f\xff\x51"sv))
        return std::nullopt;
    // The two markers, the segment length and the capabilities take 8 bytes before the grid size.
    const std::optional<quint64> gridWidth = r.be(at + 8, 4);
    const std::optional<quint64> gridHeight = r.be(at + 12, 4);
    const std::optional<quint64> left = r.be(at + 16, 4);
    const std::optional<quint64> top = r.be(at + 20, 4);
    // An offset at or beyond the grid would make the unsigned subtraction below give zero or wrap
    // to a huge number.
    if (!gridWidth || !gridHeight || !left || !top || *left >= *gridWidth || *top >= *gridHeight)
        return std::nullopt;
    return sizeOf(*gridWidth - *left, *gridHeight - *top);
}

std::optional<cv::Size> jp2Size(const Reader& r)
{
    // The code stream box holds the size the decoder goes by.
    qsizetype at = 0;
    // Walks the boxes, each starting with a 4-byte length and a 4-byte type. Length 1 means that
    // an 8-byte length follows the type, 0 that the box runs to the end.
    while (r.has(at, 8)) {
        quint64 length = *r.be(at, 4);
        qsizetype header = 8;
        if (length == 1) {
            const std::optional<quint64> extended = r.be(at + 8, 8);
            if (!extended)
                return std::nullopt;
            length = *extended;
            header = 16;
        } else if (length == 0) {
            length = static_cast<quint64>(r.size() - at);
        }
        // Tested before the length check, so a code stream box that reaches past the given bytes,
        // as in the head of a large file, still yields its size.
        if (r.startsWith(at + 4, "jp2c"))
            return codestreamSize(r, at + header);
        // A length of at least the header guarantees progress; the upper bound keeps `at` within
        // the bytes.
        if (length < static_cast<quint64>(header) || length > static_cast<quint64>(r.size() - at))
            return std::nullopt;
        at += static_cast<qsizetype>(length);
    }
    return std::nullopt;
}

// The text headers of the NetPBM family: tokens between white space, and
// '#' comments up to the end of the line.
class TextHeader {
public:
    // Holds a reference, so the Reader must outlive this object. Each token() or number() call
    // moves on from where the last one stopped.
    TextHeader(const Reader& r, qsizetype at) : r_(r), at_(at) {}

    std::optional<QByteArray> token()
    {
        for (;;) {
            const std::optional<int> c = r_.byte(at_);
            if (!c)
                return std::nullopt;
            if (*c == '#') {
                // Stops on the line end itself, which the next turn skips as white space.
                while (r_.byte(at_) && r_.byte(at_) != '\n' && r_.byte(at_) != '\r')
                    ++at_;
            } else if (isSpace(*c)) {
                ++at_;
            } else {
                break;
            }
        }
        QByteArray text;
        for (std::optional<int> c; (c = r_.byte(at_)) && !isSpace(*c) && *c != '#'; ++at_)
            text += static_cast<char>(*c);
        if (!r_.byte(at_))
            return std::nullopt;  // cut short: the token may go on
        return text;
    }

    std::optional<quint64> number()
    {
        const std::optional<QByteArray> text = token();
        // Ten digits at most, so the sum below cannot overflow 64 bits; sizeOf then refuses what
        // an int cannot hold.
        if (!text || text->isEmpty() || text->size() > 10)
            return std::nullopt;
        quint64 value = 0;
        for (const char c : *text) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + static_cast<quint64>(c - '0');
        }
        return value;
    }

    static bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

private:
    const Reader& r_;
    qsizetype at_;
};

std::optional<cv::Size> pnmSize(const Reader& r)
{
    TextHeader header(r, 2);
    // Read in a statement of its own because both calls advance the same position, and the order
    // in which a call's arguments are evaluated is not fixed.
    const std::optional<quint64> width = header.number();
    return sizeOf(width, header.number());
}

std::optional<cv::Size> pamSize(const Reader& r)
{
    TextHeader header(r, 2);
    std::optional<quint64> width;
    std::optional<quint64> height;
    // Fields other than these are passed over token by token, their values included. A token is
    // never empty here, so the loop advances until ENDHDR or the end of the bytes.
    for (;;) {
        const std::optional<QByteArray> field = header.token();
        if (!field)
            return std::nullopt;
        // If either field was absent or not a number, sizeOf gives nothing.
        if (*field == "ENDHDR")
            return sizeOf(width, height);
        if (*field == "WIDTH")
            width = header.number();
        else if (*field == "HEIGHT")
            height = header.number();
    }
}

std::optional<cv::Size> hdrSize(QByteArrayView bytes)
{
    // After the header lines and a blank line: "-Y height +X width", the
    // only orientation the decoder reads.
    const qsizetype blank = bytes.indexOf(QByteArrayView("\n\n"));
    if (blank < 0)
        return std::nullopt;
    const qsizetype start = blank + 2;
    const qsizetype end = bytes.indexOf('\n', start);
    if (end < 0)
        return std::nullopt;
    // simplified() reduces runs of white space to single blanks, so the split gives exactly four
    // fields for "-Y 240 +X 320": height 240 first, then width 320.
    const QList<QByteArray> fields = bytes.sliced(start, end - start).toByteArray().simplified().split(' ');
    if (fields.size() != 4 || fields[0] != "-Y" || fields[2] != "+X")
        return std::nullopt;
    bool widthOk = false;
    bool heightOk = false;
    const quint64 height = fields[1].toULongLong(&heightOk);
    const quint64 width = fields[3].toULongLong(&widthOk);
    if (!widthOk || !heightOk)
        return std::nullopt;
    return sizeOf(width, height);
}

}  // namespace

bool image_size_allowed(cv::Size size)
{
    // Widened before multiplying: 100000 x 100000 does not fit an int. 10000 x 10000 is exactly
    // the limit and passes.
    return size.width > 0 && size.height > 0
           && static_cast<qint64>(size.width) * static_cast<qint64>(size.height) <= MAX_IMAGE_PIXELS;
}

std::optional<cv::Size> declared_image_size(QByteArrayView bytes)
{
    const Reader r(bytes);
    // The signatures by which OpenCV picks a decoder.
    if (r.startsWith(0, "\x89PNG\r\n\x1a\n"sv))
        return pngSize(r);
    if (r.startsWith(0, "\xff\xd8\xff"sv))
        return jpegSize(r);
    if (r.startsWith(0, "BM"))
        return bmpSize(r);
    if (r.startsWith(0, "II"))
        return tiffSize(r, true);
    if (r.startsWith(0, "MM"))
        return tiffSize(r, false);
    if (r.startsWith(0, "RIFF") && r.startsWith(8, "WEBP"))
        return webpSize(r);
    // The sv suffix keeps the leading zero bytes. As a plain C string this would have length 0 and
    // match any input.
    if (r.startsWith(0, "\x00\x00\x00\x0cjP  \r\n\x87\n"sv))
        return jp2Size(r);
    if (r.startsWith(0, "\xff\x4f\xff\x51"sv))
        return codestreamSize(r, 0);
    // The fields are read unsigned, so a negative size appears above INT_MAX and sizeOf refuses
    // it.
    if (r.startsWith(0, "\x59\xa6\x6a\x95"sv))  // Sun raster, 32-bit signed sizes
        return sizeOf(r.be(4, 4), r.be(8, 4));
    if (r.startsWith(0, "#?RGBE") || r.startsWith(0, "#?RADIANCE"))
        return hdrSize(bytes);
    const std::optional<int> kind = r.byte(1);
    // "P" and a digit alone are a weak signature, so white space must follow as well.
    const bool spaceFollows = r.byte(2) && TextHeader::isSpace(*r.byte(2));
    if (r.byte(0) == 'P' && kind && spaceFollows) {
        if (*kind >= '1' && *kind <= '6')  // PBM, PGM, PPM
            return pnmSize(r);
        if (*kind == 'F' || *kind == 'f')  // PFM
            return pnmSize(r);
        if (*kind == '7')  // PAM
            return pamSize(r);
    }
    return std::nullopt;
}

std::optional<cv::Size> image_file_declared_size(const QString& path)
{
    const FileRead head = read_regular_file_head(path, IMAGE_HEADER_PEEK_BYTES);
    if (head.status != FileReadStatus::Read)
        return std::nullopt;
    // Nothing here does not prove the file unreadable: read_image_file runs the same parser over
    // the whole file and may find a header that lies further on.
    return declared_image_size(head.bytes);
}
