// The main window as the run's host: the run engine reads the window's
// controls, captures the chosen window and shows its progress through these.
#include "Vantrel.h"

#include <QApplication>
// Qt Core's own wait with event processing (no test library).
#include <QtCore/qtestsupport_core.h>
#include <chrono>
#include <cstdio>
#include <thread>

double Vantrel::now()
{
    // Monotonic: a change of the system time never stretches or cuts a delay,
    // a pause or the reset image's pause.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Vantrel::sleepFor(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void Vantrel::processEvents()
{
    // The run may itself have been started from a posted event (the split
    // key's start request); with the GLib event dispatcher a nested
    // processEvents() then skips the events posted in the same batch, so they
    // are delivered first.
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
}

void Vantrel::waitWithEvents() { QTest::qWait(1); }
void Vantrel::waitForLoad() { QTest::qWait(1); }

QString Vantrel::folderText() { return splitimagefolderLineEdit->text(); }
QString Vantrel::splitImageDirectory() { return split_image_directory(); }
double Vantrel::threshold() { return similaritythresholdDoubleSpinBox->value(); }
double Vantrel::pauseSeconds() { return pauseDoubleSpinBox->value(); }
double Vantrel::fpsLimit() { return fpslimitSpinBox->value(); }
int Vantrel::comparisonMethod() { return comparisonmethodComboBox->currentIndex(); }

bool Vantrel::isChecked(RunOption option)
{
    switch (option) {
    case RunOption::Loop:
        return loopCheckBox->isChecked();
    case RunOption::AutoStartOnReset:
        return autostartonresetCheckBox->isChecked();
    case RunOption::GroupDummySplits:
        return groupDummySplitsCheckBox->isChecked();
    case RunOption::CustomPauseTimes:
        return custompausetimesCheckBox->isChecked();
    case RunOption::CustomThresholds:
        return customthresholdsCheckBox->isChecked();
    case RunOption::ShowLiveSimilarity:
        return showlivesimilarityCheckBox->isChecked();
    case RunOption::ShowHighestSimilarity:
        return showhighestsimilarityCheckBox->isChecked();
    }
    return false;
}

QString Vantrel::keyText(TimerKey key)
{
    switch (key) {
    case TimerKey::Split:
        return splitLineEdit->text();
    case TimerKey::Reset:
        return resetLineEdit->text();
    case TimerKey::Pause:
        return pausehotkeyLineEdit->text();
    }
    return {};
}

// The boxes round to two decimals and keep to their ranges.
void Vantrel::setThreshold(double value) { similaritythresholdDoubleSpinBox->setValue(value); }
void Vantrel::setPauseSeconds(double value) { pauseDoubleSpinBox->setValue(value); }

bool Vantrel::startAllowed() { return startsplitterButton->isEnabled(); }

bool Vantrel::quitRequested()
{
    // Closing the main window hides it; the application quits once the run
    // has returned to the event loop.
    return run_quit_requested || (run_window_was_visible && !isVisible());
}

bool Vantrel::chosenWindowOpen()
{
    return hwnd != 0 && window_system && !window_system->windowTitle(hwnd).empty();
}

const cv::Mat& Vantrel::captureForComparison(bool masked)
{
    return run_frames.captureForComparison(window_system.get(), hwnd, rect, masked);
}

bool Vantrel::sendKey(const QString& keyName)
{
    return keyboard && keyboard->sendKey(keyName.toStdString());
}

void Vantrel::showRunStarted() { guiChangesOnStart(); }
void Vantrel::showRunEnded() { guiChangesOnReset(); }
void Vantrel::showStartCaption() { startsplitterButton->setText(QStringLiteral("Start Auto Splitter")); }
void Vantrel::showRefusal(const StartRefusal& refusal) { showStartRefusal(refusal); }

void Vantrel::showSplitImage(const cv::Mat& rgbDisplayForm, const QString& fileLabel)
{
    // The slot runs at once (same thread) and copies the pixels into a pixmap
    // while the display form still holds them.
    const QImage picture(rgbDisplayForm.data, rgbDisplayForm.cols, rgbDisplayForm.rows,
                         static_cast<qsizetype>(rgbDisplayForm.step), QImage::Format_RGB888);
    emit updateCurrentSplitImage(picture);
    currentsplitimagefileLabel->setText(fileLabel);
}

void Vantrel::showFileLabel(const QString& text) { currentsplitimagefileLabel->setText(text); }

void Vantrel::showCountdown(const QString& text)
{
    currentSplitImage->setAlignment(Qt::AlignCenter);
    currentSplitImage->setText(text);
}

void Vantrel::showLoopText(const QString& text) { imageloopLabel->setText(text); }

void Vantrel::showSimilarities(const QString& live, const QString& highest)
{
    livesimilarityLabel->setText(live);
    highestsimilarityLabel->setText(highest);
}

void Vantrel::showMovesAllowed(bool undo, bool skip)
{
    skipsplitButton->setEnabled(skip);
    undosplitButton->setEnabled(undo);
}

void Vantrel::reportKeyFailure(const QString& message)
{
    // Where the runner looks during a run, and in the log for afterwards.
    currentsplitimagefileLabel->setText(message);
    std::fprintf(stderr, "vantrel: %s\n", message.toLocal8Bit().constData());
}
