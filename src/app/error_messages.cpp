// Every refusal the window reports: a parentless modal box titled "Error",
// without icon, with one OK button.
#include <QMessageBox>

#include "Vantrel.h"
#include "message_texts.h"
#include "run_plan.h"

namespace {

void showError(const QString& text)
{
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Error"));
    // File names go into some texts; never let one be taken for markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.exec();
}

}  // namespace

// The refusal's text comes from the one table in run_plan, which vantrel-tool
// reports from as well.
void Vantrel::showStartRefusal(const StartRefusal& refusal) { showError(start_refusal_message(refusal)); }

void Vantrel::splitImageDirectoryError() { showError(message_texts::splitImageDirectoryError()); }
void Vantrel::splitImageDirectoryNotFoundError() { showError(message_texts::splitImageDirectoryNotFoundError()); }
void Vantrel::imageTypeError(const QString& image) { showError(message_texts::imageTypeError(image)); }
void Vantrel::regionError() { showError(message_texts::regionError()); }
void Vantrel::regionSizeError() { showError(message_texts::regionSizeError()); }
void Vantrel::splitHotkeyError() { showError(message_texts::splitHotkeyError()); }
void Vantrel::pauseHotkeyError() { showError(message_texts::pauseHotkeyError()); }
void Vantrel::customThresholdError(const QString& image) { showError(message_texts::customThresholdError(image)); }
void Vantrel::customPauseError(const QString& image) { showError(message_texts::customPauseError(image)); }
void Vantrel::alphaChannelError(const QString& image) { showError(message_texts::alphaChannelError(image)); }
void Vantrel::alignRegionImageTypeError() { showError(message_texts::alignRegionImageTypeError()); }
void Vantrel::alignmentNotMatchedError() { showError(message_texts::alignmentNotMatchedError()); }
void Vantrel::multipleResetImagesError() { showError(message_texts::multipleResetImagesError()); }
void Vantrel::noResetImageThresholdError() { showError(message_texts::noResetImageThresholdError()); }
void Vantrel::resetHotkeyError() { showError(message_texts::resetHotkeyError()); }
void Vantrel::dummySplitsError() { showError(message_texts::dummySplitsError()); }
void Vantrel::oldVersionSettingsFileError() { showError(message_texts::oldVersionSettingsFileError()); }
void Vantrel::invalidSettingsError() { showError(message_texts::invalidSettingsError()); }
void Vantrel::noSettingsFileOnOpenError() { showError(message_texts::noSettingsFileOnOpenError()); }
void Vantrel::tooManySettingsFilesOnOpenError() { showError(message_texts::tooManySettingsFilesOnOpenError()); }
