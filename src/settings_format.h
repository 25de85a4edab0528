// The settings file format: one list of 20 values written as a fixed subset of
// a tagged object stream (version 3). The reader is the only code that parses
// a settings file; it executes nothing and checks every length against the
// bytes that remain before using it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <variant>
#include <vector>

using SettingValue = std::variant<QString, double, qint64>;

// 20 entries in the order of SettingsIndex (18 for the older form as read).
using SettingsList = std::vector<SettingValue>;

enum SettingsIndex {
    SPLIT_IMAGE_DIRECTORY,
    SIMILARITY_THRESHOLD,
    COMPARISON_INDEX,
    PAUSE,
    FPS_LIMIT,
    SPLIT_KEY,
    RESET_KEY,
    SKIP_SPLIT_KEY,
    UNDO_SPLIT_KEY,
    PAUSE_KEY,
    X,
    Y,
    WIDTH,
    HEIGHT,
    HWND_TITLE,
    CUSTOM_PAUSE_TIMES_SETTING,
    CUSTOM_THRESHOLDS_SETTING,
    GROUP_DUMMY_SPLITS_UNDO_SKIP_SETTING,
    LOOP_SETTING,
    AUTO_START_ON_RESET_SETTING,
    SETTINGS_COUNT
};

constexpr int OLDER_SETTINGS_COUNT = 18;

// A settings file is a few hundred bytes; a larger file than this is refused
// as invalid before it is read into memory.
constexpr qint64 MAX_SETTINGS_FILE_SIZE = 1 << 20;

enum class SettingKind { Text, Float, Integer };

// What each entry holds: a text, a float (an integer counts as the float of
// the same value) or an integer.
SettingKind settings_kind(int index);

// "split_image_directory", "similarity_threshold", ... by index.
const char* settings_name(int index);

enum class SettingsOutcome { Settings, OlderForm, OldVersion, Invalid };

struct SettingsReadResult {
    SettingsOutcome outcome = SettingsOutcome::Invalid;
    SettingsList as_read;   // the list exactly as read (Settings and OlderForm)
    SettingsList settings;  // 20 entries, floats as double, older form widened
};

// The bytes of a settings file holding `settings` (20 entries of the right kinds).
QByteArray write_settings(const SettingsList& settings);

SettingsReadResult read_settings(const QByteArray& bytes);

// Why the file written for `settings` would not read back as the very same
// settings (too large for the reader, or a text that is not valid Unicode);
// nothing when it would. Nothing is written that the reader refuses.
std::optional<QString> settings_write_refusal(const SettingsList& settings);

// Same length and equal entries; numbers compare by value (60 == 60.0).
// An absent list equals nothing.
bool settings_equal(const std::optional<SettingsList>& a, const std::optional<SettingsList>& b);
