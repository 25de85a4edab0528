/*
 * Builds JSON text out of finished pieces. The value functions each return an encoded fragment,
 * array() and Object::text() join fragments without looking into them, and printLine() writes the
 * result to standard output. A caller must therefore pass only text made by these functions, since
 * a raw string would break the line. Escaping happens in string() alone, which also encodes the
 * keys. Error messages go to standard error as plain text instead.
 */
#include "json_output.h"

#include "file_io.h"
#include "similarity_text.h"

#include <cmath>
#include <cstdio>

namespace json {

QByteArray number(double value)
{
    if (std::isnan(value)) {
        return QByteArrayLiteral("NaN");
    }
    if (std::isinf(value)) {
        return value < 0 ? QByteArrayLiteral("-Infinity") : QByteArrayLiteral("Infinity");
    }
    // Shortest round-trip digits; whole numbers keep ".0" so that they read
    // back as floating point numbers.
    return shortest_double_text(value).toLatin1();
}

QByteArray integer(qint64 value)
{
    return QByteArray::number(value);
}

QByteArray string(const QString& value)
{
    // Bytes of a file name that are not UTF-8 show as replacement characters.
    const QByteArray utf8 = display_text(value).toUtf8();
    QByteArray out;
    // Room for the text and its two quotes. Escapes can need more, and the array then grows by
    // itself.
    out.reserve(utf8.size() + 2);
    out += '"';
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            // char may be signed, and then the bytes of a UTF-8 letter are negative and would
            // count as below 0x20; the cast keeps them out of this branch.
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;  // UTF-8 bytes pass unchanged
            }
        }
    }
    out += '"';
    return out;
}

QByteArray boolean(bool value)
{
    return value ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
}

QByteArray null()
{
    return QByteArrayLiteral("null");
}

QByteArray optionalNumber(const std::optional<double>& value)
{
    return value ? number(*value) : null();
}

QByteArray array(const std::vector<QByteArray>& elements)
{
    QByteArray out = "[";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += elements[i];
    }
    out += ']';
    return out;
}

Object& Object::add(const char* key, const QByteArray& jsonValue)
{
    // The key is encoded here, once. Keys are not compared, so adding the same one twice would
    // print it twice.
    members_.emplace_back(string(QString::fromUtf8(key)), jsonValue);
    return *this;
}

QByteArray Object::text() const
{
    QByteArray out = "{";
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += members_[i].first;
        out += ": ";
        out += members_[i].second;
    }
    out += '}';
    return out;
}

void printLine(const Object& object)
{
    const QByteArray line = object.text() + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fflush(stdout);
}

void printError(const QString& message)
{
    const QByteArray line = "vantrel-tool: " + display_text(message).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
}

}  // namespace json
