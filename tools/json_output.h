// Writing JSON lines the way Python's json module reads them: non-finite
// numbers as Infinity, -Infinity and NaN, and every double in the shortest
// form that reads back as the same value.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

namespace json {

QByteArray number(double value);
QByteArray integer(qint64 value);
QByteArray string(const QString& value);  // quoted and escaped, UTF-8, as display_text() shows it
QByteArray boolean(bool value);
QByteArray null();
QByteArray optionalNumber(const std::optional<double>& value);  // number or null
QByteArray array(const std::vector<QByteArray>& elements);

// One JSON object with keys in insertion order.
class Object {
public:
    Object& add(const char* key, const QByteArray& jsonValue);
    QByteArray text() const;

private:
    std::vector<std::pair<QByteArray, QByteArray>> members_;
};

// Writes the object and a newline to standard output.
void printLine(const Object& object);

// Writes "vantrel-tool: <message>" and a newline to standard error.
void printError(const QString& message);

}  // namespace json
