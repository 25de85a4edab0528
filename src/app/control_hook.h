// `vantrel-tool control ACTION` reaching this Vantrel: each action as the
// hotkey of the same name.
#pragma once

#include <QObject>
#include <memory>

class Vantrel;

// Listens on the user's control socket while the returned object lives;
// none, with a line on standard error, when it cannot (another Vantrel
// listens, or this build has no control channel).
std::unique_ptr<QObject> listenForControl(Vantrel& window);
