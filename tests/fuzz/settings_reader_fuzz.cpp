// libFuzzer target for the settings file reader: any bytes give one of the
// four outcomes without a crash or a sanitizer report, and a list the reader
// accepts is written back and read again unchanged.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "settings_format.h"

namespace {

bool sameEntries(const SettingsList& a, const SettingsList& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].index() != b[i].index() || !(a[i] == b[i]))
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const SettingsReadResult result = read_settings(bytes);

    switch (result.outcome) {
    case SettingsOutcome::Settings:
    case SettingsOutcome::OlderForm: {
        if (result.settings.size() != SETTINGS_COUNT)
            std::abort();
        const SettingsReadResult again = read_settings(write_settings(result.settings));
        if (again.outcome != SettingsOutcome::Settings || !sameEntries(again.settings, result.settings))
            std::abort();
        if (!settings_equal(result.as_read, result.as_read))
            std::abort();
        break;
    }
    case SettingsOutcome::OldVersion:
    case SettingsOutcome::Invalid:
        if (!result.settings.empty() || !result.as_read.empty())
            std::abort();
        break;
    }
    return 0;
}
