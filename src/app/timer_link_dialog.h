// The Timer menu's dialog: how this machine's Vantrel reaches the timer.
#pragma once

#include <QDialog>

#include "timer_link.h"
#include "ui_timer_link_dialog.h"

class TimerLinkDialog : public QDialog {
    Q_OBJECT

public:
    explicit TimerLinkDialog(const TimerLinkConfig& config, QWidget* parent = nullptr);

    // The link as the dialog shows it now.
    TimerLinkConfig config() const;
    // The controls, for the tests.
    const Ui_TimerLinkDialog& form() const { return ui; }

private:
    void showKind();

    Ui_TimerLinkDialog ui;
    TimerLinkConfig::Kind shownKind_;
};
