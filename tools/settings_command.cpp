// vantrel-tool settings show FILE: what the window would read from a settings
// file. vantrel-tool settings write FILE: a settings file from JSON values, for
// inspecting and repairing settings files.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>
#include <cmath>
#include <cstdio>
#include <limits>

#include "file_io.h"
#include "json_output.h"
#include "settings_format.h"
#include "tool_commands.h"

namespace {

// Turns a settings file into JSON and JSON into a settings file. `show` reads the file and prints
// one line with the outcome and, where there are any, the values by name; `write` takes the same
// shape from standard input, so the output of one can be edited and given to the other. The index
// from 0 to SETTINGS_COUNT - 1 ties a setting's name, kind and value together in both directions.
// `write` touches the target file only after each check on the input has passed.
const char* const usage = "usage: vantrel-tool settings show FILE | vantrel-tool settings write FILE";


// Has no default label, so a compiler can warn when an outcome is added without a name here;
// Invalid leaves the switch for the return at the end.
const char* outcomeName(SettingsOutcome outcome)
{
    switch (outcome) {
    case SettingsOutcome::Settings:
        return "settings";
    case SettingsOutcome::OlderForm:
        return "older form";
    case SettingsOutcome::OldVersion:
        return "old version";
    case SettingsOutcome::Invalid:
        break;
    }
    return "invalid";
}

// Once text and double are ruled out, std::get throws for anything but qint64, so a further
// alternative in SettingValue needs its own branch before the last line.
QByteArray jsonValue(const SettingValue& value)
{
    if (const auto* text = std::get_if<QString>(&value))
        return json::string(*text);
    if (const auto* real = std::get_if<double>(&value))
        return json::number(*real);
    return json::integer(std::get<qint64>(value));
}

// An invalid file still gives exit status 0: the verdict is in "outcome", and 2 means that the
// file could not be read at all.
int show(const QString& path)
{
    // Only a regular file is a settings file; a FIFO is not waited on.
    const FileRead file = read_regular_file(path, MAX_SETTINGS_FILE_SIZE);
    if (file.status == FileReadStatus::Failed) {
        json::printError(QStringLiteral("cannot read %1: %2").arg(display_text(path), file.error));
        return 2;
    }
    // A file over the size limit is not parsed; it is reported with the outcome of a
    // default-constructed result.
    const SettingsReadResult result =
        file.status == FileReadStatus::TooLarge ? SettingsReadResult{} : read_settings(file.bytes);

    json::Object line;
    line.add("outcome", json::string(QString::fromLatin1(outcomeName(result.outcome))));
    // The loop indexes up to SETTINGS_COUNT - 1 with no check of its own, so it relies on these
    // two outcomes carrying the full list.
    if (result.outcome == SettingsOutcome::Settings || result.outcome == SettingsOutcome::OlderForm) {
        json::Object values;
        for (int i = 0; i < SETTINGS_COUNT; ++i)
            values.add(settings_name(i), jsonValue(result.settings[static_cast<std::size_t>(i)]));
        line.add("values", values.text());
    }
    json::printLine(line);
    return 0;
}

// Lets settingFromJson() set the message and return nothing in one statement.
std::optional<SettingValue> fail(QString& error, const QString& message)
{
    error = message;
    return std::nullopt;
}

// The JSON value as the setting at `index`; nothing, with `error` set, when
// it is not of the setting's kind.
std::optional<SettingValue> settingFromJson(int index, const QJsonValue& value, QString& error)
{
    const QString name = QString::fromLatin1(settings_name(index));
    switch (settings_kind(index)) {
    case SettingKind::Text:
        if (!value.isString())
            return fail(error, QStringLiteral("%1 must be a string").arg(name));
        return SettingValue{value.toString()};
    case SettingKind::Float:
        // isDouble() holds for whole JSON numbers too, so 60 is taken as 60.0, while the string
        // "60" is refused.
        if (!value.isDouble() || !std::isfinite(value.toDouble()))
            return fail(error, QStringLiteral("%1 must be a finite number").arg(name));
        return SettingValue{value.toDouble()};
    case SettingKind::Integer: {
        // JSON has one kind of number: 60 and 60.0 are the same whole number.
        constexpr qint64 low = std::numeric_limits<qint32>::min();
        constexpr qint64 high = std::numeric_limits<qint32>::max();
        std::optional<qint64> integer;
        if (value.isDouble()) {
            // A number Qt holds as an integer comes out as LongLong and is read without passing
            // through a double; other numbers take the branch below.
            const QVariant v = value.toVariant();
            if (v.typeId() == QMetaType::LongLong) {
                integer = v.toLongLong();
            } else {
                const double d = value.toDouble();
                // The range is tested before the cast, because casting a double that qint64 cannot
                // hold is undefined. 60.5 fails the trunc() test and 1e300 the range test; both
                // leave `integer` empty.
                if (std::isfinite(d) && d == std::trunc(d) && d >= static_cast<double>(low) && d <= static_cast<double>(high))
                    integer = static_cast<qint64>(d);
            }
        }
        // The LongLong branch has not checked the range yet: 3000000000 is stopped here, being
        // above 2147483647.
        if (!integer || *integer < low || *integer > high)
            return fail(error, QStringLiteral("%1 must be a whole number from %2 to %3").arg(name).arg(low).arg(high));
        // This one setting has a narrower range than its kind, so it is checked after the general
        // one.
        if (index == COMPARISON_INDEX && (*integer < 0 || *integer > 2))
            return fail(error, QStringLiteral("%1 must be 0, 1 or 2").arg(name));
        return SettingValue{*integer};
    }
    }
    return std::nullopt;
}

// Checks run from the outside in: JSON syntax, top-level members, setting names, then each value.
// The first problem ends the command with its message and status 2; status 1 is kept for a failed
// write.
int write(const QString& path)
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly)) {
        json::printError(QStringLiteral("cannot read standard input"));
        return 2;
    }
    QJsonParseError parseError;
    // readAll() returns at the end of the input, so at a terminal the command waits until the
    // input is closed.
    const QJsonDocument document = QJsonDocument::fromJson(in.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        json::printError(QStringLiteral("standard input is not JSON: %1 at offset %2")
                             .arg(parseError.errorString())
                             .arg(parseError.offset));
        return 2;
    }
    if (!document.isObject()) {
        json::printError(QStringLiteral("standard input must be a JSON object {\"values\": {...}}"));
        return 2;
    }
    const QJsonObject top = document.object();
    for (auto it = top.begin(); it != top.end(); ++it) {
        // "outcome" is allowed so that the output of `settings show` can be fed back.
        if (it.key() != QStringLiteral("values") && it.key() != QStringLiteral("outcome")) {
            json::printError(QStringLiteral("unknown member \"%1\"; expected {\"values\": {...}}").arg(it.key()));
            return 2;
        }
    }
    // value() gives an undefined value for a missing member, so a missing "values" and one of the
    // wrong type both end here.
    if (!top.value(QStringLiteral("values")).isObject()) {
        json::printError(QStringLiteral("\"values\" must be an object holding the %1 settings").arg(SETTINGS_COUNT));
        return 2;
    }
    const QJsonObject values = top.value(QStringLiteral("values")).toObject();

    // Unknown names are looked for before missing ones, so a misspelt setting is reported by its
    // misspelling and not as the absence of the right name.
    for (auto it = values.begin(); it != values.end(); ++it) {
        bool known = false;
        for (int i = 0; i < SETTINGS_COUNT; ++i)
            known = known || it.key() == QLatin1String(settings_name(i));
        if (!known) {
            json::printError(QStringLiteral("unknown setting \"%1\"").arg(it.key()));
            return 2;
        }
    }

    // Filled in index order, because a setting is known in the list by its position alone; show()
    // reads it back by the same index.
    SettingsList settings;
    for (int i = 0; i < SETTINGS_COUNT; ++i) {
        const QString name = QString::fromLatin1(settings_name(i));
        // No default is filled in: a partial object is refused, even if the file at `path` already
        // holds the other settings.
        if (!values.contains(name)) {
            json::printError(QStringLiteral("missing setting \"%1\"").arg(name));
            return 2;
        }
        QString error;
        const std::optional<SettingValue> setting = settingFromJson(i, values.value(name), error);
        if (!setting) {
            json::printError(error);
            return 2;
        }
        settings.push_back(*setting);
    }

    // What Vantrel would refuse to read is not written.
    if (const auto refusal = settings_write_refusal(settings)) {
        json::printError(*refusal);
        return 2;
    }
    // Replaced in one step: a failed write leaves the old file as it was.
    if (const auto failure = write_file_atomically(path, write_settings(settings))) {
        json::printError(QStringLiteral("cannot write %1: %2").arg(display_text(path), *failure));
        return 1;
    }
    return 0;
}

}  // namespace

int settingsCommand(const QStringList& args)
{
    if (args.size() == 2 && args[0] == QStringLiteral("show"))
        return show(args[1]);
    if (args.size() == 2 && args[0] == QStringLiteral("write"))
        return write(args[1]);
    json::printError(QString::fromLatin1(usage));
    return 2;
}
