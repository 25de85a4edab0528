// The control channel: how `vantrel-tool control ACTION` reaches the running
// Vantrel of the same user, for desktops where Vantrel cannot have global
// hotkeys (Wayland). A local socket only that user can open, nothing on the
// network. The client sends one line naming the action ("split\n"); the
// server answers "ok\n", or "error: unknown command \"X\"\n" for a name it
// does not know; then the client closes.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringView>
#include <optional>

class QLocalSocket;

// What the runner asks for; each acts as the hotkey of the same name.
enum class ControlAction { Start, Split, Reset, Undo, Skip, Pause };

// "start", "split", "reset", "undo", "skip", "pause".
QString controlActionName(ControlAction action);
std::optional<ControlAction> controlActionFromName(QStringView name);
// The names in the order of the actions, joined by "|", for usage texts.
QString controlActionNames();

// The user's own socket: VANTREL_CONTROL_SOCKET when set; on Linux
// $XDG_RUNTIME_DIR/vantrel-control (a folder only the user can enter), or
// else vantrel-control-UID in the temporary folder; on Windows a named pipe
// named with the user name.
QString controlSocketPath();

// Listens on controlSocketPath() while it lives and emits requested() for
// each action a client names. Never blocks; its work is done in the event
// loop of its thread.
class ControlServer : public QObject {
    Q_OBJECT

public:
    explicit ControlServer(QObject* parent = nullptr);
    // Closes the server; its socket file goes with it.
    ~ControlServer() override;

    // False, with *error saying why, when another Vantrel already listens
    // there or the socket cannot be made. A socket file left behind by a
    // Vantrel that ended without closing it is taken over.
    bool listen(QString* error);
    QString path() const;

signals:
    void requested(ControlAction action);

private:
    void serve(QLocalSocket* client);

    QLocalServer server_;
};

// Sends the action to the running Vantrel and waits (up to 2 s for each
// step) for its answer; false, with *error for the runner, when it did not
// take the action. For vantrel-tool, which may block.
bool sendControl(ControlAction action, QString* error);
