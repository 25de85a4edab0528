// The names as text, the same on every system; the system calls are in
// file_io_posix.cpp and file_io_win32.cpp.
#include "file_io.h"
#include "file_io_backend.h"

#include <algorithm>
#include <utility>

namespace {

// These code units are low surrogates, which valid UTF-8 never yields unpaired, so an escape
// cannot be mistaken for a real character.
constexpr char16_t ESCAPE_BASE = 0xDC00;  // escaped byte b is U+DC00 + b, b >= 0x80

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at `p` (at most `left` bytes), 0 when
// there is none: no overlong forms, no surrogates, nothing beyond U+10FFFF.
int validSequenceLength(const unsigned char* p, qsizetype left)
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    int length = 0;
    unsigned char low = 0x80;  // bounds of the second byte
    unsigned char high = 0xBF;
    // C0 and C1 could only begin overlong forms, so they fall through to the 0 below.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        // After E0 a second byte below A0 would be overlong; after ED one above 9F would be a
        // surrogate, as ED A0 80 is U+D800.
        if (c == 0xE0)
            low = 0xA0;
        if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        // Likewise F0 needs at least 90 to avoid an overlong form, and F4 at most 8F to stay
        // within U+10FFFF.
        if (c == 0xF0)
            low = 0x90;
        if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // The length is tested first, so a sequence cut off at the end is never read past its last
    // byte.
    if (left < length || p[1] < low || p[1] > high)
        return 0;
    for (int i = 2; i < length; ++i)
        if (!isContinuation(p[i]))
            return 0;
    return length;
}

bool isEscapedByte(const QString& text, qsizetype i)
{
    const char16_t u = text.at(i).unicode();
    if (u < ESCAPE_BASE + 0x80 || u > ESCAPE_BASE + 0xFF)
        return false;
    // After a high surrogate this unit is the second half of a real character, not an escape.
    return i == 0 || !QChar::isHighSurrogate(text.at(i - 1).unicode());
}

// The length of the part of a path (with '/' as separator) that names a root
// folder: "/" on Linux; on Windows also "C:/", "C:", "//server/share/",
// "//?/C:/", "//?/UNC/server/share/".
qsizetype rootLength(const QString& path)
{
#ifdef _WIN32
    // Up to and including the separator after the share's name.
    const auto shareRoot = [&path](qsizetype from) {
        // For "//server/share/x" and from 2 the separators are at 8 and 14, so the root is 15
        // long. Without both separators the whole path is the root.
        const qsizetype server = path.indexOf(QLatin1Char('/'), from);
        const qsizetype share = server < 0 ? -1 : path.indexOf(QLatin1Char('/'), server + 1);
        return share < 0 ? path.size() : share + 1;
    };
    qsizetype start = 0;
    if (path.startsWith(QLatin1String("//?/")) || path.startsWith(QLatin1String("//./"))) {
        start = 4;
        if (QStringView(path).mid(4, 4).compare(QLatin1String("UNC/"), Qt::CaseInsensitive) == 0)
            return shareRoot(8);
    } else if (path.startsWith(QLatin1String("//"))) {
        return shareRoot(2);
    }
    const auto isDriveLetter = [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    };
    // "C:/x" gives 3 and "C:x" gives 2; behind a "//?/" prefix, where start is 4, "C:/" gives 7.
    if (path.size() >= start + 2 && isDriveLetter(path.at(start)) && path.at(start + 1) == QLatin1Char(':'))
        return path.size() > start + 2 && path.at(start + 2) == QLatin1Char('/') ? start + 3 : start + 2;
    if (start > 0) {
        // A device or a volume ("//./COM1", "//?/Volume{...}/").
        const qsizetype slash = path.indexOf(QLatin1Char('/'), start);
        return slash < 0 ? path.size() : slash + 1;
    }
#endif
    return path.startsWith(QLatin1Char('/')) ? 1 : 0;
}

}  // namespace

// Decodes one valid sequence at a time and escapes each byte that begins none: 61 FF 62 becomes
// "a", U+DCFF, "b". Only one byte is skipped after a failure, so a valid sequence right behind it
// is still found.
QString entry_name_from_bytes(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size;) {
        const int length = validSequenceLength(p + i, size - i);
        if (length == 0) {
            text.append(QChar(static_cast<char16_t>(ESCAPE_BASE + p[i])));
            ++i;
        } else {
            text.append(QString::fromUtf8(reinterpret_cast<const char*>(p + i), length));
            i += length;
        }
    }
    return text;
}

// Turns escapes back into their single bytes and encodes the rest as UTF-8, so a name that is not
// valid UTF-8 still reaches the file it came from.
QByteArray path_to_bytes(const QString& path)
{
    QByteArray bytes;
    bytes.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t u = path.at(i).unicode();
        if (isEscapedByte(path, i)) {
            bytes.append(static_cast<char>(u - ESCAPE_BASE));
        } else if (QChar::isHighSurrogate(u) && i + 1 < path.size() && QChar::isLowSurrogate(path.at(i + 1).unicode())) {
            // Both halves must be encoded together; either one alone would become U+FFFD.
            bytes.append(QStringView(path).mid(i, 2).toUtf8());
            ++i;
        } else {
            // Any other unpaired surrogate becomes U+FFFD here.
            bytes.append(QStringView(path).mid(i, 1).toUtf8());
        }
    }
    return bytes;
}

// For showing only: once an escape is replaced, path_to_bytes can no longer recover its byte. The
// length in code units stays the same.
QString display_text(const QString& text)
{
    QString shown = text;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const char16_t u = shown.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < shown.size() && QChar::isLowSurrogate(shown.at(i + 1).unicode()))
            ++i;
        else if (QChar::isSurrogate(u))
            shown[i] = QChar::ReplacementCharacter;
    }
    return shown;
}

// "/a/b/" gives "/a" and "b", "/a" gives "/" and "a", a bare "a" gives "." and "a", and "/" gives
// "/" with an empty name.
std::pair<QString, QString> folder_and_name(const QString& path)
{
    QString trimmed = path;
#ifdef _WIN32
    trimmed.replace(QLatin1Char('\\'), QLatin1Char('/'));
#endif
    const qsizetype root = rootLength(trimmed);
    // Trailing separators go, but never the root's own, or "/" would end up empty.
    while (trimmed.size() > std::max<qsizetype>(root, 1) && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    // Within the root: the root is the folder ("." when there is none).
    const bool inRoot = slash < root;
    QString folder = !inRoot ? trimmed.left(slash) : root > 0 ? trimmed.left(root) : QStringLiteral(".");
    QString name = trimmed.mid(inRoot ? root : slash + 1);
    // These name a folder relative to another, not an entry in it, so the caller gets an empty
    // name.
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        name.clear();
    return {std::move(folder), std::move(name)};
}

FileRead read_open_regular_file(qint64 size, qint64 maxBytes, bool headOnly, const ReadSome& readSome)
{
    FileRead result;
    // A size already over the limit is refused before any read; with headOnly the first maxBytes
    // are wanted anyway.
    if (size > maxBytes && !headOnly) {
        result.status = FileReadStatus::TooLarge;
        return result;
    }
    QByteArray bytes;
    // The extra byte leaves room for the read that reports the end, so a file of the stated size
    // needs no second buffer. It also lets a file that has grown past maxBytes show itself.
    bytes.resize(static_cast<qsizetype>(std::min<qint64>(size, maxBytes) + 1));
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > maxBytes)
                break;
            // Grows only when the file is longer than its stated size: with size 4 and maxBytes 12
            // the buffer goes 5, 10, 13. At 13 filled bytes the limit is passed and the loop ends.
            bytes.resize(static_cast<qsizetype>(std::min<qint64>(2 * static_cast<qint64>(filled), maxBytes + 1)));
        }
        const std::optional<qint64> got = readSome(bytes.data() + filled, bytes.size() - filled, result.error);
        if (!got) {
            result.status = FileReadStatus::Failed;
            return result;
        }
        if (*got == 0)
            break;
        // A read may return less than was asked for; the loop goes on until one returns 0.
        filled += static_cast<qsizetype>(*got);
    }
    // Catches a file whose stated size was within the limit but whose content was not. With
    // headOnly the surplus byte is cut off below instead.
    if (filled > maxBytes && !headOnly) {
        result.status = FileReadStatus::TooLarge;
        return result;
    }
    bytes.truncate(static_cast<qsizetype>(std::min<qint64>(filled, maxBytes)));
    result.status = FileReadStatus::Read;
    result.bytes = std::move(bytes);
    return result;
}
