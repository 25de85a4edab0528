// The main window as the run's host: the run engine reads the window's
// controls, captures the chosen window and shows its progress through it.
#pragma once

#include "frame_pipeline.h"
#include "run_engine.h"

class Vantrel;

class WindowRunHost final : public RunHost {
public:
    explicit WindowRunHost(Vantrel& window) : window_(window) {}

    double now() override;
    void sleepFor(double seconds) override;
    void processEvents() override;
    void waitWithEvents() override;

    QString folderText() override;
    QString splitImageDirectory() override;
    double threshold() override;
    double pauseSeconds() override;
    double fpsLimit() override;
    int comparisonMethod() override;
    bool isChecked(RunOption option) override;
    QString keyText(TimerKey key) override;
    void setThreshold(double value) override;
    void setPauseSeconds(double value) override;
    bool startAllowed() override;
    bool quitRequested() override;

    bool chosenWindowOpen() override;
    const cv::Mat& captureForComparison(bool masked) override;
    bool sendKey(const QString& keyName) override;

    void showRunStarted() override;
    void showRunEnded() override;
    void showStartCaption() override;
    void showRefusal(const StartRefusal& refusal) override;
    void showSplitImage(const cv::Mat& rgbDisplayForm, const QString& fileLabel) override;
    void showFileLabel(const QString& text) override;
    void showCountdown(const QString& text) override;
    void showLoopText(const QString& text) override;
    void showSimilarities(const QString& live, const QString& highest) override;
    void showMovesAllowed(bool undo, bool skip) override;
    void reportKeyFailure(const QString& message) override;

private:
    Vantrel& window_;
    // The run's own captures, apart from the live view's.
    FramePipeline frames_;
};
