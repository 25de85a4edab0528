// Starts the real program on the test X server and reads what the window
// manager sees: the taskbar identity, the icon taken from the working folder
// and the fixed size.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSize>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Blocks until the tool exits and returns its standard output alone; the exit code is not looked
// at. A tool that cannot start or outlasts ten seconds gives an empty string, the same as one that
// printed nothing.
QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// xdotool takes the name as a regular expression and prints one window id per line. The first id
// is kept; no match gives an empty string.
QString firstVisibleWindow(const QString& titlePattern)
{
    return run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", titlePattern})
        .section(QLatin1Char('\n'), 0, 0)
        .trimmed();
}

// One run of the program, killed by the destructor, so a test that leaves early through a failed
// ASSERT leaves no process behind.
class RunningProgram {
public:
    explicit RunningProgram(const QString& workDir)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
        runtime_dir.setAutoRemove(true);
        // The runtime folder must be open to its owner alone: Qt warns on standard error about
        // other modes, and that warning would turn up in output().
        QFile::setPermissions(runtime_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_dir.path());
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(workDir);
        process.start(QStringLiteral(VANTREL_APP), {});
        // The result is not checked here: if the start failed, the process is not Running and
        // waitForMainWindow() returns an empty id at once.
        process.waitForStarted(10000);
    }

    ~RunningProgram()
    {
        process.kill();
        process.waitForFinished(10000);
    }

    // The main window's id once it is shown; a message box shown before it
    // (the start-up settings load in an empty folder) is answered with Return.
    QString waitForMainWindow()
    {
        QElapsedTimer clock;
        clock.start();
        // Ends early when the program exits. The 30 seconds are checked between rounds only, so
        // slow xdotool calls can stretch the wait beyond them.
        while (clock.elapsed() < 30000 && process.state() == QProcess::Running) {
            const QString main = firstVisibleWindow(QStringLiteral("^Vantrel$"));
            if (!main.isEmpty())
                return main;
            const QString box = firstVisibleWindow(QStringLiteral("^Error$"));
            if (!box.isEmpty())
                run(QStringLiteral("xdotool"), {"windowactivate", "--sync", box, "key", "Return"});
            QThread::msleep(100);
        }
        return {};
    }

    QString output()
    {
        // Reading drains both channels, so a second call gives only what was written since.
        // Standard error follows standard output whatever order they were written in.
        return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    }

    // Declared before process, so it is destroyed after it and the folder outlasts the program.
    QTemporaryDir runtime_dir;
    QProcess process;
};

QSize windowSize(const QString& id)
{
    // Starts as the invalid size -1 x -1, so a failed xwininfo call cannot match an expected size.
    QSize size;
    for (const QString& line : run(QStringLiteral("xwininfo"), {"-id", id}).split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        // The number is the last space-separated part: "Width: 622" gives 622.
        if (t.startsWith(QLatin1String("Width:")))
            size.setWidth(t.section(QLatin1Char(' '), -1).toInt());
        if (t.startsWith(QLatin1String("Height:")))
            size.setHeight(t.section(QLatin1Char(' '), -1).toInt());
    }
    return size;
}

// The whole xprop line comes back, name and type included, as in WM_NAME(STRING) = "Vantrel".
QString property(const QString& id, const char* name)
{
    return run(QStringLiteral("xprop"), {"-id", id, QString::fromLatin1(name)}).trimmed();
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(work_dir.isValid()); }

    QTemporaryDir work_dir;
};

}  // namespace

TEST_F(Startup, WindowCarriesTheTaskbarIdentityAndTheFolderIcon)
{
    // The icon has to be in place before the program starts in this folder.
    ASSERT_TRUE(QFile::copy(QStringLiteral(VANTREL_SOURCE_DIR "/resources/icon.ico"),
                            work_dir.filePath(QStringLiteral("icon.ico"))));
    RunningProgram program(work_dir.path());
    const QString id = program.waitForMainWindow();
    ASSERT_FALSE(id.isEmpty()) << program.output().toStdString();

    // Taskbars group windows by the class part of WM_CLASS.
    EXPECT_EQ(property(id, "WM_CLASS"),
              QStringLiteral("WM_CLASS(STRING) = \"vantrel\", \"mycompany.myproduct.subproduct.version\""));
    EXPECT_TRUE(property(id, "_NET_WM_ICON").contains(QLatin1String("Icon (64 x 64)")))
        << property(id, "_NET_WM_ICON").left(200).toStdString();
    EXPECT_EQ(property(id, "WM_NAME"), QStringLiteral("WM_NAME(STRING) = \"Vantrel\""));

    // 622 x 490, and the user cannot resize it.
    EXPECT_EQ(windowSize(id), QSize(622, 490));
    // Asks for another size from outside, then allows 300 ms for it to take effect, since a
    // refused resize gives no event to wait for.
    run(QStringLiteral("xdotool"), {"windowsize", id, "900", "700"});
    QThread::msleep(300);
    EXPECT_EQ(windowSize(id), QSize(622, 490));
    // Equal minimum and maximum hints are what tell the window manager that the size is fixed.
    EXPECT_TRUE(property(id, "WM_NORMAL_HINTS").contains(QLatin1String("program specified minimum size: 622 by 490")));
    EXPECT_TRUE(property(id, "WM_NORMAL_HINTS").contains(QLatin1String("program specified maximum size: 622 by 490")));
}

TEST_F(Startup, WithoutAnIconFileTheWindowHasNoIconAndNothingIsReported)
{
    // Empty content stands for the round without a file; the other round writes text that is no
    // icon.
    for (const QByteArray& content : {QByteArray(), QByteArray("not an icon at all")}) {
        SCOPED_TRACE(content.isEmpty() ? "no icon.ico" : "unreadable icon.ico");
        QFile::remove(work_dir.filePath(QStringLiteral("icon.ico")));
        // The file object ends with this block, which flushes and closes the file before the
        // program starts.
        if (!content.isEmpty()) {
            QFile broken(work_dir.filePath(QStringLiteral("icon.ico")));
            ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
            broken.write(content);
        }
        RunningProgram program(work_dir.path());
        const QString id = program.waitForMainWindow();
        ASSERT_FALSE(id.isEmpty()) << program.output().toStdString();
        // The window manager may put up a stock icon of its own; ours holds 64 x 64.
        EXPECT_FALSE(property(id, "_NET_WM_ICON").contains(QLatin1String("Icon (64 x 64)")));
        // Covers both output channels up to the moment the main window was found.
        EXPECT_EQ(program.output(), QString());
    }
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
