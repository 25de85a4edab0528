// The five timer hotkey rows: assigning a key by pressing it, and the
// registrations that turn presses anywhere in the system into the run's
// requests.
#include <array>

#include "Vantrel.h"

namespace {

using Registration = platform::Keyboard::Registration;

// What makes up one row of the "Timer Global Hotkeys" group.
struct HotkeyRowParts {
    QLineEdit* field;
    QPushButton* button;
    std::optional<Registration>* registration;
    std::optional<QString>* previous_key;
    void (Vantrel::*callback)();
};

HotkeyRowParts rowParts(Vantrel& window, Vantrel::HotkeyRow row)
{
    using Row = Vantrel::HotkeyRow;
    switch (row) {
    case Row::Split:
        return {window.splitLineEdit, window.setsplithotkeyButton, &window.split_hotkey, &window.old_split_key,
                &Vantrel::startSplitter};
    case Row::Reset:
        return {window.resetLineEdit, window.setresethotkeyButton, &window.reset_hotkey, &window.old_reset_key,
                &Vantrel::startReset};
    case Row::SkipSplit:
        return {window.skipsplitLineEdit, window.setskipsplithotkeyButton, &window.skip_split_hotkey,
                &window.old_skip_split_key, &Vantrel::startSkipSplit};
    case Row::UndoSplit:
        return {window.undosplitLineEdit, window.setundosplithotkeyButton, &window.undo_split_hotkey,
                &window.old_undo_split_key, &Vantrel::startUndoSplit};
    case Row::Pause:
        break;
    }
    return {window.pausehotkeyLineEdit, window.setpausehotkeyButton, &window.pause_hotkey, &window.old_pause_key,
            &Vantrel::startPause};
}

std::array<QPushButton*, 5> setHotkeyButtons(Vantrel& window)
{
    return {window.setsplithotkeyButton, window.setresethotkeyButton, window.setskipsplithotkeyButton,
            window.setundosplithotkeyButton, window.setpausehotkeyButton};
}

// The facility's report that it holds no such registration is of no concern.
void removeRegistration(Vantrel& window, const HotkeyRowParts& row)
{
    if (*row.registration && window.keyboard)
        window.keyboard->removeHotkey(**row.registration);
    row.registration->reset();
}

// The callback runs on the keyboard facility's thread; the entry points only
// emit a signal, which Qt queues to the GUI thread.
std::optional<Registration> registerKey(Vantrel& window, const HotkeyRowParts& row, const QString& keyName)
{
    if (!window.keyboard)
        return std::nullopt;
    return window.keyboard->registerHotkey(keyName.toStdString(),
                                           [&window, callback = row.callback] { (window.*callback)(); });
}

void beginAssignment(Vantrel& window, Vantrel::HotkeyRow row)
{
    const HotkeyRowParts parts = rowParts(window, row);
    parts.button->setText(QStringLiteral("Press a key.."));
    window.beforeSettingHotkey();
    removeRegistration(window, parts);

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

void Vantrel::setSplitHotkey() { beginAssignment(*this, HotkeyRow::Split); }
void Vantrel::setResetHotkey() { beginAssignment(*this, HotkeyRow::Reset); }
void Vantrel::setSkipSplitHotkey() { beginAssignment(*this, HotkeyRow::SkipSplit); }
void Vantrel::setUndoSplitHotkey() { beginAssignment(*this, HotkeyRow::UndoSplit); }
void Vantrel::setPauseHotkey() { beginAssignment(*this, HotkeyRow::Pause); }

void Vantrel::beforeSettingHotkey()
{
    startsplitterButton->setEnabled(false);
    for (QPushButton* button : setHotkeyButtons(*this))
        button->setEnabled(false);
}

void Vantrel::afterSettingHotkey(Vantrel::HotkeyRow row, const QString& keyName)
{
    const HotkeyRowParts parts = rowParts(*this, row);
    // A settings load while the key was awaited may have registered the row
    // again; the row keeps a single registration either way.
    removeRegistration(*this, parts);

    // An empty name is a read that failed: the row stays as it was.
    bool accepted = !keyName.isEmpty();
    for (const QLineEdit* field : {splitLineEdit, resetLineEdit, skipsplitLineEdit, undosplitLineEdit,
                                   pausehotkeyLineEdit})
        if (field->text() == keyName)
            accepted = false;
    if (keyName.contains(QLatin1Char('+')))
        accepted = false;

    if (accepted) {
        *parts.registration = registerKey(*this, parts, keyName);
        accepted = parts.registration->has_value();
    }
    if (accepted) {
        parts.field->setText(keyName);
        *parts.previous_key = keyName;
    } else if (*parts.previous_key) {
        // Refused: the row keeps working with the key it had.
        *parts.registration = registerKey(*this, parts, **parts.previous_key);
    }

    for (QPushButton* button : setHotkeyButtons(*this))
        button->setText(QStringLiteral("Set Hotkey"));
    startsplitterButton->setEnabled(true);
    for (QPushButton* button : setHotkeyButtons(*this))
        button->setEnabled(true);
}

// ---------------------------------------------------------------------------

HotkeyWorker::~HotkeyWorker()
{
    if (!thread_.joinable())
        return;
    stopping_ = true;
    keyboard_->cancelReads();
    thread_.join();
}

void HotkeyWorker::start(platform::Keyboard& keyboard, Done done)
{
    if (thread_.joinable())
        thread_.join();
    keyboard_ = &keyboard;
    thread_ = std::thread([this, &keyboard, done = std::move(done)] {
        auto keyName = keyboard.readNextHotkey();
        // While the window is being destroyed nobody is left to tell.
        if (!stopping_)
            done(std::move(keyName));
    });
}
