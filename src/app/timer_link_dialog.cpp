/*
 * Edits a TimerLinkConfig: the constructor copies it into the controls, showKind() adapts the
 * address, labels and enabled state to the chosen kind, and config() builds a new value from the
 * controls. An entry's index in the kind box is cast to and from Kind, so the box and the enum
 * must keep the same order. shownKind_ holds the kind displayed last, which lets showKind() tell a
 * default address from a typed one.
 */
#include "timer_link_dialog.h"

#include <QPushButton>
#include <QStandardItemModel>

namespace {

using Kind = TimerLinkConfig::Kind;
using Transport = TimerLinkConfig::Transport;

// The address a kind starts with: LiveSplit's server on this PC, or
// LiveSplit One's connections from this PC only.
QString defaultHost(Kind kind)
{
    return kind == Kind::LiveSplitOne ? QStringLiteral("127.0.0.1") : QStringLiteral("localhost");
}

QString explanation(Kind kind)
{
    switch (kind) {
    case Kind::Keys:
        return QStringLiteral("Vantrel presses the keys of the Timer Global Hotkeys rows; the timer listens to them "
                              "as its global hotkeys.");
    case Kind::LiveSplitServer:
        return QStringLiteral("Start LiveSplit's server first: Control, then \"Start TCP Server\" or \"Start "
                              "WebSocket Server\" (before version 1.8.29: add the LiveSplit Server layout component, "
                              "then Control, \"Start Server\"). Each split is confirmed by reading the timer back.");
    case Kind::LiveSplitOne:
        return QStringLiteral("Vantrel listens; in LiveSplit One open Settings, \"Connect to Server\" and enter "
                              "ws://ADDRESS:PORT. 127.0.0.1 takes LiveSplit One on this PC only; for a timer on "
                              "another PC enter this PC's network address (or 0.0.0.0).");
    }
    // Reached only by a value outside the enum, such as the -1 of a box with no selection.
    return {};
}

// A choice this build cannot make stays in the list, greyed, saying why.
void offerIfAvailable(QComboBox* box, int index, const TimerLinkConfig& choice)
{
    const QString why = timerLinkUnavailable(choice);
    auto* model = qobject_cast<QStandardItemModel*>(box->model());
    QStandardItem* item = model ? model->item(index) : nullptr;
    if (why.isEmpty() || !item)
        return;
    item->setEnabled(false);
    item->setToolTip(why);
}

}  // namespace

TimerLinkDialog::TimerLinkDialog(const TimerLinkConfig& config, QWidget* parent)
    : QDialog(parent), shownKind_(config.kind)
{
    ui.setupUi(this);
    for (const Kind kind : {Kind::LiveSplitServer, Kind::LiveSplitOne})
        offerIfAvailable(ui.kindComboBox, static_cast<int>(kind), TimerLinkConfig{.kind = kind});
    offerIfAvailable(ui.transportComboBox, 1,
                     TimerLinkConfig{.kind = Kind::LiveSplitServer, .transport = Transport::WebSocket});
    // Greying an entry bars only the user's choice: a stored config that names it is still shown
    // as selected.
    ui.kindComboBox->setCurrentIndex(static_cast<int>(config.kind));
    ui.transportComboBox->setCurrentIndex(config.transport == Transport::WebSocket ? 1 : 0);
    ui.hostLineEdit->setText(config.kind == Kind::Keys ? QString() : config.host);
    ui.portSpinBox->setValue(config.port);
    // The controls were filled before any signal was connected, so this first pass has to be
    // called by hand. It also gives a link stored without an address its default.
    showKind();

    // A link needs an address, keys none: checked again when either changes
    // (the kind after showKind has filled in its address).
    const auto allowOk = [this] {
        // `this->` is needed because the constructor's parameter hides the method of the same
        // name.
        ui.buttonBox->button(QDialogButtonBox::Ok)
            ->setEnabled(this->config().kind == Kind::Keys || !ui.hostLineEdit->text().trimmed().isEmpty());
    };
    connect(ui.kindComboBox, &QComboBox::currentIndexChanged, this, &TimerLinkDialog::showKind);
    connect(ui.kindComboBox, &QComboBox::currentIndexChanged, this, allowOk);
    connect(ui.hostLineEdit, &QLineEdit::textChanged, this, allowOk);
}

void TimerLinkDialog::showKind()
{
    const Kind kind = static_cast<Kind>(ui.kindComboBox->currentIndex());
    // An address left as the other kind's default becomes this kind's.
    const QString host = ui.hostLineEdit->text().trimmed();
    if (host.isEmpty() || host == defaultHost(shownKind_))
        ui.hostLineEdit->setText(kind == Kind::Keys ? QString() : defaultHost(kind));
    // Updated only after the comparison above, which needs the previous kind.
    shownKind_ = kind;

    const bool linked = kind != Kind::Keys;
    ui.transportLabel->setEnabled(kind == Kind::LiveSplitServer);
    ui.transportComboBox->setEnabled(kind == Kind::LiveSplitServer);
    ui.hostLabel->setText(kind == Kind::LiveSplitOne ? QStringLiteral("Listen on") : QStringLiteral("Host"));
    for (QWidget* widget : {static_cast<QWidget*>(ui.hostLabel), static_cast<QWidget*>(ui.hostLineEdit),
                            static_cast<QWidget*>(ui.portLabel), static_cast<QWidget*>(ui.portSpinBox)})
        widget->setEnabled(linked);
    ui.explanationLabel->setText(explanation(kind));
}

TimerLinkConfig TimerLinkDialog::config() const
{
    TimerLinkConfig config;
    config.kind = static_cast<Kind>(ui.kindComboBox->currentIndex());
    // For keys the remaining fields keep TimerLinkConfig's own defaults; whatever the disabled
    // controls hold is dropped.
    if (config.kind == Kind::Keys)
        return config;
    // LiveSplitOne gives WebSocket whatever the disabled transport box shows.
    config.transport = config.kind == Kind::LiveSplitOne || ui.transportComboBox->currentIndex() == 1
        ? Transport::WebSocket
        : Transport::Tcp;
    config.host = ui.hostLineEdit->text().trimmed();
    // The cast keeps 16 bits, so 65536 would become 0: the spin box's range must end at 65535 or
    // below.
    config.port = static_cast<quint16>(ui.portSpinBox->value());
    return config;
}
