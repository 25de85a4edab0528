// The main window as the run's ports: the run engine reads the window's
// controls, captures the chosen window, presses the timer's keys and shows its
// progress through these. The texts the run shows are made here.
#include "Vantrel.h"

#include <QApplication>
// Qt Core's own wait with event processing (no test library).
#include <QtCore/qtestsupport_core.h>
#include <chrono>
#include <cstdio>
#include <thread>

#include "capture_windows.h"
#include "file_io.h"
#include "similarity_text.h"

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

std::optional<QString> Vantrel::chosenFolder()
{
    const QString text = ui.splitimagefolderLineEdit->text();
    if (text == NO_FOLDER_SELECTED)
        return std::nullopt;
    return text;
}

QString Vantrel::splitImageDirectory() { return split_image_directory(); }
double Vantrel::threshold() { return ui.similaritythresholdDoubleSpinBox->value(); }
double Vantrel::pauseSeconds() { return ui.pauseDoubleSpinBox->value(); }
double Vantrel::fpsLimit() { return ui.fpslimitSpinBox->value(); }
int Vantrel::comparisonMethod() { return ui.comparisonmethodComboBox->currentIndex(); }

bool Vantrel::isChecked(RunOption option)
{
    switch (option) {
    case RunOption::Loop:
        return ui.loopCheckBox->isChecked();
    case RunOption::AutoStartOnReset:
        return ui.autostartonresetCheckBox->isChecked();
    case RunOption::GroupDummySplits:
        return ui.groupDummySplitsCheckBox->isChecked();
    case RunOption::CustomPauseTimes:
        return ui.custompausetimesCheckBox->isChecked();
    case RunOption::CustomThresholds:
        return ui.customthresholdsCheckBox->isChecked();
    case RunOption::ShowLiveSimilarity:
        return ui.showlivesimilarityCheckBox->isChecked();
    case RunOption::ShowHighestSimilarity:
        return ui.showhighestsimilarityCheckBox->isChecked();
    }
    return false;
}

QString Vantrel::keyText(TimerKey key)
{
    switch (key) {
    case TimerKey::Split:
        return ui.splitLineEdit->text();
    case TimerKey::Reset:
        return ui.resetLineEdit->text();
    case TimerKey::Pause:
        return ui.pausehotkeyLineEdit->text();
    }
    return {};
}

// A link takes all three commands; keys only those assigned.
bool Vantrel::keySet(TimerKey key) { return timer_link || !keyText(key).isEmpty(); }

// The boxes round to two decimals and keep to their ranges.
void Vantrel::setThreshold(double value) { ui.similaritythresholdDoubleSpinBox->setValue(value); }
void Vantrel::setPauseSeconds(double value) { ui.pauseDoubleSpinBox->setValue(value); }

bool Vantrel::startAllowed() { return ui.startsplitterButton->isEnabled(); }

bool Vantrel::quitRequested()
{
    // Closing the main window hides it; the application quits once the run
    // has returned to the event loop.
    return run_quit_requested || (run_window_was_visible && !isVisible());
}

bool Vantrel::chosenWindowOpen()
{
    return !window_title_reads_empty(window_system.get(), hwnd);
}

const cv::Mat& Vantrel::captureForComparison(bool masked)
{
    // A refresh of the live view waiting for the run's capture shows this one.
    const std::optional<LiveViewFeed::Source> waiting = live_view_feed.takeRunCapture();
    return run_frames.captureForComparison(window_system.get(), hwnd, rect, masked, [&](const cv::Mat& capture) {
        if (waiting)
            showLivePicture(capture, *waiting);
    });
}

bool Vantrel::press(TimerKey key)
{
    if (timer_link)
        return timer_link->send(key);
    return keyboard && keyboard->sendKey(keyText(key).toStdString());
}

namespace {

QString unsentKeyText(TimerKey key, bool linked)
{
    const QString what = key == TimerKey::Split   ? QStringLiteral("Split")
                         : key == TimerKey::Reset ? QStringLiteral("Reset")
                                                  : QStringLiteral("Pause");
    return what + (linked ? QStringLiteral(" not sent: the timer link is not connected")
                          : QStringLiteral(" key could not be sent"));
}

// A similarity label's text; a blank where its box is unchecked.
QString similarityText(std::optional<double> similarity)
{
    return similarity ? similarity_label_text(*similarity) : QStringLiteral(" ");
}

}  // namespace

void Vantrel::runStarted() { guiChangesOnStart(); }
void Vantrel::runEnded()
{
    unseen_similarity_texts.reset();
    guiChangesOnReset();
}
void Vantrel::resetTaken() { ui.startsplitterButton->setText(QStringLiteral("Start Auto Splitter")); }
void Vantrel::refused(const StartRefusal& refusal) { showStartRefusal(refusal); }

void Vantrel::splitImageShown(const cv::Mat& rgbDisplayForm, const QString& fileName)
{
    // The slot runs at once (same thread) and copies the pixels into a pixmap
    // while the display form still holds them.
    const QImage picture(rgbDisplayForm.data, rgbDisplayForm.cols, rgbDisplayForm.rows,
                         static_cast<qsizetype>(rgbDisplayForm.step), QImage::Format_RGB888);
    emit updateCurrentSplitImage(picture);
    ui.currentsplitimagefileLabel->setText(display_text(fileName));
}

void Vantrel::fileLabelShown(const FileLabel& label)
{
    if (const QString* name = std::get_if<QString>(&label))
        ui.currentsplitimagefileLabel->setText(display_text(*name));
    else if (const TimerKey* key = std::get_if<TimerKey>(&label))
        ui.currentsplitimagefileLabel->setText(unsentKeyText(*key, timer_link != nullptr));
    else
        ui.currentsplitimagefileLabel->setText(QStringLiteral(" "));
}

void Vantrel::countdownShown(Countdown kind, double remainingSeconds)
{
    const QString caption =
        kind == Countdown::Delay ? QStringLiteral("Delayed Split: ") : QStringLiteral("None (Paused). ");
    ui.currentSplitImage->setAlignment(Qt::AlignCenter);
    ui.currentSplitImage->setText(caption + remaining_seconds_text(remainingSeconds) + QStringLiteral(" sec remaining"));
}

void Vantrel::loopShown(std::optional<int> loop)
{
    ui.imageloopLabel->setText(loop ? QStringLiteral("Image Loop #: ") + QString::number(*loop)
                                 : QStringLiteral("Image Loop #:     -"));
}

void Vantrel::similaritiesShown(std::optional<double> live, std::optional<double> highest)
{
    // Nobody sees the labels: the texts wait for the window to show again.
    if (!exposure_watch.seen()) {
        unseen_similarity_texts.emplace(similarityText(live), similarityText(highest));
        return;
    }
    ui.livesimilarityLabel->setText(similarityText(live));
    ui.highestsimilarityLabel->setText(similarityText(highest));
}

void Vantrel::movesAllowed(bool undo, bool skip)
{
    ui.skipsplitButton->setEnabled(skip);
    ui.undosplitButton->setEnabled(undo);
}

void Vantrel::keyNotSent(TimerKey key)
{
    // Where the runner looks during a run, and in the log for afterwards.
    const QString message = unsentKeyText(key, timer_link != nullptr);
    ui.currentsplitimagefileLabel->setText(message);
    std::fprintf(stderr, "vantrel: %s\n", message.toLocal8Bit().constData());
}
