/*
 * Returns fixed results whatever the input; read_settings reports Invalid through its result
 * struct's default outcome.
 */
#include "settings_format.h"

const char* settings_name(int) { return ""; }
QByteArray write_settings(const SettingsList&) { return {}; }
SettingsReadResult read_settings(const QByteArray&) { return {}; }
bool settings_equal(const std::optional<SettingsList>&, const std::optional<SettingsList>&) { return false; }
