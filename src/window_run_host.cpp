#include "window_run_host.h"

#include <QApplication>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <thread>

#include "Vantrel.h"

double WindowRunHost::now()
{
    // Monotonic: a change of the system time never stretches or cuts a delay,
    // a pause or the reset image's pause.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void WindowRunHost::sleepFor(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void WindowRunHost::processEvents()
{
    // The run may itself have been started from a posted event (the split
    // key's start request); with the GLib event dispatcher a nested
    // processEvents() then skips the events posted in the same batch, so they
    // are delivered first.
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
}

void WindowRunHost::waitWithEvents() { QTest::qWait(1); }

QString WindowRunHost::folderText() { return window_.splitimagefolderLineEdit->text(); }
QString WindowRunHost::splitImageDirectory() { return window_.split_image_directory; }
double WindowRunHost::threshold() { return window_.similaritythresholdDoubleSpinBox->value(); }
double WindowRunHost::pauseSeconds() { return window_.pauseDoubleSpinBox->value(); }
double WindowRunHost::fpsLimit() { return window_.fpslimitSpinBox->value(); }
int WindowRunHost::comparisonMethod() { return window_.comparisonmethodComboBox->currentIndex(); }

bool WindowRunHost::isChecked(RunOption option)
{
    switch (option) {
    case RunOption::Loop:
        return window_.loopCheckBox->isChecked();
    case RunOption::AutoStartOnReset:
        return window_.autostartonresetCheckBox->isChecked();
    case RunOption::GroupDummySplits:
        return window_.groupDummySplitsCheckBox->isChecked();
    case RunOption::CustomPauseTimes:
        return window_.custompausetimesCheckBox->isChecked();
    case RunOption::CustomThresholds:
        return window_.customthresholdsCheckBox->isChecked();
    case RunOption::ShowLiveSimilarity:
        return window_.showlivesimilarityCheckBox->isChecked();
    case RunOption::ShowHighestSimilarity:
        return window_.showhighestsimilarityCheckBox->isChecked();
    }
    return false;
}

QString WindowRunHost::keyText(TimerKey key)
{
    switch (key) {
    case TimerKey::Split:
        return window_.splitLineEdit->text();
    case TimerKey::Reset:
        return window_.resetLineEdit->text();
    case TimerKey::Pause:
        return window_.pausehotkeyLineEdit->text();
    }
    return {};
}

// The boxes round to two decimals and keep to their ranges.
void WindowRunHost::setThreshold(double value) { window_.similaritythresholdDoubleSpinBox->setValue(value); }
void WindowRunHost::setPauseSeconds(double value) { window_.pauseDoubleSpinBox->setValue(value); }

bool WindowRunHost::startAllowed() { return window_.startsplitterButton->isEnabled(); }

bool WindowRunHost::quitRequested()
{
    // Closing the main window hides it; the application quits once the run
    // has returned to the event loop.
    return window_.run_quit_requested || (window_.run_window_was_visible && !window_.isVisible());
}

bool WindowRunHost::chosenWindowOpen()
{
    return window_.hwnd != 0 && window_.window_system && !window_.window_system->windowTitle(window_.hwnd).empty();
}

const cv::Mat& WindowRunHost::captureForComparison(bool masked)
{
    return frames_.captureForComparison(window_.window_system.get(), window_.hwnd, window_.rect, masked);
}

bool WindowRunHost::sendKey(const QString& keyName)
{
    return window_.keyboard && window_.keyboard->sendKey(keyName.toStdString());
}

void WindowRunHost::showRunStarted() { window_.guiChangesOnStart(); }
void WindowRunHost::showRunEnded() { window_.guiChangesOnReset(); }
void WindowRunHost::showStartCaption() { window_.startsplitterButton->setText(QStringLiteral("Start Auto Splitter")); }
void WindowRunHost::showRefusal(const StartRefusal& refusal) { window_.showStartRefusal(refusal); }

void WindowRunHost::showSplitImage(const cv::Mat& rgbDisplayForm, const QString& fileLabel)
{
    // The slot runs at once (same thread) and copies the pixels into a pixmap
    // while the display form still holds them.
    const QImage picture(rgbDisplayForm.data, rgbDisplayForm.cols, rgbDisplayForm.rows,
                         static_cast<qsizetype>(rgbDisplayForm.step), QImage::Format_RGB888);
    emit window_.updateCurrentSplitImage(picture);
    window_.currentsplitimagefileLabel->setText(fileLabel);
}

void WindowRunHost::showFileLabel(const QString& text) { window_.currentsplitimagefileLabel->setText(text); }

void WindowRunHost::showCountdown(const QString& text)
{
    window_.currentSplitImage->setAlignment(Qt::AlignCenter);
    window_.currentSplitImage->setText(text);
}

void WindowRunHost::showLoopText(const QString& text) { window_.imageloopLabel->setText(text); }

void WindowRunHost::showSimilarities(const QString& live, const QString& highest)
{
    window_.livesimilarityLabel->setText(live);
    window_.highestsimilarityLabel->setText(highest);
}

void WindowRunHost::showMovesAllowed(bool undo, bool skip)
{
    window_.skipsplitButton->setEnabled(skip);
    window_.undosplitButton->setEnabled(undo);
}

void WindowRunHost::reportKeyFailure(const QString& message)
{
    // Where the runner looks during a run, and in the log for afterwards.
    window_.currentsplitimagefileLabel->setText(message);
    std::fprintf(stderr, "vantrel: %s\n", message.toLocal8Bit().constData());
}
