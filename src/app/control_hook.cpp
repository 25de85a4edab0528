/*
 * Turns each action a ControlServer reports into the Vantrel call that its hotkey makes. The
 * returned server owns the listening, so the caller must keep it for as long as control should
 * work.
 */
#include "control_hook.h"

#include <cstdio>

#include "Vantrel.h"
#include "control_channel.h"

std::unique_ptr<QObject> listenForControl(Vantrel& window)
{
    auto server = std::make_unique<ControlServer>();
    QString error;
    if (!server->listen(&error)) {
        std::fprintf(stderr, "vantrel: vantrel-tool control cannot reach this Vantrel: %s\n",
                     error.toLocal8Bit().constData());
        return nullptr;
    }
    // With the window as context object, the connection ends when either the server or the window
    // is destroyed, so the captured reference is not used after the window is gone.
    QObject::connect(server.get(), &ControlServer::requested, &window, [&window](ControlAction action) {
        switch (action) {
        case ControlAction::Start:
        case ControlAction::Split:
            // The split key's hotkey starts the run.
            window.startSplitter();
            break;
        case ControlAction::Reset:
            window.startReset();
            break;
        case ControlAction::Undo:
            window.startUndoSplit();
            break;
        case ControlAction::Skip:
            window.startSkipSplit();
            break;
        case ControlAction::Pause:
            window.startPause();
            break;
        }
    });
    return server;
}
