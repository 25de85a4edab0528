// vantrel-tool control ACTION: acts in the running Vantrel as the hotkey of
// the same name, for desktops where Vantrel has no global hotkeys.
#include "control_channel.h"
#include "json_output.h"
#include "tool_commands.h"

int controlCommand(const QStringList& args)
{
    const auto action = args.size() == 1 ? controlActionFromName(args.first()) : std::nullopt;
    if (!action) {
        json::printError(QStringLiteral("usage: vantrel-tool control %1").arg(controlActionNames()));
        return 2;
    }
    QString error;
    if (!sendControl(*action, &error)) {
        json::printError(error);
        return 1;
    }
    return 0;
}
