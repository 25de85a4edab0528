// Every refusal the window reports: a parentless modal box titled "Error",
// without icon, with one OK button.
#include <QMessageBox>

#include "Vantrel.h"
#include "message_texts.h"
#include "run_plan.h"

void Vantrel::showError(const QString& text)
{
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Error"));
    // File names go into some texts; never let one be taken for markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.exec();
}

// The refusal's text comes from the one table in run_plan, which vantrel-tool
// reports from as well.
void Vantrel::showStartRefusal(const StartRefusal& refusal) { showError(start_refusal_message(refusal)); }
