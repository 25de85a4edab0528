#include "about.h"

#include "help_page.h"
#include "window_font.h"

AboutWidget::AboutWidget() : QWidget(nullptr)
{
    setupUi(this);
    setFont(compactWindowFont());
    // The credit and donate links lead to sections of the bundled help page,
    // whose place is known only at run time.
    createdbyLabel->setText(withHelpPageLinks(createdbyLabel->text()));
    donatebuttonLabel->setText(withHelpPageLinks(donatebuttonLabel->text()));
    createdbyLabel->setOpenExternalLinks(true);
    donatebuttonLabel->setOpenExternalLinks(true);
    show();
}
