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

// One entry of the settings list. What each entry holds: a text, a float (an
// integer counts as the float of the same value) or an integer. The default is
// what a new window's controls show and what an entry missing from the older
// form reads as; every text's default is empty.
// A number entry's bounds are the range its control in the window takes; a
// file may hold values outside them, which the control clamps when it shows
// them.
struct SettingsEntry {
    SettingsIndex index;
    const char* name;
    SettingKind kind;
    double default_number;
    bool in_older_form;  // the 18-entry form holds it, in the same order
    double minimum = 0;
    double maximum = 0;
};

// The twenty entries in file order: the only list of their names, kinds and
// defaults.
inline constexpr SettingsEntry settings_entries[SETTINGS_COUNT] = {
    {SPLIT_IMAGE_DIRECTORY, "split_image_directory", SettingKind::Text, 0, true},
    {SIMILARITY_THRESHOLD, "similarity_threshold", SettingKind::Float, 0.9, true, 0, 1},
    {COMPARISON_INDEX, "comparison_index", SettingKind::Integer, 0, true, 0, 2},
    {PAUSE, "pause", SettingKind::Float, 10.0, true, 0, 999999999},
    {FPS_LIMIT, "fps_limit", SettingKind::Float, 60.0, true, 30, 5000},
    {SPLIT_KEY, "split_key", SettingKind::Text, 0, true},
    {RESET_KEY, "reset_key", SettingKind::Text, 0, true},
    {SKIP_SPLIT_KEY, "skip_split_key", SettingKind::Text, 0, true},
    {UNDO_SPLIT_KEY, "undo_split_key", SettingKind::Text, 0, true},
    {PAUSE_KEY, "pause_key", SettingKind::Text, 0, false},
    {X, "x", SettingKind::Integer, 0, true, 0, 999999999},
    {Y, "y", SettingKind::Integer, 0, true, 0, 999999999},
    {WIDTH, "width", SettingKind::Integer, 640, true, 1, 10000},
    {HEIGHT, "height", SettingKind::Integer, 480, true, 1, 10000},
    {HWND_TITLE, "hwnd_title", SettingKind::Text, 0, true},
    {CUSTOM_PAUSE_TIMES_SETTING, "custom_pause_times_setting", SettingKind::Integer, 0, true, 0, 1},
    {CUSTOM_THRESHOLDS_SETTING, "custom_thresholds_setting", SettingKind::Integer, 0, true, 0, 1},
    {GROUP_DUMMY_SPLITS_UNDO_SKIP_SETTING, "group_dummy_splits_undo_skip_setting", SettingKind::Integer, 0, true, 0, 1},
    {LOOP_SETTING, "loop_setting", SettingKind::Integer, 0, true, 0, 1},
    {AUTO_START_ON_RESET_SETTING, "auto_start_on_reset_setting", SettingKind::Integer, 0, false, 0, 1},
};

// The default of a number entry.
constexpr double settings_default_number(SettingsIndex index) { return settings_entries[index].default_number; }

// The kind of the entry at `index`, 0 to SETTINGS_COUNT - 1.
SettingKind settings_kind(int index);

// "split_image_directory", "similarity_threshold", ... by index; "" outside.
const char* settings_name(int index);

// The entry's default as a value of its kind.
SettingValue settings_default(int index);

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
