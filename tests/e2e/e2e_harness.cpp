/*
 * Drives the built program from outside, as a user at an X11 desktop would, and reads back what
 * can be seen from there: windows, screen pixels, process output and the key presses a separate
 * logger reports. Keys, clicks and window queries mostly go through xdotool and xwininfo, started
 * by run(); the rest talks to the X server directly. Nearly all waiting goes through waitUntil(),
 * which polls a condition and keeps Qt's events moving. Failures come back as empty strings, false
 * or nullopt, so the tests decide what to report.
 */
#include "e2e_harness.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include "settings_format.h"

// X11 last: its macros (None, Bool, Status) break Qt's and OpenCV's headers.
#include "x11_test_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace e2e {

// The condition is tested before the deadline, so it runs at least once even with a timeout of 0.
// The deadline is looked at only between calls, so a slow condition can overrun it. Conditions may
// call waitUntil() themselves.
bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // QProcess takes in output and state changes through the event loop; without this,
        // conditions on a child process might never come true.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
}

// A program that cannot start or takes too long gives the same empty text as one that prints
// nothing. The exit code and error output are not passed on.
QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(patienceMs))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Returns once xdotool has exited, so all keys have been sent by then, one after another with the
// delay between them.
void pressKeys(const QStringList& keys, int delayMs)
{
    run(QStringLiteral("xdotool"), QStringList{"key", "--delay", QString::number(delayMs)} + keys);
}

// Sends the keys over one connection with no pause between them, unlike pressKeys(), so a receiver
// has to cope with a burst.
void pressAtOnce(const QStringList& keys)
{
    x11test::DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return;
    for (const QString& key : keys) {
        // XTest injects key codes, not names, so each name goes through its keysym to the code of
        // the current keyboard layout.
        const KeyCode code = XKeysymToKeycode(display.get(), XStringToKeysym(key.toLatin1().constData()));
        XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
        XTestFakeKeyEvent(display.get(), code, False, CurrentTime);
    }
    // Xlib buffers requests; this sends them and waits until the server has handled them.
    XSync(display.get(), False);
}

// The anchors keep longer titles that merely contain this one from matching. The title is used as
// a regular expression, so special characters in it keep their pattern meaning. With several
// matches the first id is returned, with none an empty string.
QString visibleWindow(const QString& title)
{
    const QString pattern = QLatin1Char('^') + title + QLatin1Char('$');
    return run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", pattern})
        .section(QLatin1Char('\n'), 0, 0)
        .trimmed();
}

bool openMenu(const QPoint& title)
{
    // Vantrel's windows, its menus among them, carry its taskbar identity.
    const auto windows = [] {
        return run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--class", "^mycompany\\.myproduct"})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
            .size();
    };
    // Counted before the click, because an opened menu shows up only as one more visible window.
    const qsizetype before = windows();
    run(QStringLiteral("xdotool"), {"mousemove", QString::number(title.x()), QString::number(title.y()), "click", "1"});
    return waitUntil([&] { return windows() > before; });
}

QRect windowGeometry(const QString& id)
{
    // xwininfo, not xdotool: xdotool counts openbox's frame offset twice.
    QRect geometry;
    // The value is the last word of a line, so "Width: 640" gives 640. If the window is gone there
    // are no such lines and the rectangle stays empty, which waitForErrorBox() tests for.
    for (const QString& line : run(QStringLiteral("xwininfo"), {"-id", id}).split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        const int value = t.section(QLatin1Char(' '), -1).toInt();
        // moveLeft() and moveTop() keep the size, where setLeft() would change the width; the
        // lines can therefore come in any order.
        if (t.startsWith(QLatin1String("Absolute upper-left X:")))
            geometry.moveLeft(value);
        else if (t.startsWith(QLatin1String("Absolute upper-left Y:")))
            geometry.moveTop(value);
        else if (t.startsWith(QLatin1String("Width:")))
            geometry.setWidth(value);
        else if (t.startsWith(QLatin1String("Height:")))
            geometry.setHeight(value);
    }
    return geometry;
}

// The same seed always gives the same picture, so tests can draw it again instead of storing it.
// The sides must be multiples of 16, or the last block would reach outside the image.
cv::Mat gamePicture(int seed)
{
    cv::Mat picture(GameWindow::height, GameWindow::width, CV_8UC3);
    cv::RNG rng(static_cast<std::uint64_t>(seed) * 7919u + 17u);
    for (int y = 0; y < picture.rows; y += 16)
        for (int x = 0; x < picture.cols; x += 16) {
            // The three bits switch blue, green and red: 5 is binary 101, so blue and red are full
            // and the block is magenta.
            const int colour = rng.uniform(0, 8);
            const cv::Scalar bgr((colour & 1) ? 255 : 0, (colour & 2) ? 255 : 0, (colour & 4) ? 255 : 0);
            picture(cv::Rect(x, y, 16, 16)).setTo(bgr);
        }
    return picture;
}

// ---------------------------------------------------------------------------

struct GameWindow::X11 {
    // Declared before the window so that it is destroyed after it: the window still needs an open
    // connection when it goes.
    x11test::DisplayPtr display{XOpenDisplay(nullptr)};
    std::unique_ptr<x11test::TestWindow> window;
};

GameWindow::GameWindow(const std::string& title) : x11_(std::make_unique<X11>())
{
    Display* display = x11_->display.get();
    if (!display)
        return;
    x11_->window = std::make_unique<x11test::TestWindow>(display, x11test::windowAt(700, 450, width, height, title));
    shown_ = x11_->window->showAndWait();
    if (!shown_)
        return;
    // The frame the window manager put around the content.
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The window manager sets this property on windows it manages, so it is read only after the
    // window has been shown.
    XGetWindowProperty(display, x11_->window->id(), XInternAtom(display, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                       XA_CARDINAL, &type, &format, &items, &after, &data);
    if (data && items == 4) {
        // Xlib hands over 32-bit items as an array of long, even where long has 64 bits; a cast to
        // a 32-bit type would read wrong values there.
        const auto* extents = reinterpret_cast<const long*>(data);  // left, right, top, bottom
        // The region starts at the content, measured from the frame's corner: extents of 1, 1, 20,
        // 1 give the position (1, 20).
        region_ = QRect(static_cast<int>(extents[0]), static_cast<int>(extents[2]), width, height);
    } else {
        // Without the frame size the region is unknown, so the window counts as not shown.
        shown_ = false;
    }
    if (data)
        XFree(data);
}

// Defined here because the unique_ptr can only delete X11 where that type is complete.
GameWindow::~GameWindow() = default;

void GameWindow::show(const cv::Mat& picture)
{
    if (x11_->window)
        x11_->window->showPicture(picture);
}

void GameWindow::close()
{
    // Only the window goes; the connection stays open, and later calls of show() do nothing.
    x11_->window.reset();
}

// ---------------------------------------------------------------------------

Timer::Timer()
{
    // The logger's errors appear directly in the test's own error output, which leaves standard
    // output for the key lines alone.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(E2E_TIMER_KEYLOGGER), {});
}

Timer::~Timer()
{
    process_.kill();
    process_.waitForFinished(patienceMs);
}

// Output can arrive cut in mid-line, so the unfinished rest waits in pending_: "F1\nF" adds F1 and
// keeps "F" for the next call.
void Timer::read()
{
    pending_ += process_.readAllStandardOutput();
    for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
        const QString line = QString::fromUtf8(pending_.left(end));
        pending_.remove(0, end + 1);
        if (line == QLatin1String("ready"))
            ready_ = true;
        else
            presses_ << line;
    }
}

bool Timer::isReady()
{
    waitUntil([this] {
        read();
        // A logger that has quit or never started ends the wait early instead of using up the
        // timeout.
        return ready_ || process_.state() == QProcess::NotRunning;
    });
    return ready_;
}

// Does not wait, and returns every press since the start, not just new ones; callers keep their
// own position in the list.
QStringList Timer::presses()
{
    QCoreApplication::processEvents();
    read();
    return presses_;
}

// ---------------------------------------------------------------------------

QByteArray settingsFile(const RunSettings& s)
{
    // Entries are identified by position alone, so their order must not change. Missing hotkeys
    // become empty values, and switches are stored as the integers 0 and 1.
    return write_settings(SettingsList{
        s.splitFolder + QLatin1Char('/'),
        s.threshold,
        qint64{0},  // L2 Norm
        s.pause,
        s.fpsLimit,
        s.hotkeys.value(0),
        s.hotkeys.value(1),
        s.hotkeys.value(2),
        s.hotkeys.value(3),
        s.hotkeys.value(4),
        qint64{s.region.x()},
        qint64{s.region.y()},
        qint64{s.region.width()},
        qint64{s.region.height()},
        s.windowTitle,
        qint64{0},  // custom pause times
        qint64{0},  // custom thresholds
        qint64{0},  // group dummy splits
        qint64{s.loop ? 1 : 0},
        qint64{s.autoStartOnReset ? 1 : 0},
    });
}

bool sameLook(const MessageBox& a, const MessageBox& b)
{
    // Sizes are compared first because cv::norm() raises an error on differing ones. A maximum
    // difference of 0 means that no channel of any pixel differs; two empty pictures do not count
    // as alike.
    return a.pixels.size() == b.pixels.size() && !a.pixels.empty() && cv::norm(a.pixels, b.pixels, cv::NORM_INF) == 0;
}

// ---------------------------------------------------------------------------

VantrelProcess::VantrelProcess(const QString& workDir, const QString& program, const QStringList& args,
                               const QProcessEnvironment& extraEnv)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
    // The XDG runtime directory has to be accessible to its owner alone.
    QFile::setPermissions(runtime_dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_dir_.path());
    // Inserted last, so a test's own values override those set above.
    for (const QString& name : extraEnv.keys())
        env.insert(name, extraEnv.value(name));
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(workDir);
    process_.start(program, args);
    process_.waitForStarted(patienceMs);
}

VantrelProcess::~VantrelProcess()
{
    process_.kill();
    process_.waitForFinished(patienceMs);
}

// Answers error boxes until the main window shows, and returns an empty string if the program ends
// or time runs out. The counter may be null and is only incremented, so the caller must set it to
// 0 first.
QString VantrelProcess::waitForMainWindow(int* boxesAnswered)
{
    QString main;
    waitUntil([&] {
        main = visibleWindow(QStringLiteral("Vantrel"));
        if (!main.isEmpty() || !isRunning())
            return true;
        const QString box = visibleWindow(QStringLiteral("Error"));
        if (!box.isEmpty()) {
            run(QStringLiteral("xdotool"), {"windowactivate", "--sync", box, "key", "Return"});
            // Waits for this box to go so that it is not answered and counted twice; a following
            // box with another id also ends the wait.
            waitUntil([&] { return visibleWindow(QStringLiteral("Error")) != box; });
            if (boxesAnswered)
                ++*boxesAnswered;
        }
        return false;
    });
    return main;
}

std::optional<MessageBox> VantrelProcess::waitForErrorBox(int timeoutMs)
{
    QString id;
    if (!waitUntil([&] { return !(id = visibleWindow(QStringLiteral("Error"))).isEmpty(); }, timeoutMs))
        return std::nullopt;
    // Active, as a box the user looks at, and fully drawn: its picture no
    // longer changes.
    run(QStringLiteral("xdotool"), {"windowactivate", "--sync", id});
    x11test::DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return std::nullopt;
    MessageBox box{id, {}};
    cv::Mat previous;
    const bool settled = waitUntil([&] {
        const QRect g = windowGeometry(id);
        if (g.isEmpty())
            return false;
        box.pixels = x11test::grabScreen(display.get(), g.x(), g.y(), g.width(), g.height());
        // On the first round the previous picture is empty and cannot match, so at least two equal
        // grabs are needed. The pause after a mismatch keeps those two at least 100 ms apart.
        const bool same = previous.size() == box.pixels.size() && cv::norm(previous, box.pixels, cv::NORM_INF) == 0;
        previous = box.pixels;
        if (!same)
            QThread::msleep(100);
        return same;
    });
    if (!settled)
        return std::nullopt;
    return box;
}

bool VantrelProcess::answer(const MessageBox& box)
{
    run(QStringLiteral("xdotool"), {"windowactivate", "--sync", box.id, "key", "Return"});
    // For a window that no longer exists, xwininfo writes only to its error output, which run()
    // drops, so empty text means the box has closed.
    return waitUntil([&] { return run(QStringLiteral("xwininfo"), {"-id", box.id}).isEmpty(); });
}

// Sends the message a window manager sends when the user clicks the close button, so the program
// goes through its own shutdown, unlike the kill in the destructor. A timeout or a crash gives
// nullopt, since an exit code has meaning only after a normal exit.
std::optional<int> VantrelProcess::closeAndWait(const QString& mainWindow)
{
    x11test::DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return std::nullopt;
    const Window window = mainWindow.toULong();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display.get(), window, False, NoEventMask, &event);
    XSync(display.get(), False);
    if (!process_.waitForFinished(patienceMs) || process_.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return process_.exitCode();
}

QString VantrelProcess::output()
{
    // Reading empties the process's buffers, so each call returns only what has arrived since the
    // last one. Error output follows standard output and is not interleaved with it by time.
    return QString::fromUtf8(process_.readAllStandardOutput() + process_.readAllStandardError());
}

}  // namespace e2e
