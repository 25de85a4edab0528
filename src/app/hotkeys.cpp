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

void beginAssignment(Vantrel& window, Vantrel::HotkeyRow row)
{
    const HotkeyRowParts& parts = hotkey_row(row);
    (window.*parts.button)->setText(QStringLiteral("Press a key.."));
    window.beforeSettingHotkey();
    remove_hotkey_registration(window, parts);

    if (!window.keyboard) {
        // Nothing can be read: the assignment ends at once, the row unchanged.
        emit window.afterSettingHotkeySignal(row, QString());
        return;
    }
    window.hotkey_worker.start(*window.keyboard, [&window, row](std::optional<std::string> keyName) {
        emit window.afterSettingHotkeySignal(row, keyName ? QString::fromStdString(*keyName) : QString());
    });
}

}  // namespace

void remove_hotkey_registration(Vantrel& window, const HotkeyRowParts& row)
{
    auto& registration = window.registeredHotkey(row.row).registration;
    if (registration && window.keyboard)
        window.keyboard->removeHotkey(*registration);
    registration.reset();
}

// The callback runs on the keyboard facility's thread; the entry points only
// emit a signal, which Qt queues to the GUI thread.
std::optional<platform::Keyboard::Registration> register_hotkey(Vantrel& window, const HotkeyRowParts& row,
                                                                const QString& keyName)
{
    if (!window.keyboard)
        return std::nullopt;
    return window.keyboard->registerHotkey(keyName.toStdString(),
                                           [&window, callback = row.callback] { (window.*callback)(); });
}

void Vantrel::setSplitHotkey() { beginAssignment(*this, HotkeyRow::Split); }
void Vantrel::setResetHotkey() { beginAssignment(*this, HotkeyRow::Reset); }
void Vantrel::setSkipSplitHotkey() { beginAssignment(*this, HotkeyRow::SkipSplit); }
void Vantrel::setUndoSplitHotkey() { beginAssignment(*this, HotkeyRow::UndoSplit); }
void Vantrel::setPauseHotkey() { beginAssignment(*this, HotkeyRow::Pause); }

void Vantrel::beforeSettingHotkey()
{
    startsplitterButton->setEnabled(false);
    for (const HotkeyRowParts& row : hotkey_rows)
        (this->*row.button)->setEnabled(false);
}

void Vantrel::afterSettingHotkey(Vantrel::HotkeyRow row, const QString& keyName)
{
    const HotkeyRowParts& parts = hotkey_row(row);
    auto& registration = registeredHotkey(row).registration;
    auto& previousKey = registeredHotkey(row).key;
    // A settings load while the key was awaited may have registered the row
    // again; the row keeps a single registration either way.
    remove_hotkey_registration(*this, parts);

    // An empty name is a read that failed: the row stays as it was.
    bool accepted = !keyName.isEmpty();
    for (const HotkeyRowParts& other : hotkey_rows)
        if ((this->*other.field)->text() == keyName)
            accepted = false;
    if (keyName.contains(QLatin1Char('+')))
        accepted = false;

    if (accepted) {
        registration = register_hotkey(*this, parts, keyName);
        accepted = registration.has_value();
    }
    if (accepted) {
        (this->*parts.field)->setText(keyName);
        previousKey = keyName;
    } else if (previousKey) {
        // Refused: the row keeps working with the key it had.
        registration = register_hotkey(*this, parts, *previousKey);
    }

    for (const HotkeyRowParts& other : hotkey_rows)
        (this->*other.button)->setText(QStringLiteral("Set Hotkey"));
    startsplitterButton->setEnabled(true);
    for (const HotkeyRowParts& other : hotkey_rows)
        (this->*other.button)->setEnabled(true);
}
