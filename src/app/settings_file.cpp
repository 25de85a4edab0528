// Saving, loading and change tracking of the window's settings, and the
// question asked when the window closes.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <type_traits>
#include <variant>

#include "file_io.h"
#include "hotkey_rows.h"

namespace {

QString pklFilter() { return QStringLiteral("PKL (*.pkl)"); }

// Where each settings entry lives in the window: its member, and the control
// it is read from when saving and shown in after a load.
struct WindowTitle {};  // no control: a load looks the window up by its title
using SettingMember = std::variant<QString Vantrel::*, double Vantrel::*, qint64 Vantrel::*>;
using SettingControl =
    std::variant<QLineEdit* Ui_MainWindow::*, QDoubleSpinBox* Ui_MainWindow::*, QSpinBox* Ui_MainWindow::*,
                 QComboBox* Ui_MainWindow::*, QCheckBox* Ui_MainWindow::*, Vantrel::HotkeyRow, WindowTitle>;
struct SettingBinding {
    SettingsIndex index;
    SettingMember member;
    SettingControl control;
};

// In the order a load shows them: the controls' signals fire in this order,
// and the hotkey rows' fields are filled last, by the rows.
constexpr SettingBinding settingBindings[SETTINGS_COUNT] = {
    {SPLIT_IMAGE_DIRECTORY, &Vantrel::split_image_directory, &Ui_MainWindow::splitimagefolderLineEdit},
    {SIMILARITY_THRESHOLD, &Vantrel::similarity_threshold, &Ui_MainWindow::similaritythresholdDoubleSpinBox},
    {PAUSE, &Vantrel::pause, &Ui_MainWindow::pauseDoubleSpinBox},
    {FPS_LIMIT, &Vantrel::fps_limit, &Ui_MainWindow::fpslimitSpinBox},
    {X, &Vantrel::x, &Ui_MainWindow::xSpinBox},
    {Y, &Vantrel::y, &Ui_MainWindow::ySpinBox},
    {WIDTH, &Vantrel::width, &Ui_MainWindow::widthSpinBox},
    {HEIGHT, &Vantrel::height, &Ui_MainWindow::heightSpinBox},
    {COMPARISON_INDEX, &Vantrel::comparison_index, &Ui_MainWindow::comparisonmethodComboBox},
    {HWND_TITLE, &Vantrel::hwnd_title, WindowTitle{}},
    {CUSTOM_PAUSE_TIMES_SETTING, &Vantrel::custom_pause_times_setting, &Ui_MainWindow::custompausetimesCheckBox},
    {CUSTOM_THRESHOLDS_SETTING, &Vantrel::custom_thresholds_setting, &Ui_MainWindow::customthresholdsCheckBox},
    {GROUP_DUMMY_SPLITS_UNDO_SKIP_SETTING, &Vantrel::group_dummy_splits_undo_skip_setting,
     &Ui_MainWindow::groupDummySplitsCheckBox},
    {LOOP_SETTING, &Vantrel::loop_setting, &Ui_MainWindow::loopCheckBox},
    {AUTO_START_ON_RESET_SETTING, &Vantrel::auto_start_on_reset_setting, &Ui_MainWindow::autostartonresetCheckBox},
    {SPLIT_KEY, &Vantrel::split_key, Vantrel::HotkeyRow::Split},
    {RESET_KEY, &Vantrel::reset_key, Vantrel::HotkeyRow::Reset},
    {SKIP_SPLIT_KEY, &Vantrel::skip_split_key, Vantrel::HotkeyRow::SkipSplit},
    {UNDO_SPLIT_KEY, &Vantrel::undo_split_key, Vantrel::HotkeyRow::UndoSplit},
    {PAUSE_KEY, &Vantrel::pause_key, Vantrel::HotkeyRow::Pause},
};

// Every entry is bound exactly once, to a member of its kind.
constexpr bool bindingsComplete()
{
    bool seen[SETTINGS_COUNT] = {};
    for (const SettingBinding& binding : settingBindings) {
        if (seen[binding.index])
            return false;
        seen[binding.index] = true;
        const std::size_t memberKind = binding.member.index();
        const SettingKind kind = settings_entries[binding.index].kind;
        if (memberKind != (kind == SettingKind::Text ? 0U : kind == SettingKind::Float ? 1U : 2U))
            return false;
    }
    return true;
}
static_assert(bindingsComplete());

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

SettingValue memberValue(const Vantrel& w, const SettingMember& member)
{
    return std::visit([&w](auto m) { return SettingValue{w.*m}; }, member);
}

void setMember(Vantrel& w, const SettingMember& member, const SettingValue& value)
{
    std::visit([&w, &value](auto m) { w.*m = std::get<std::remove_reference_t<decltype(w.*m)>>(value); }, member);
}

// The control's value in the member's kind; nothing for an entry no control holds.
std::optional<SettingValue> controlValue(const Vantrel& w, const SettingControl& control)
{
    return std::visit(Overloaded{
                          [&w](QLineEdit* Ui_MainWindow::*c) -> std::optional<SettingValue> { return (w.*c)->text(); },
                          [&w](QDoubleSpinBox* Ui_MainWindow::*c) -> std::optional<SettingValue> { return (w.*c)->value(); },
                          [&w](QSpinBox* Ui_MainWindow::*c) -> std::optional<SettingValue> {
                              return qint64{(w.*c)->value()};
                          },
                          [&w](QComboBox* Ui_MainWindow::*c) -> std::optional<SettingValue> {
                              return qint64{(w.*c)->currentIndex()};
                          },
                          [&w](QCheckBox* Ui_MainWindow::*c) -> std::optional<SettingValue> {
                              return qint64{(w.*c)->isChecked() ? 1 : 0};
                          },
                          [&w](Vantrel::HotkeyRow row) -> std::optional<SettingValue> {
                              return (w.*hotkey_row(row).field)->text();
                          },
                          [](WindowTitle) -> std::optional<SettingValue> { return std::nullopt; },
                      },
                      control);
}

// Shows the member's value in its control. The hotkey rows' fields are left
// to the rows, which register the keys as they fill them.
void showInControl(Vantrel& w, const SettingControl& control, const SettingValue& value)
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
                   [&](WindowTitle) {
                       w.hwnd = w.window_system ? w.window_system->findWindow(std::get<QString>(value).toStdString())
                                                : 0;
                   },
               },
               control);
}

SettingsList settingsListOf(const Vantrel& w)
{
    SettingsList list(SETTINGS_COUNT);
    for (const SettingBinding& binding : settingBindings)
        list[binding.index] = memberValue(w, binding.member);
    return list;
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

}  // namespace

void Vantrel::getSaveSettingsValues()
{
    for (const SettingBinding& binding : settingBindings)
        if (const auto value = controlValue(*this, binding.control))
            setMember(*this, binding.member, *value);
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
    for (const SettingBinding& binding : settingBindings)
        setMember(*this, binding.member, read.settings[binding.index]);
    for (const SettingBinding& binding : settingBindings)
        showInControl(*this, binding.control, read.settings[binding.index]);

    for (const HotkeyRowParts& row : hotkey_rows) {
        // A registration the facility no longer holds counts as none.
        remove_hotkey_registration(*this, row);
        const QString& key = std::get<QString>(read.settings[row.setting]);
        (this->*row.field)->setText(key);
        // A name the facility cannot register leaves the row without a
        // registration and its previous key as it was.
        if (auto registration = register_hotkey(*this, row, key)) {
            this->*row.registration = *registration;
            this->*row.previous_key = key;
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
