// The five rows of the "Timer Global Hotkeys" group, in the order of
// Vantrel::HotkeyRow: the one list of what makes up a row, used by key
// assignment and by a settings load.
#pragma once

#include <array>

#include "Vantrel.h"

struct HotkeyRowParts {
    Vantrel::HotkeyRow row;
    QLineEdit* Ui_MainWindow::*field;
    QPushButton* Ui_MainWindow::*button;
    // The settings entry holding the row's key.
    SettingsIndex setting;
    // The run's request the key makes, from the keyboard facility's thread.
    void (Vantrel::*callback)();
};

inline constexpr std::array<HotkeyRowParts, 5> hotkey_rows = {{
    {Vantrel::HotkeyRow::Split, &Ui_MainWindow::splitLineEdit, &Ui_MainWindow::setsplithotkeyButton,
     SPLIT_KEY, &Vantrel::startSplitter},
    {Vantrel::HotkeyRow::Reset, &Ui_MainWindow::resetLineEdit, &Ui_MainWindow::setresethotkeyButton,
     RESET_KEY, &Vantrel::startReset},
    {Vantrel::HotkeyRow::SkipSplit, &Ui_MainWindow::skipsplitLineEdit, &Ui_MainWindow::setskipsplithotkeyButton,
     SKIP_SPLIT_KEY, &Vantrel::startSkipSplit},
    {Vantrel::HotkeyRow::UndoSplit, &Ui_MainWindow::undosplitLineEdit, &Ui_MainWindow::setundosplithotkeyButton,
     UNDO_SPLIT_KEY, &Vantrel::startUndoSplit},
    {Vantrel::HotkeyRow::Pause, &Ui_MainWindow::pausehotkeyLineEdit, &Ui_MainWindow::setpausehotkeyButton,
     PAUSE_KEY, &Vantrel::startPause},
}};

inline const HotkeyRowParts& hotkey_row(Vantrel::HotkeyRow row) { return hotkey_rows[static_cast<std::size_t>(row)]; }
