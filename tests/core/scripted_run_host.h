// A run host without a window: a clock that moves only when the run waits,
// pictures the test chooses capture by capture, controls as plain values, and
// a log of what the run pressed and showed. Runs take no real time beyond the
// work of comparing.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <vector>

#include <opencv2/core.hpp>

#include "run_engine.h"

class ScriptedRunHost final : public RunHost {
public:
    // The picture the game shows at a capture: one grey level everywhere.
    using Picture = std::function<int()>;

    struct SentKey {
        double time;
        QString key;
        int image;
        int loop;
    };
    struct Capture {
        double time;
        int image;
        int loop;
        int grey;
    };

    // Runs `action` once, at the first event-processing point where
    // `condition` holds.
    void when(std::function<bool()> condition, std::function<void()> action);

    // The engine the failsafe resets; set by the test.
    RunEngine* engine = nullptr;

    // Controls.
    QString folder;
    double thresholdValue = 0.9;
    double pauseValue = 0.0;
    double fps = 60.0;
    int method = 0;
    std::map<RunOption, bool> options;
    std::map<TimerKey, QString> keys{{TimerKey::Split, "f1"}, {TimerKey::Reset, "f2"}, {TimerKey::Pause, "f3"}};
    bool windowOpen = true;
    bool startEnabled = true;
    // Keys the keyboard facility fails to send.
    std::vector<QString> brokenKeys;
    Picture picture = [] { return 0; };
    // Scripted seconds a run may take before the failsafe resets it (and
    // turns off everything that would go on).
    double failsafeSeconds = 600.0;

    // What happened.
    double clock = 1000.0;
    std::vector<SentKey> sent;
    std::vector<Capture> captures;
    std::vector<StartRefusal> refusals;
    std::vector<QString> keyFailures;
    std::vector<QString> fileLabels;  // every text the file label took
    QString countdownText;
    std::vector<std::pair<double, QString>> countdowns;  // time and text of every countdown step
    QString loopText;
    int runsStarted = 0;
    int runsEnded = 0;
    int eventPoints = 0;
    bool failsafeFired = false;

    // RunHost
    double now() override { return clock; }
    void sleepFor(double seconds) override;
    void processEvents() override;
    void waitWithEvents() override;
    // A load takes no scripted time (the clock is the run's), but the
    // scripted actions run meanwhile.
    void waitForLoad() override;
    QString folderText() override { return folder; }
    QString splitImageDirectory() override { return folder; }
    double threshold() override { return thresholdValue; }
    double pauseSeconds() override { return pauseValue; }
    double fpsLimit() override { return fps; }
    int comparisonMethod() override { return method; }
    bool isChecked(RunOption option) override { return options[option]; }
    QString keyText(TimerKey key) override { return keys[key]; }
    void setThreshold(double value) override;
    void setPauseSeconds(double value) override;
    bool startAllowed() override { return startEnabled; }
    bool quitRequested() override { return false; }
    bool chosenWindowOpen() override { return windowOpen; }
    const cv::Mat& captureForComparison(bool masked) override;
    bool sendKey(const QString& keyName) override;
    void showRunStarted() override;
    void showRunEnded() override;
    void showStartCaption() override {}
    void showRefusal(const StartRefusal& refusal) override { refusals.push_back(refusal); }
    void showSplitImage(const cv::Mat& display, const QString& fileLabel) override;
    void showFileLabel(const QString& text) override { fileLabels.push_back(text); }
    void showCountdown(const QString& text) override
    {
        countdownText = text;
        countdowns.emplace_back(clock, text);
    }
    void showLoopText(const QString& text) override { loopText = text; }
    void showSimilarities(const QString&, const QString&) override {}
    void showMovesAllowed(bool, bool) override {}
    void reportKeyFailure(const QString& message) override;

private:
    void checkFailsafe();

    struct Action {
        std::function<bool()> condition;
        std::function<void()> action;
    };
    std::vector<Action> actions_;
    cv::Mat frame_;
    double run_start_ = 0.0;
};
