// Saving, loading and change tracking of the window's settings, and the
// question asked when the window closes.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <variant>

#include "file_io.h"
#include "hotkey_rows.h"
#include "message_texts.h"

namespace {

QString pklFilter() { return QStringLiteral("PKL (*.pkl)"); }

// Where each settings entry is shown in the window: the control a save reads
// it from and a load shows it in.
struct WindowTitle {};  // no control: the chosen window's title
using SettingControl =
    std::variant<QLineEdit* Ui_MainWindow::*, QDoubleSpinBox* Ui_MainWindow::*, QSpinBox* Ui_MainWindow::*,
                 QComboBox* Ui_MainWindow::*, QCheckBox* Ui_MainWindow::*, Vantrel::HotkeyRow, WindowTitle>;
struct SettingBinding {
    SettingsIndex index;
    SettingControl control;
};

// In the order a load shows them: the controls' signals fire in this order,
// and the hotkey rows' fields are filled last, by the rows.
constexpr SettingBinding settingBindings[SETTINGS_COUNT] = {
    {SPLIT_IMAGE_DIRECTORY, &Ui_MainWindow::splitimagefolderLineEdit},
    {SIMILARITY_THRESHOLD, &Ui_MainWindow::similaritythresholdDoubleSpinBox},
    {PAUSE, &Ui_MainWindow::pauseDoubleSpinBox},
    {FPS_LIMIT, &Ui_MainWindow::fpslimitSpinBox},
    {X, &Ui_MainWindow::xSpinBox},
    {Y, &Ui_MainWindow::ySpinBox},
    {WIDTH, &Ui_MainWindow::widthSpinBox},
    {HEIGHT, &Ui_MainWindow::heightSpinBox},
    {COMPARISON_INDEX, &Ui_MainWindow::comparisonmethodComboBox},
    {HWND_TITLE, WindowTitle{}},
    {CUSTOM_PAUSE_TIMES_SETTING, &Ui_MainWindow::custompausetimesCheckBox},
    {CUSTOM_THRESHOLDS_SETTING, &Ui_MainWindow::customthresholdsCheckBox},
    {GROUP_DUMMY_SPLITS_UNDO_SKIP_SETTING, &Ui_MainWindow::groupDummySplitsCheckBox},
    {LOOP_SETTING, &Ui_MainWindow::loopCheckBox},
    {AUTO_START_ON_RESET_SETTING, &Ui_MainWindow::autostartonresetCheckBox},
    {SPLIT_KEY, Vantrel::HotkeyRow::Split},
    {RESET_KEY, Vantrel::HotkeyRow::Reset},
    {SKIP_SPLIT_KEY, Vantrel::HotkeyRow::SkipSplit},
    {UNDO_SPLIT_KEY, Vantrel::HotkeyRow::UndoSplit},
    {PAUSE_KEY, Vantrel::HotkeyRow::Pause},
};

// Every entry is bound exactly once, to a control that holds its kind.
constexpr bool bindingsComplete()
{
    bool seen[SETTINGS_COUNT] = {};
    for (const SettingBinding& binding : settingBindings) {
        if (seen[binding.index])
            return false;
        seen[binding.index] = true;
        const SettingKind kind = settings_entries[binding.index].kind;
        const std::size_t control = binding.control.index();
        const bool text = control == 0 || control == 5 || control == 6;
        const bool number = control == 1 ? kind == SettingKind::Float : kind == SettingKind::Integer;
        if (text ? kind != SettingKind::Text : !number)
            return false;
    }
    return true;
}
static_assert(bindingsComplete());

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// The control's value as its entry's kind.
SettingValue controlValue(const Ui_MainWindow& w, const QString& windowTitle, const SettingControl& control)
{
    return std::visit(Overloaded{
                          [&w](QLineEdit* Ui_MainWindow::*c) -> SettingValue { return (w.*c)->text(); },
                          [&w](QDoubleSpinBox* Ui_MainWindow::*c) -> SettingValue { return (w.*c)->value(); },
                          [&w](QSpinBox* Ui_MainWindow::*c) -> SettingValue { return qint64{(w.*c)->value()}; },
                          [&w](QComboBox* Ui_MainWindow::*c) -> SettingValue {
                              return qint64{(w.*c)->currentIndex()};
                          },
                          [&w](QCheckBox* Ui_MainWindow::*c) -> SettingValue {
                              return qint64{(w.*c)->isChecked() ? 1 : 0};
                          },
                          [&w](Vantrel::HotkeyRow row) -> SettingValue { return (w.*hotkey_row(row).field)->text(); },
                          [&windowTitle](WindowTitle) -> SettingValue { return windowTitle; },
                      },
                      control);
}

// Shows the value in its control. The hotkey rows' fields are left to the
// rows, which register the keys as they fill them.
void showInControl(const Ui_MainWindow& w, const SettingControl& control, const SettingValue& value)
{
    // The reader admits only signed 32-bit integers, so the region values fit
    // the fields' int; the fields clamp them to their ranges.
    const auto integer = [&value] { return static_cast<int>(std::get<qint64>(value)); };
    std::visit(Overloaded{
                   [&](QLineEdit* Ui_MainWindow::*c) { (w.*c)->setText(std::get<QString>(value)); },
                   [&](QDoubleSpinBox* Ui_MainWindow::*c) { (w.*c)->setValue(std::get<double>(value)); },
                   [&](QSpinBox* Ui_MainWindow::*c) { (w.*c)->setValue(integer()); },
                   [&](QComboBox* Ui_MainWindow::*c) { (w.*c)->setCurrentIndex(integer()); },
                   [&](QCheckBox* Ui_MainWindow::*c) { (w.*c)->setChecked(std::get<qint64>(value) == 1); },
                   [](Vantrel::HotkeyRow) {},
                   [](WindowTitle) {},  // the window's own: see showSettings
               },
               control);
}

}  // namespace

void Vantrel::setSettingRanges()
{
    for (const SettingBinding& binding : settingBindings) {
        const SettingsEntry& entry = settings_entries[binding.index];
        if (const auto spinBox = std::get_if<QSpinBox* Ui_MainWindow::*>(&binding.control))
            (ui.**spinBox)->setRange(static_cast<int>(entry.minimum), static_cast<int>(entry.maximum));
        else if (const auto doubleSpinBox = std::get_if<QDoubleSpinBox* Ui_MainWindow::*>(&binding.control))
            (ui.**doubleSpinBox)->setRange(entry.minimum, entry.maximum);
    }
}

// Writes the controls' settings to `path`.
Vantrel::SaveOutcome Vantrel::saveTo(const QString& path)
{
    if (const auto failure = settings_document.save(path, getSaveSettingsValues())) {
        showError(QStringLiteral("The settings file %1 could not be saved: %2")
                      .arg(display_text(QDir::toNativeSeparators(path)), *failure));
        return SaveOutcome::Failed;
    }
    return SaveOutcome::Saved;
}

Vantrel::SaveOutcome Vantrel::saveToCurrentFile()
{
    return saveTo(*settings_document.last_successfully_loaded_settings_file_path());
}

Vantrel::SaveOutcome Vantrel::saveWithChooser()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Settings As"), QString(), pklFilter());
    if (path.isEmpty())
        return SaveOutcome::Cancelled;
    const SaveOutcome outcome = saveTo(path);
    // After a failed save the current settings file stays the one it was.
    if (outcome == SaveOutcome::Saved)
        settings_document.setCurrentFile(path);
    return outcome;
}

Settings Vantrel::getSaveSettingsValues() const
{
    SettingsList list(SETTINGS_COUNT);
    for (const SettingBinding& binding : settingBindings)
        list[binding.index] = controlValue(ui, hwnd_title, binding.control);
    return Settings::fromList(list);
}

bool Vantrel::haveSettingsChanged() const { return settings_document.changedSinceSaved(getSaveSettingsValues()); }

void Vantrel::showSettings(const Settings& settings)
{
    const SettingsList list = settings.toList();
    for (const SettingBinding& binding : settingBindings) {
        if (std::holds_alternative<WindowTitle>(binding.control)) {
            // A load looks the window up by its title.
            hwnd_title = settings.hwnd_title;
            hwnd = window_system ? window_system->findWindow(hwnd_title.toStdString()) : 0;
        } else {
            showInControl(ui, binding.control, list[binding.index]);
        }
    }

    for (const HotkeyRowParts& row : hotkey_rows) {
        // A registration the facility no longer holds counts as none.
        remove_hotkey_registration(row);
        const QString& key = settings.key(row.setting);
        (ui.*row.field)->setText(key);
        // A name the facility cannot register leaves the row without a
        // registration and its previous key as it was.
        if (auto registration = register_hotkey(row, key)) {
            rowHotkey(row.row).registration = *registration;
            rowHotkey(row.row).key = key;
        } else if (!hotkeys_listened && !key.isEmpty()) {
            rowHotkey(row.row).key = key;  // registered when the timer link is off
        }
    }
}

void Vantrel::saveSettings()
{
    if (settings_document.last_successfully_loaded_settings_file_path())
        saveToCurrentFile();
    else
        saveWithChooser();
}

void Vantrel::saveSettingsAs() { saveWithChooser(); }

void Vantrel::loadSettings()
{
    QString path;
    if (load_settings_on_open) {
        const QStringList settingsFiles = SettingsDocument::settingsFilesInWorkingFolder();
        if (settingsFiles.size() != 1) {
            showError(settingsFiles.isEmpty() ? message_texts::noSettingsFileOnOpenError()
                                              : message_texts::tooManySettingsFilesOnOpenError());
            settings_document.forgetLoaded();
            return;
        }
        path = settingsFiles.first();
    } else {
        path = QFileDialog::getOpenFileName(this, QStringLiteral("Load Settings"), QString(), pklFilter());
        if (path.isEmpty())
            return;
    }

    const SettingsDocument::Loaded loaded = settings_document.load(path);
    switch (loaded.outcome) {
    case SettingsDocument::LoadOutcome::OldVersion:
        showError(message_texts::oldVersionSettingsFileError());
        return;
    case SettingsDocument::LoadOutcome::Unreadable:
    case SettingsDocument::LoadOutcome::Invalid:
        showError(message_texts::invalidSettingsError());
        return;
    case SettingsDocument::LoadOutcome::Loaded:
        break;
    }
    showSettings(loaded.settings);
    checkLiveImage();
}

void Vantrel::closeEvent(QCloseEvent* event)
{
    if (!haveSettingsChanged()) {
        event->accept();
        QCoreApplication::exit(0);
        return;
    }

    const std::optional<QString>& currentFile = settings_document.last_successfully_loaded_settings_file_path();
    const QString text = currentFile
        ? QStringLiteral("Do you want to save the changes made to the settings file %1 ?")
              .arg(display_text(QFileInfo(*currentFile).fileName()))
        : QStringLiteral("Do you want to save changes made to settings file Untitled?");
    const auto answer = QMessageBox::warning(this, QStringLiteral("Vantrel"), text,
                                             QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Yes) {
        // A cancelled chooser means "don't save" and the application ends;
        // a save that failed keeps the window open so that nothing is lost.
        const SaveOutcome outcome =
            currentFile ? saveToCurrentFile() : saveWithChooser();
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
