// What a settings file holds and the window edits, as one value: the twenty
// entries by name, and the file side of it (which file, what was loaded and
// saved, whether the settings changed since).
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "settings_format.h"

// What the folder field shows before a folder is chosen, and so what a
// settings file saved then holds as its folder.
inline constexpr QLatin1String NO_FOLDER_SELECTED("No Folder Selected");

struct Settings {
    QString split_image_directory;
    double similarity_threshold = settings_default_number(SIMILARITY_THRESHOLD);
    qint64 comparison_index = 0;
    double pause = settings_default_number(PAUSE);
    double fps_limit = settings_default_number(FPS_LIMIT);
    QString split_key;
    QString reset_key;
    QString skip_split_key;
    QString undo_split_key;
    QString pause_key;
    qint64 x = 0;
    qint64 y = 0;
    qint64 width = static_cast<qint64>(settings_default_number(WIDTH));
    qint64 height = static_cast<qint64>(settings_default_number(HEIGHT));
    QString hwnd_title;
    qint64 custom_pause_times_setting = 0;
    qint64 custom_thresholds_setting = 0;
    qint64 group_dummy_splits_undo_skip_setting = 0;
    qint64 loop_setting = 0;
    qint64 auto_start_on_reset_setting = 0;

    // The list in file order, and back from a list of twenty entries of their
    // kinds (read_settings gives one).
    SettingsList toList() const;
    static Settings fromList(const SettingsList& list);

    // The key of a hotkey entry (SPLIT_KEY ... PAUSE_KEY).
    QString& key(SettingsIndex entry);
    const QString& key(SettingsIndex entry) const;

    // Numbers compare by value, as the file's change tracking does.
    friend bool operator==(const Settings&, const Settings&) = default;
};

// The settings file the window works with: its path, the settings as last
// loaded (as the file held them) and as last saved, and whether the settings
// shown now differ from both.
class SettingsDocument {
public:
    enum class LoadOutcome { Loaded, Unreadable, OldVersion, Invalid };
    struct Loaded {
        LoadOutcome outcome = LoadOutcome::Unreadable;
        Settings settings;  // twenty entries, the older form widened (Loaded only)
    };

    // Reads `path`. On success it becomes the current file and its settings
    // the loaded copy; otherwise nothing changes.
    Loaded load(const QString& path);
    // Writes `settings` to `path` in one step (the old file stays whole when
    // anything fails); on success they are the saved copy. Gives the reason
    // on failure.
    std::optional<QString> save(const QString& path, const Settings& settings);
    // Saving to a file chosen anew makes it the current file once written.
    void setCurrentFile(const QString& path) { last_successfully_loaded_settings_file_path_ = path; }

    // The start-up search: the names of the regular files "*.pkl" (any case,
    // no hidden ones) in the working folder, sorted.
    static QStringList settingsFilesInWorkingFolder();
    // The search found none, or more than one: nothing counts as loaded.
    void forgetLoaded() { last_loaded_settings_.reset(); }
    void forgetSaved() { last_saved_settings_.reset(); }

    bool changedSinceSaved(const Settings& shown) const;

    const std::optional<QString>& last_successfully_loaded_settings_file_path() const
    {
        return last_successfully_loaded_settings_file_path_;
    }
    const std::optional<SettingsList>& last_loaded_settings() const { return last_loaded_settings_; }
    const std::optional<SettingsList>& last_saved_settings() const { return last_saved_settings_; }

private:
    std::optional<QString> last_successfully_loaded_settings_file_path_;
    std::optional<SettingsList> last_loaded_settings_;  // as read: the older form keeps 18 entries
    std::optional<SettingsList> last_saved_settings_;
};
