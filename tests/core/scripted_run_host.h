// The run's ports without a window: a clock that moves only when the run
// waits, pictures the test chooses capture by capture, controls as plain
// values, and a log of what the run pressed and showed. Runs take no real time beyond the
// work of comparing.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "run_engine.h"

class ScriptedRunHost final : public RunClock,
                              public RunControls,
                              public RunCapture,
                              public TimerOutput,
                              public RunObserver {
public:
    // The picture the game shows at a capture: one grey level everywhere.
    using Picture = std::function<int()>;

    struct SentKey {
        double time;
        TimerKey key;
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

    // What else happens at every event-processing point, before the scripted
    // actions: a host's own event loop (a link's sockets and timers).
    std::function<void()> events;

    RunPorts ports() { return RunPorts::of(*this); }

    // The engine the failsafe resets; set by the test.
    RunEngine* engine = nullptr;

    // Controls.
    QString folder;
    double thresholdValue = 0.9;
    double pauseValue = 0.0;
    double fps = 60.0;
    int method = 0;
    std::map<RunOption, bool> options;
    std::map<TimerKey, bool> keysSet{{TimerKey::Split, true}, {TimerKey::Reset, true}, {TimerKey::Pause, true}};
    bool windowOpen = true;
    bool startEnabled = true;
    // Keys the keyboard facility fails to send.
    std::vector<TimerKey> brokenKeys;
    Picture picture = [] { return 0; };
    // Scripted seconds a run may take before the failsafe resets it (and
    // turns off everything that would go on).
    double failsafeSeconds = 600.0;

    // What happened.
    double clock = 1000.0;
    std::vector<SentKey> sent;
    std::vector<Capture> captures;
    std::vector<StartRefusal> refusals;
    std::vector<TimerKey> keyFailures;
    std::vector<FileLabel> fileLabels;  // everything the file label told
    struct CountdownStep {
        double time;
        Countdown kind;
        double remainingSeconds;
    };
    std::vector<CountdownStep> countdowns;  // every countdown step
    int runsStarted = 0;
    int runsEnded = 0;
    int eventPoints = 0;
    bool failsafeFired = false;

    // RunClock
    double now() override { return clock; }
    void sleepFor(double seconds) override;
    void processEvents() override;
    void waitWithEvents() override;
    // A load takes no scripted time (the clock is the run's), but the
    // scripted actions run meanwhile.
    void waitForLoad() override;

    // RunControls
    std::optional<QString> chosenFolder() override { return folder; }
    QString splitImageDirectory() override { return folder; }
    double threshold() override { return thresholdValue; }
    double pauseSeconds() override { return pauseValue; }
    double fpsLimit() override { return fps; }
    int comparisonMethod() override { return method; }
    bool isChecked(RunOption option) override { return options[option]; }
    bool keySet(TimerKey key) override { return keysSet[key]; }
    void setThreshold(double value) override;
    void setPauseSeconds(double value) override;
    bool startAllowed() override { return startEnabled; }
    bool quitRequested() override { return false; }

    // RunCapture
    bool chosenWindowOpen() override { return windowOpen; }
    const cv::Mat& captureForComparison(bool masked) override;

    // TimerOutput
    bool press(TimerKey key) override;

    // RunObserver
    void runStarted() override;
    void runEnded() override;
    void refused(const StartRefusal& refusal) override { refusals.push_back(refusal); }
    void splitImageShown(const cv::Mat& display, const QString& fileName) override;
    void fileLabelShown(const FileLabel& label) override { fileLabels.push_back(label); }
    void countdownShown(Countdown kind, double remainingSeconds) override
    {
        countdowns.push_back({clock, kind, remainingSeconds});
    }
    void keyNotSent(TimerKey key) override;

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
