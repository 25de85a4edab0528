// The five timer hotkey rows: assigning a key by pressing it, and the
// registrations that turn presses anywhere in the system into the run's
// requests.
#include "hotkey_rows.h"

namespace {

// hotkey_row() looks a row up by its place in the table.
constexpr bool rowsInEnumOrder()
{
    for (std::size_t i = 0; i < hotkey_rows.size(); ++i)
        if (static_cast<std::size_t>(hotkey_rows[i].row) != i)
            return false;
    return true;
}
static_assert(rowsInEnumOrder());

}  // namespace

void Vantrel::beginAssignment(HotkeyRow row)
{
    const HotkeyRowParts& parts = hotkey_row(row);
    (ui.*parts.button)->setText(QStringLiteral("Press a key.."));
    beforeSettingHotkey();
    remove_hotkey_registration(parts);

    if (!keyboard) {
        // Nothing can be read: the assignment ends at once, the row unchanged.
        emit afterSettingHotkeySignal(row, QString());
        return;
    }
    hotkey_worker.start(*keyboard, [this, row](std::optional<std::string> keyName) {
        emit afterSettingHotkeySignal(row, keyName ? QString::fromStdString(*keyName) : QString());
    });
}

void Vantrel::remove_hotkey_registration(const HotkeyRowParts& row)
{
    auto& registration = rowHotkey(row.row).registration;
    if (registration && keyboard)
        keyboard->removeHotkey(*registration);
    registration.reset();
}

// The callback runs on the keyboard facility's thread; the entry points only
// emit a signal, which Qt queues to the GUI thread.
std::optional<platform::Keyboard::Registration> Vantrel::register_hotkey(const HotkeyRowParts& row,
                                                                         const QString& keyName)
{
    if (!keyboard || !hotkeys_listened)
        return std::nullopt;
    return keyboard->registerHotkey(keyName.toStdString(), [this, callback = row.callback] { (this->*callback)(); });
}

void Vantrel::setSplitHotkey() { beginAssignment(HotkeyRow::Split); }
void Vantrel::setResetHotkey() { beginAssignment(HotkeyRow::Reset); }
void Vantrel::setSkipSplitHotkey() { beginAssignment(HotkeyRow::SkipSplit); }
void Vantrel::setUndoSplitHotkey() { beginAssignment(HotkeyRow::UndoSplit); }
void Vantrel::setPauseHotkey() { beginAssignment(HotkeyRow::Pause); }

void Vantrel::beforeSettingHotkey()
{
    ui.startsplitterButton->setEnabled(false);
    for (const HotkeyRowParts& row : hotkey_rows)
        (ui.*row.button)->setEnabled(false);
}

void Vantrel::afterSettingHotkey(Vantrel::HotkeyRow row, const QString& keyName)
{
    const HotkeyRowParts& parts = hotkey_row(row);
    auto& registration = rowHotkey(row).registration;
    auto& previousKey = rowHotkey(row).key;
    // A settings load while the key was awaited may have registered the row
    // again; the row keeps a single registration either way.
    remove_hotkey_registration(parts);

    // An empty name is a read that failed: the row stays as it was.
    bool accepted = !keyName.isEmpty();
    for (const HotkeyRowParts& other : hotkey_rows)
        if ((ui.*other.field)->text() == keyName)
            accepted = false;
    if (keyName.contains(QLatin1Char('+')))
        accepted = false;

    // While a timer link drives the run the key is only kept, for when the
    // link is off.
    if (accepted && hotkeys_listened) {
        registration = register_hotkey(parts, keyName);
        accepted = registration.has_value();
    }
    if (accepted) {
        (ui.*parts.field)->setText(keyName);
        previousKey = keyName;
    } else if (previousKey) {
        // Refused: the row keeps working with the key it had.
        registration = register_hotkey(parts, *previousKey);
    }

    for (const HotkeyRowParts& other : hotkey_rows)
        (ui.*other.button)->setText(QStringLiteral("Set Hotkey"));
    ui.startsplitterButton->setEnabled(true);
    for (const HotkeyRowParts& other : hotkey_rows)
        (ui.*other.button)->setEnabled(true);
}
