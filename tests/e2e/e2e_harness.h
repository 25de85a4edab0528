// The end-to-end harness: the built program run the way a runner runs it, on
// the test X server. A game window of the test's own shows pictures that the
// test changes, a key logger in another process plays the timer, xdotool plays
// the user, and a temporary working folder holds the split images and one
// settings file.
#pragma once

#include <QByteArray>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

namespace e2e {

// Generous: other builds and tests may keep the machine busy.
constexpr int patienceMs = 20000;

// Lets Qt handle events (the processes' output) until `done` holds or
// `timeoutMs` pass; whether it held.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = patienceMs);

// Runs a program to its end and gives its standard output.
QString run(const QString& program, const QStringList& args);

// The user at the keyboard: presses and releases each key (xdotool key
// names, "F1"), `delayMs` apart.
void pressKeys(const QStringList& keys, int delayMs = 20);

// Presses and releases each key in turn through XTest, all sent at once: the
// program gets them as close together as a server delivers them.
void pressAtOnce(const QStringList& keys);

// The id of a visible window whose title is exactly `title`, empty when none.
QString visibleWindow(const QString& title);

// Clicks a menu bar's title at a screen point and waits until the menu is
// open (a new window of the program shows).
bool openMenu(const QPoint& title);

// Where a window's content lies on the screen.
QRect windowGeometry(const QString& id);

// A picture for the game window: blocks of 16 x 16 pixels in eight pure
// colours, chosen by `seed`. Two pictures of different seeds are far apart by
// every comparison method (similarity about 0.3), and each matches itself
// exactly.
cv::Mat gamePicture(int seed);

// The game: a top-level window of the test process's own X connection whose
// content is a picture that the test changes.
class GameWindow {
public:
    static constexpr int width = 320;
    static constexpr int height = 240;

    explicit GameWindow(const std::string& title);
    ~GameWindow();
    GameWindow(const GameWindow&) = delete;
    GameWindow& operator=(const GameWindow&) = delete;

    bool isShown() const { return shown_; }
    void show(const cv::Mat& picture);
    void close();
    // The content as a capture region: relative to the frame's top-left corner.
    QRect region() const { return region_; }

private:
    struct X11;  // the connection and the window, kept out of this header
    std::unique_ptr<X11> x11_;
    bool shown_ = false;
    QRect region_;
};

// The timer: a key logger in a process of its own that sees every key press
// on the display, the user's and Vantrel's alike.
class Timer {
public:
    Timer();
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Whether it listens.
    bool isReady();
    // Every press so far, by keysym name ("F1"), in the order they happened.
    QStringList presses();

private:
    void read();

    QProcess process_;
    QByteArray pending_;
    bool ready_ = false;
    QStringList presses_;
};

// What a runner keeps in the settings file. The timer's keys are F1 to F5
// unless the rows say otherwise.
struct RunSettings {
    QString splitFolder;  // without the final separator
    QString windowTitle;
    QRect region;
    double threshold = 0.9;
    double pause = 0.0;
    double fpsLimit = 60.0;
    bool loop = false;
    bool autoStartOnReset = false;
    // The Timer Global Hotkeys rows: Split, Reset, Skip Split, Undo Split,
    // Pause; an empty one has no key.
    QStringList hotkeys = {QStringLiteral("f1"), QStringLiteral("f2"), QStringLiteral("f3"), QStringLiteral("f4"),
                           QStringLiteral("f5")};
};

// The bytes of a settings file, made by the program's own writer.
QByteArray settingsFile(const RunSettings& settings);

// A message box's look: two boxes with the same text look the same.
struct MessageBox {
    QString id;
    cv::Mat pixels;
};

bool sameLook(const MessageBox& a, const MessageBox& b);

// The built program (or `program` with `args`, a wrapper that ends by
// executing it), started in `workDir` on the test display. Killed when the
// object goes.
class VantrelProcess {
public:
    explicit VantrelProcess(const QString& workDir, const QString& program = QStringLiteral(VANTREL_APP),
                            const QStringList& args = {}, const QProcessEnvironment& extraEnv = {});
    ~VantrelProcess();
    VantrelProcess(const VantrelProcess&) = delete;
    VantrelProcess& operator=(const VantrelProcess&) = delete;

    qint64 pid() const { return process_.processId(); }
    bool isRunning() const { return process_.state() == QProcess::Running; }

    // The main window's id once it shows, empty when it does not. Message
    // boxes shown before it are answered with Return and counted.
    QString waitForMainWindow(int* boxesAnswered = nullptr);

    // The next message box titled "Error", left open.
    std::optional<MessageBox> waitForErrorBox(int timeoutMs = patienceMs);

    // Answers a box with Return and waits until it has gone.
    bool answer(const MessageBox& box);

    // Asks the main window to close, as the window manager's close button
    // does, and gives the exit status (nullopt: still running, or crashed).
    std::optional<int> closeAndWait(const QString& mainWindow);

    QString output();

private:
    QTemporaryDir runtime_dir_;
    QProcess process_;
};

}  // namespace e2e
