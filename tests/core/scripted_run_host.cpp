#include "scripted_run_host.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>

void ScriptedRunHost::when(std::function<bool()> condition, std::function<void()> action)
{
    actions_.push_back({std::move(condition), std::move(action)});
}

void ScriptedRunHost::sleepFor(double seconds)
{
    // A frame that ends a rounding error short of its grid line asks for a
    // sleep below the clock's resolution; a real clock moves on regardless,
    // and so must this one.
    clock += std::max(seconds, 1e-6);
    checkFailsafe();
}

void ScriptedRunHost::processEvents()
{
    ++eventPoints;
    if (events)
        events();
    // An action may add actions: take one at a time.
    for (size_t i = 0; i < actions_.size(); ++i) {
        if (!actions_[i].condition())
            continue;
        const std::function<void()> action = std::move(actions_[i].action);
        actions_.erase(actions_.begin() + static_cast<std::ptrdiff_t>(i));
        action();
        i = static_cast<size_t>(-1);
    }
}

void ScriptedRunHost::waitWithEvents()
{
    clock += 0.001;
    checkFailsafe();
    processEvents();
}

void ScriptedRunHost::waitForLoad()
{
    processEvents();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void ScriptedRunHost::checkFailsafe()
{
    if (failsafeFired || engine == nullptr || clock - run_start_ < failsafeSeconds)
        return;
    failsafeFired = true;
    options[RunOption::AutoStartOnReset] = false;
    options[RunOption::Loop] = false;
    engine->reset();
}

void ScriptedRunHost::setThreshold(double value) { thresholdValue = threshold_box_value(value); }
void ScriptedRunHost::setPauseSeconds(double value) { pauseValue = pause_box_value(value); }

const cv::Mat& ScriptedRunHost::captureForComparison(bool)
{
    const int grey = picture();
    captures.push_back({clock, engine ? engine->splitImageNumber() : -1, engine ? engine->loopNumber() : -1, grey});
    frame_.create(240, 320, CV_8UC3);
    frame_.setTo(cv::Scalar::all(grey));
    return frame_;
}

bool ScriptedRunHost::press(TimerKey key)
{
    sent.push_back({clock, key, engine ? engine->splitImageNumber() : -1, engine ? engine->loopNumber() : -1});
    return std::find(brokenKeys.cbegin(), brokenKeys.cend(), key) == brokenKeys.cend();
}

void ScriptedRunHost::runStarted()
{
    ++runsStarted;
    run_start_ = clock;
}

void ScriptedRunHost::runEnded()
{
    ++runsEnded;
    // The window blanks its file label at a run's end.
    fileLabels.emplace_back();
}

void ScriptedRunHost::splitImageShown(const cv::Mat&, const QString& fileName) { fileLabels.emplace_back(fileName); }

void ScriptedRunHost::keyNotSent(TimerKey key)
{
    keyFailures.push_back(key);
    fileLabels.emplace_back(key);
}
