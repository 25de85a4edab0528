// Saving, loading and change tracking of the window's settings, and the
// question asked when the window closes.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "Vantrel.h"
#include "file_io.h"

namespace {

QString pklFilter() { return QStringLiteral("PKL (*.pkl)"); }

SettingsList settingsListOf(const Vantrel& w)
{
    return SettingsList{
        w.split_image_directory,
        w.similarity_threshold,
        w.comparison_index,
        w.pause,
        w.fps_limit,
        w.split_key,
        w.reset_key,
        w.skip_split_key,
        w.undo_split_key,
        w.pause_key,
        w.x,
        w.y,
        w.width,
        w.height,
        w.hwnd_title,
        w.custom_pause_times_setting,
        w.custom_thresholds_setting,
        w.group_dummy_splits_undo_skip_setting,
        w.loop_setting,
        w.auto_start_on_reset_setting,
    };
}

// The whole content of a settings file; nothing when it cannot be read. Only
// a regular file is one: a FIFO would block the window until something
// writes to it.
std::optional<QByteArray> readSettingsFile(const QString& path)
{
    FileRead file = read_regular_file(path, MAX_SETTINGS_FILE_SIZE);
    if (file.status != FileReadStatus::Read)
        return std::nullopt;
    return std::move(file.bytes);
}

// Replaces the file's content in one step: a failed or interrupted save
// leaves the old file as it was. Settings that would not load back are not
// written. Gives the reason on failure.
std::optional<QString> writeSettingsFile(const QString& path, const SettingsList& settings)
{
    if (auto refusal = settings_write_refusal(settings))
        return refusal;
    return write_file_atomically(path, write_settings(settings));
}

void showSaveError(const QString& path, const QString& reason)
{
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Error"));
    box.setText(QStringLiteral("The settings file %1 could not be saved: %2")
                    .arg(display_text(QDir::toNativeSeparators(path)), reason));
    box.exec();
}

enum class SaveOutcome { Saved, Cancelled, Failed };

// Writes the controls' settings to `path`. Only a written file counts as
// saved; a failure is reported and leaves the window counting as changed.
SaveOutcome saveTo(Vantrel& w, const QString& path)
{
    w.getSaveSettingsValues();
    const SettingsList settings = settingsListOf(w);
    if (const auto failure = writeSettingsFile(path, settings)) {
        showSaveError(path, *failure);
        return SaveOutcome::Failed;
    }
    w.last_saved_settings = settings;
    return SaveOutcome::Saved;
}

SaveOutcome saveToCurrentFile(Vantrel& w) { return saveTo(w, *w.last_successfully_loaded_settings_file_path); }

SaveOutcome saveWithChooser(Vantrel& w)
{
    const QString path = QFileDialog::getSaveFileName(&w, QStringLiteral("Save Settings As"), QString(), pklFilter());
    if (path.isEmpty())
        return SaveOutcome::Cancelled;
    w.save_settings_file_path = path;
    const SaveOutcome outcome = saveTo(w, path);
    // After a failed save the current settings file stays the one it was.
    if (outcome == SaveOutcome::Saved)
        w.last_successfully_loaded_settings_file_path = path;
    return outcome;
}

const QString& textAt(const SettingsList& list, int index) { return std::get<QString>(list[index]); }
double floatAt(const SettingsList& list, int index) { return std::get<double>(list[index]); }
qint64 integerAt(const SettingsList& list, int index) { return std::get<qint64>(list[index]); }

}  // namespace

void Vantrel::getSaveSettingsValues()
{
    x = xSpinBox->value();
    y = ySpinBox->value();
    width = widthSpinBox->value();
    height = heightSpinBox->value();
    split_image_directory = splitimagefolderLineEdit->text();
    similarity_threshold = similaritythresholdDoubleSpinBox->value();
    comparison_index = comparisonmethodComboBox->currentIndex();
    pause = pauseDoubleSpinBox->value();
    fps_limit = fpslimitSpinBox->value();
    split_key = splitLineEdit->text();
    reset_key = resetLineEdit->text();
    skip_split_key = skipsplitLineEdit->text();
    undo_split_key = undosplitLineEdit->text();
    pause_key = pausehotkeyLineEdit->text();
    custom_pause_times_setting = custompausetimesCheckBox->isChecked() ? 1 : 0;
    custom_thresholds_setting = customthresholdsCheckBox->isChecked() ? 1 : 0;
    group_dummy_splits_undo_skip_setting = groupDummySplitsCheckBox->isChecked() ? 1 : 0;
    loop_setting = loopCheckBox->isChecked() ? 1 : 0;
    auto_start_on_reset_setting = autostartonresetCheckBox->isChecked() ? 1 : 0;
}

bool Vantrel::haveSettingsChanged()
{
    getSaveSettingsValues();
    current_save_settings = settingsListOf(*this);
    return !settings_equal(current_save_settings, last_loaded_settings)
        && !settings_equal(current_save_settings, last_saved_settings);
}

void Vantrel::saveSettings()
{
    if (last_successfully_loaded_settings_file_path)
        saveToCurrentFile(*this);
    else
        saveWithChooser(*this);
}

void Vantrel::saveSettingsAs() { saveWithChooser(*this); }

void Vantrel::loadSettings()
{
    QString path;
    if (load_settings_on_open) {
        settings_files.clear();
        // Names by their bytes, like split images. Only regular files (links
        // followed) count: a folder, a FIFO or a device named "x.pkl" is no
        // settings file.
        const QStringList entries = list_folder_entries(QStringLiteral(".")).value_or(QStringList());
        for (const QString& name : entries) {
            if (!name.startsWith(QLatin1Char('.')) && name.endsWith(QStringLiteral(".pkl"), Qt::CaseInsensitive)
                && is_regular_file(name))
                settings_files.append(name);
        }
        settings_files.sort();
        if (settings_files.isEmpty()) {
            noSettingsFileOnOpenError();
            last_loaded_settings.reset();
            return;
        }
        if (settings_files.size() > 1) {
            tooManySettingsFilesOnOpenError();
            last_loaded_settings.reset();
            return;
        }
        path = settings_files.first();
    } else {
        path = QFileDialog::getOpenFileName(this, QStringLiteral("Load Settings"), QString(), pklFilter());
        if (path.isEmpty())
            return;
    }
    load_settings_file_path = path;

    const std::optional<QByteArray> bytes = readSettingsFile(path);
    const SettingsReadResult read = bytes ? read_settings(*bytes) : SettingsReadResult{};
    if (read.outcome == SettingsOutcome::OldVersion) {
        oldVersionSettingsFileError();
        return;
    }
    if (read.outcome == SettingsOutcome::Invalid) {
        invalidSettingsError();
        return;
    }

    last_loaded_settings = read.as_read;
    const SettingsList& s = read.settings;
    split_image_directory = textAt(s, SPLIT_IMAGE_DIRECTORY);
    similarity_threshold = floatAt(s, SIMILARITY_THRESHOLD);
    comparison_index = integerAt(s, COMPARISON_INDEX);
    pause = floatAt(s, PAUSE);
    fps_limit = floatAt(s, FPS_LIMIT);
    split_key = textAt(s, SPLIT_KEY);
    reset_key = textAt(s, RESET_KEY);
    skip_split_key = textAt(s, SKIP_SPLIT_KEY);
    undo_split_key = textAt(s, UNDO_SPLIT_KEY);
    pause_key = textAt(s, PAUSE_KEY);
    x = integerAt(s, X);
    y = integerAt(s, Y);
    width = integerAt(s, WIDTH);
    height = integerAt(s, HEIGHT);
    hwnd_title = textAt(s, HWND_TITLE);
    custom_pause_times_setting = integerAt(s, CUSTOM_PAUSE_TIMES_SETTING);
    custom_thresholds_setting = integerAt(s, CUSTOM_THRESHOLDS_SETTING);
    group_dummy_splits_undo_skip_setting = integerAt(s, GROUP_DUMMY_SPLITS_UNDO_SKIP_SETTING);
    loop_setting = integerAt(s, LOOP_SETTING);
    auto_start_on_reset_setting = integerAt(s, AUTO_START_ON_RESET_SETTING);

    // The reader admits only signed 32-bit integers, so the region values fit
    // the fields' int; the fields clamp them to their ranges.
    splitimagefolderLineEdit->setText(split_image_directory);
    similaritythresholdDoubleSpinBox->setValue(similarity_threshold);
    pauseDoubleSpinBox->setValue(pause);
    fpslimitSpinBox->setValue(fps_limit);
    xSpinBox->setValue(static_cast<int>(x));
    ySpinBox->setValue(static_cast<int>(y));
    widthSpinBox->setValue(static_cast<int>(width));
    heightSpinBox->setValue(static_cast<int>(height));
    comparisonmethodComboBox->setCurrentIndex(static_cast<int>(comparison_index));
    hwnd = window_system ? window_system->findWindow(hwnd_title.toStdString()) : 0;
    custompausetimesCheckBox->setChecked(custom_pause_times_setting == 1);
    customthresholdsCheckBox->setChecked(custom_thresholds_setting == 1);
    groupDummySplitsCheckBox->setChecked(group_dummy_splits_undo_skip_setting == 1);
    loopCheckBox->setChecked(loop_setting == 1);
    autostartonresetCheckBox->setChecked(auto_start_on_reset_setting == 1);

    struct HotkeyRowState {
        QLineEdit* field;
        std::optional<platform::Keyboard::Registration>& registration;
        std::optional<QString>& previousKey;
        const QString& key;
        void (Vantrel::*callback)();
    };
    const HotkeyRowState rows[] = {
        {splitLineEdit, split_hotkey, old_split_key, split_key, &Vantrel::startSplitter},
        {resetLineEdit, reset_hotkey, old_reset_key, reset_key, &Vantrel::startReset},
        {skipsplitLineEdit, skip_split_hotkey, old_skip_split_key, skip_split_key, &Vantrel::startSkipSplit},
        {undosplitLineEdit, undo_split_hotkey, old_undo_split_key, undo_split_key, &Vantrel::startUndoSplit},
        {pausehotkeyLineEdit, pause_hotkey, old_pause_key, pause_key, &Vantrel::startPause},
    };
    for (const HotkeyRowState& row : rows) {
        // A registration the facility no longer holds counts as none.
        if (row.registration) {
            if (keyboard)
                keyboard->removeHotkey(*row.registration);
            row.registration.reset();
        }
        row.field->setText(row.key);
        if (!keyboard)
            continue;
        const auto callback = row.callback;
        // A name the facility cannot register leaves the row without a
        // registration and its previous key as it was.
        if (auto registration = keyboard->registerHotkey(row.key.toStdString(), [this, callback] { (this->*callback)(); })) {
            row.registration = *registration;
            row.previousKey = row.key;
        }
    }

    last_successfully_loaded_settings_file_path = path;
    checkLiveImage();
}

void Vantrel::closeEvent(QCloseEvent* event)
{
    if (!haveSettingsChanged()) {
        event->accept();
        QCoreApplication::exit(0);
        return;
    }

    const QString text = last_successfully_loaded_settings_file_path
        ? QStringLiteral("Do you want to save the changes made to the settings file %1 ?")
              .arg(display_text(QFileInfo(*last_successfully_loaded_settings_file_path).fileName()))
        : QStringLiteral("Do you want to save changes made to settings file Untitled?");
    const auto answer = QMessageBox::warning(this, QStringLiteral("Vantrel"), text,
                                             QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Yes) {
        // A cancelled chooser means "don't save" and the application ends;
        // a save that failed keeps the window open so that nothing is lost.
        const SaveOutcome outcome =
            last_successfully_loaded_settings_file_path ? saveToCurrentFile(*this) : saveWithChooser(*this);
        if (outcome == SaveOutcome::Failed) {
            event->ignore();
            return;
        }
        event->accept();
        QCoreApplication::exit(0);
    } else if (answer == QMessageBox::No) {
        event->accept();
        QCoreApplication::exit(0);
    } else {
        event->ignore();
    }
}
