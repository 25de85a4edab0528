// The window's side of the timer link: the Timer menu, the link's state under
// the window, the hotkeys left alone while the link drives the run, and what
// the runner does on the timer turned into the run's requests.
#include <QLabel>
#include <QSettings>
#include <QStatusBar>
#include <cstdio>

#include "Vantrel.h"
#include "hotkey_rows.h"
#include "timer_link_dialog.h"

namespace {

const QString hotkeysHeading = QStringLiteral("Timer Global Hotkeys");

QString actionName(TimerKey key)
{
    return key == TimerKey::Split ? QStringLiteral("Split") : key == TimerKey::Reset ? QStringLiteral("Reset")
                                                                                      : QStringLiteral("Pause");
}

void announce(const QString& text) { std::fprintf(stderr, "vantrel: %s\n", text.toLocal8Bit().constData()); }

}  // namespace

std::unique_ptr<QSettings> machineSettings()
{
    return std::make_unique<QSettings>(QSettings::UserScope, QStringLiteral("Vantrel"), QStringLiteral("Vantrel"));
}

void Vantrel::setTimerLink(const TimerLinkConfig& config)
{
    timer_link.reset();
    timer_link_config = config;
    if (config.kind != TimerLinkConfig::Kind::Keys) {
        timer_link = makeTimerLink(config);
        if (!timer_link) {
            // A link this build cannot make (a stored choice from another
            // build): keys it is.
            announce(QStringLiteral("timer link: ") + timerLinkUnavailable(config) + QStringLiteral("; pressing keys"));
            timer_link_config = TimerLinkConfig{};
        }
    }

    if (timer_link) {
        connect(timer_link.get(), &TimerLink::stateChanged, this, &Vantrel::showTimerLinkState);
        connect(timer_link.get(), &TimerLink::commandFailed, this, &Vantrel::timerCommandFailed);
        connect(timer_link.get(), &TimerLink::timerActed, this, &Vantrel::followTimer);
    }
    listenToHotkeys(!timer_link);
    showTimerLinkState();
}

void Vantrel::chooseTimerLink()
{
    TimerLinkDialog dialog(timer_link_config, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const TimerLinkConfig chosen = dialog.config();
    chosen.save(*machineSettings());
    if (chosen != timer_link_config)
        setTimerLink(chosen);
}

void Vantrel::showTimerLinkState()
{
    const QString text = timer_link ? timer_link->describe() : QString();
    if (text != timer_link_text) {
        timer_link_text = text;
        announce(QStringLiteral("timer link: ") + (timer_link ? text : QStringLiteral("keys")));
    }

    // The state shows under the window while there is a link; with keys the
    // window is as it always was.
    if (timer_link) {
        if (!timer_link_label) {
            timer_link_label = new QLabel(this);
            statusBar()->addWidget(timer_link_label, 1);
            statusBar()->setSizeGripEnabled(false);
        }
        timer_link_label->setText(text);
        timer_link_label->setToolTip(text);
        statusBar()->show();
        setFixedSize(622, 490 + statusBar()->sizeHint().height());
    } else if (timer_link_label) {
        statusBar()->hide();
        setFixedSize(622, 490);
    }

    ui.timerglobalhotkeysLabel->setText(timer_link ? hotkeysHeading + QStringLiteral(": off") : hotkeysHeading);
    ui.timerglobalhotkeysLabel->setToolTip(
        timer_link ? QStringLiteral("The timer link drives the run: the global hotkeys are not listened to. "
                                    "The rows keep their keys for when the link is off.")
                   : QString());
    ui.timerglobalhotkeysLabel->adjustSize();
}

void Vantrel::listenToHotkeys(bool listen)
{
    hotkeys_listened = listen;
    for (const HotkeyRowParts& row : hotkey_rows) {
        remove_hotkey_registration(row);
        const QString key = (ui.*row.field)->text();
        if (listen && !key.isEmpty())
            rowHotkey(row.row).registration = register_hotkey(row, key);
    }
}

void Vantrel::timerCommandFailed(TimerKey key, const QString& reason)
{
    // Where a key that could not be sent is shown, and in the log.
    const QString message = actionName(key) + QStringLiteral(" not taken by the timer: ") + reason;
    ui.currentsplitimagefileLabel->setText(message);
    announce(message);
}

void Vantrel::followTimer(TimerAction action)
{
    // As the hotkeys do: the runner acted on the timer, the run follows.
    switch (action) {
    case TimerAction::Started:
        emit startSplitterSignal();
        break;
    case TimerAction::Reset:
        emit resetSignal();
        break;
    case TimerAction::SplitUndone:
        emit undoSplitSignal();
        break;
    case TimerAction::SplitSkipped:
        emit skipSplitSignal();
        break;
    }
}
