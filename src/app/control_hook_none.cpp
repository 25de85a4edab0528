// A build without Qt Network has no control channel.
#include "control_hook.h"

#include <cstdio>

std::unique_ptr<QObject> listenForControl(Vantrel&)
{
    std::fprintf(stderr, "vantrel: this build of Vantrel has no control channel for vantrel-tool control\n");
    return nullptr;
}
