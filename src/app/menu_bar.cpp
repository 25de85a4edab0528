// The Help menu.
#include <QDesktopServices>

#include "Vantrel.h"
#include "about.h"
#include "help_page.h"

void Vantrel::viewHelp()
{
    // The desktop's browser opens the page in its own process; nothing to wait
    // for and nothing to report if there is none.
    QDesktopServices::openUrl(helpPageUrl(QStringLiteral("tutorial")));
}

void Vantrel::about()
{
    // The new window replaces the old one, which closes as it is destroyed, so
    // there is never more than one About window.
    AboutWidget = std::make_unique<::AboutWidget>();
}
