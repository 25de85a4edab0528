// A main window on fake backends, a folder of solid-grey split images and a
// game window whose picture a test scripts capture by capture. Runs are driven
// in-process: runSplitter() returns when the run has ended.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "window_fixture.h"

// Watches widget texts at every event-processing point of a run.
class TextWatcher {
public:
    explicit TextWatcher(std::function<void()> poll);
    void start() { timer_.start(0); }
    void stop() { timer_.stop(); }

private:
    QTimer timer_;
};

// What a capture saw of the run.
struct CaptureNote {
    int capture = 0;
    int image = 0;
    int loop = 0;
    double highest = 0.0;
    size_t keys = 0;
    bool undoEnabled = false;
    bool skipEnabled = false;
    QString startText;
    QString loopLabel;
    double runStart = 0.0;
};

class RunFixture : public WindowFixture {
public:
    // Grey levels far enough apart that different images never match at the
    // default threshold 0.9 (L2 Norm: similarity 1 - difference/255).
    static constexpr int BACKGROUND = 250;

    void SetUp() override;

    Vantrel& w() { return *window; }

    // A solid grey split image (three channels, or four with the given alpha).
    void addImage(const QString& name, int grey, int alpha = -1);
    void addFile(const QString& name, const QByteArray& bytes);
    void addSubfolder(const QString& name);
    QString imagePath(const QString& name) const;

    // The picture the game shows at each capture: a grey level. The function
    // may post actions for the next event-processing point (post()).
    void play(std::function<int(int capture)> greyAt);
    // Shows the grey level of the image that is current at each capture.
    void mirrorCurrentImage();
    int greyOf(const QString& name) const { return greys.at(name); }

    // Runs an action at the run's next event-processing point.
    static void post(std::function<void()> action);

    // Starts a run and returns when runSplitter() returns. A failsafe resets
    // the run (and unchecks Auto Start On Reset) after a generous time; the
    // test then fails.
    void run();

    std::vector<std::string> keys() const { return keyboard->sentKeys(); }
    // (image, loop) of every capture, with repeats of the same position in a
    // row left out.
    std::vector<std::pair<int, int>> positions() const;
    void expectIdleControls();

    QTemporaryDir folder;
    platform::WindowHandle game = 0;
    std::map<QString, int> greys;
    std::vector<CaptureNote> notes;  // one per capture
    bool failsafeFired = false;
    int failsafeMs = 20000;
};
