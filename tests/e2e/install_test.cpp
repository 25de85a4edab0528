// Installation on Linux: `cmake --install` into a temporary prefix gives the
// programs, the desktop entry, the icons and the help page; the installed
// program comes up without a display (offscreen) and on the test display,
// where its window class is the desktop entry's and View Help opens the
// installed page; and cpack makes a Debian package of the same tree.
#include <opencv2/imgcodecs.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <csignal>

#include "e2e_harness.h"

using namespace e2e;

namespace {

// Runs the built tree's install step once for the whole suite, and the tests then examine or start
// what landed in that one temporary prefix. If the step fails, SetUp fails each test before its
// body runs. The prefix and the Debian package are held to the same sorted list of relative paths,
// built from the constants here, so a change to what is installed has to be made in that list too.
// Tests that start the program give it a temporary working folder with a settings file, which
// keeps the shared prefix unchanged.
const QString identity = QStringLiteral("mycompany.myproduct.subproduct.version");
const QString desktopEntryPath = QStringLiteral("share/applications/") + identity + QStringLiteral(".desktop");
const int iconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// `ok` says only that the program ran and ended normally; it may still have exited with an error,
// so callers check `status` as well. The defaults stand for a run that gave no result.
struct Finished {
    bool ok = false;
    int status = -1;
    QString out;
    QString err;
};

Finished runToEnd(const QString& program, const QStringList& args, int timeoutMs = 300000)
{
    QProcess p;
    p.start(program, args);
    // waitForFinished is also false when the program could not start, so a missing program, a
    // timeout (five minutes by default) and a crash all give the default Finished, with the output
    // dropped.
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit)
        return {};
    return {true, p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty. The wait for the browser's note relies on this,
    // as that file does not exist at first.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file below `root`, by its path relative to it.
QStringList filesBelow(const QString& root)
{
    QStringList files;
    // Hidden files count too, so a stray dot file in the prefix fails the comparison. Folders are
    // not listed.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    // The iterator promises no order; sorting here and in expectedFiles lets the two lists be
    // compared element by element.
    files.sort();
    return files;
}

QStringList expectedFiles()
{
    QStringList files{QStringLiteral("bin/vantrel"), QStringLiteral("bin/vantrel-tool"), desktopEntryPath,
                      QStringLiteral("share/vantrel/help/index.html")};
    // One arg fills both places of %1: size 16 gives share/icons/hicolor/16x16/apps/vantrel.png.
    // With the four fixed paths, the seven sizes make 11 files.
    for (const int size : iconSizes)
        files << QStringLiteral("share/icons/hicolor/%1x%1/apps/vantrel.png").arg(size);
    files.sort();
    return files;
}

// One value of the desktop entry's [Desktop Entry] group.
QString entryValue(const QString& entry, const QString& key)
{
    // The first matching line wins, and a missing key gives an empty string. The '=' in the match
    // keeps a key from matching a longer one that begins with it; for "Exec", the line
    // "Exec=vantrel" loses its first five characters and gives "vantrel".
    for (const QString& line : entry.split(QLatin1Char('\n')))
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    return {};
}

// The installation is static because all tests share it. A test that left a file in the prefix
// would break the exact file list.
class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        prefix_ = new QTemporaryDir;
        const Finished install =
            runToEnd(QStringLiteral(CMAKE_COMMAND), {"--install", QStringLiteral(BUILD_DIR), "--prefix", prefix_->path()});
        installed_ = install.ok && install.status == 0;
        // The output is printed here because the assertion in SetUp can only say that the flag is
        // false.
        if (!installed_)
            std::fprintf(stderr, "cmake --install failed:\n%s%s\n", qPrintable(install.out), qPrintable(install.err));
    }

    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the installed tree from the disk, so this must
        // wait until the last test is done.
        delete prefix_;
        prefix_ = nullptr;
    }

    // After a fatal failure in SetUp, GoogleTest skips the test body, so no test works on a
    // partial installation.
    void SetUp() override { ASSERT_TRUE(installed_); }

    static QString path(const QString& relative) { return QDir(prefix_->path()).filePath(relative); }

    // A working folder whose settings file loads without a word.
    static void writeSettings(const QTemporaryDir& work)
    {
        RunSettings s;
        s.splitFolder = work.path();
        // These tests never start a run, so no window needs to have this title.
        s.windowTitle = QStringLiteral("No Such Game");
        s.region = QRect(1, 20, 320, 240);
        QFile file(work.filePath(QStringLiteral("run.pkl")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(settingsFile(s));
    }

    static QTemporaryDir* prefix_;
    static bool installed_;
};

QTemporaryDir* Installed::prefix_ = nullptr;
bool Installed::installed_ = false;

}  // namespace

TEST_F(Installed, PutsTheProgramsTheDesktopEntryTheIconsAndTheHelpPageInPlace)
{
    // The lists must be equal, so an extra file fails the test just as a missing one does.
    EXPECT_EQ(filesBelow(prefix_->path()), expectedFiles());
    for (const char* program : {"bin/vantrel", "bin/vantrel-tool"})
        EXPECT_TRUE(QFileInfo(path(QString::fromLatin1(program))).isExecutable()) << program;
    for (const int size : iconSizes) {
        // IMREAD_UNCHANGED keeps the alpha channel that the check for four channels needs. An
        // unreadable icon gives an empty Mat, which fails the size checks.
        const cv::Mat icon = cv::imread(path(QStringLiteral("share/icons/hicolor/%1x%1/apps/vantrel.png").arg(size))
                                            .toStdString(),
                                        cv::IMREAD_UNCHANGED);
        EXPECT_EQ(icon.cols, size);
        EXPECT_EQ(icon.rows, size);
        EXPECT_EQ(icon.channels(), 4) << "an icon with transparent corners";
    }
    EXPECT_EQ(fileBytes(path(QStringLiteral("share/vantrel/help/index.html"))),
              fileBytes(QStringLiteral(VANTREL_SOURCE_DIR "/resources/help/index.html")));
}

TEST_F(Installed, DesktopEntryIsValidAndNamesTheProgramItsIconAndItsWindowClass)
{
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    ASSERT_FALSE(validator.isEmpty()) << "desktop-file-validate missing (package desktop-file-utils)";
    const Finished validated = runToEnd(validator, {path(desktopEntryPath)});
    EXPECT_TRUE(validated.ok && validated.status == 0) << validated.out.toStdString() << validated.err.toStdString();
    // The validator can exit with 0 and still print hints or warnings, so its output must be empty
    // too.
    EXPECT_EQ(validated.out + validated.err, QString()) << "hints or warnings";

    const QString entry = QString::fromUtf8(fileBytes(path(desktopEntryPath)));
    EXPECT_EQ(entryValue(entry, QStringLiteral("Exec")), QStringLiteral("vantrel"));
    EXPECT_EQ(entryValue(entry, QStringLiteral("Icon")), QStringLiteral("vantrel"));
    EXPECT_EQ(entryValue(entry, QStringLiteral("StartupWMClass")), identity);
}

TEST_F(Installed, ComesUpWithoutADisplayAndEndsOnTerm)
{
    QTemporaryDir work;
    writeSettings(work);
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Qt warns when this folder is unset or open to other users. A QTemporaryDir belongs to its
    // owner alone, so no such warning ends up among the complaints below.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), work.path());
    // Qt reports each window it paints: the main window painted is the
    // program up and running.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.widgets.painting=true"));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(work.path());
    program.start(path(QStringLiteral("bin/vantrel")), {});
    QByteArray err;
    const bool painted = waitUntil([&] {
        // Each read empties the pipe, so the pieces are gathered: the marker may arrive split over
        // two reads, and the whole text is checked at the end.
        err += program.readAllStandardError();
        return err.contains("of top level Vantrel(") || program.state() == QProcess::NotRunning;
    });
    // The wait also ends when the program exits, which saves the full timeout after an early
    // failure, so the state has to be checked again here.
    EXPECT_TRUE(painted && program.state() == QProcess::Running) << err.right(2000).toStdString();

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(patienceMs));
    err += program.readAllStandardError();
    // On Unix, Qt reports death by a signal as CrashExit, with the signal's number as the exit
    // code. A program that caught the signal and returned would be a NormalExit and fail here.
    EXPECT_EQ(program.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(program.exitCode(), SIGTERM) << "ended otherwise than by the signal";
    // Nothing but Qt's painting reports: no missing plugin, font or resource.
    QStringList complaints;
    for (const QByteArray& line : err.split('\n'))
        if (!line.isEmpty() && !line.startsWith("qt.widgets.painting:"))
            complaints << QString::fromUtf8(line);
    EXPECT_EQ(complaints, QStringList());
}

TEST_F(Installed, RunsOnTheDisplayUnderItsDesktopEntrysClassAndOpensTheInstalledHelp)
{
    QTemporaryDir work;
    writeSettings(work);
    // A browser of the test's own, the desktop's choice for web pages and
    // files: it writes down what it was asked to open.
    const QString opened = work.filePath(QStringLiteral("opened.txt"));
    const QString browser = work.filePath(QStringLiteral("browser.sh"));
    {
        // The block closes the script, and so writes it out, before anything tries to run it.
        QFile script(browser);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(opened).toUtf8());
        script.setPermissions(script.permissions() | QFile::ExeOwner);
    }
    ASSERT_TRUE(QDir(work.path()).mkpath(QStringLiteral("data/applications")));
    ASSERT_TRUE(QDir(work.path()).mkpath(QStringLiteral("config")));
    {
        QFile entry(work.filePath(QStringLiteral("data/applications/test-browser.desktop")));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        // arg replaces only numbered places, so %u stays in the entry, where the desktop fills in
        // the URL to open.
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Test Browser\nExec=%1 %u\n"
                                   "MimeType=text/html;x-scheme-handler/file;\n")
                        .arg(browser)
                        .toUtf8());
        QFile mime(work.filePath(QStringLiteral("config/mimeapps.list")));
        ASSERT_TRUE(mime.open(QIODevice::WriteOnly));
        mime.write("[Default Applications]\ntext/html=test-browser.desktop\n"
                   "x-scheme-handler/file=test-browser.desktop\n");
    }
    QProcessEnvironment env;
    env.insert(QStringLiteral("XDG_DATA_HOME"), work.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), work.filePath(QStringLiteral("config")));
    // Some openers go by this variable instead of the MIME defaults; either way leads to the same
    // script.
    env.insert(QStringLiteral("BROWSER"), browser);

    VantrelProcess vantrel(work.path(), path(QStringLiteral("bin/vantrel")), {}, env);
    int boxes = 0;
    const QString mainWindow = vantrel.waitForMainWindow(&boxes);
    ASSERT_FALSE(mainWindow.isEmpty()) << vantrel.output().toStdString();
    EXPECT_EQ(boxes, 0);

    // Taskbars group the window under the entry whose StartupWMClass is the
    // class part of WM_CLASS.
    const QString entry = QString::fromUtf8(fileBytes(path(desktopEntryPath)));
    // WM_CLASS holds the instance name and then the class. The class is compared with the value in
    // the installed entry itself, so the two cannot drift apart.
    EXPECT_EQ(run(QStringLiteral("xprop"), {"-id", mainWindow, "WM_CLASS"}).trimmed(),
              QStringLiteral("WM_CLASS(STRING) = \"vantrel\", \"%1\"")
                  .arg(entryValue(entry, QStringLiteral("StartupWMClass"))));

    // Help > View Help. Help is the third title of the menu bar, after File
    // and Timer.
    const QRect window = windowGeometry(mainWindow);
    // The point is measured from the content's top-left corner and must fall on the Help title;
    // other menu titles or another font would move it.
    ASSERT_TRUE(openMenu(QPoint(window.x() + 93, window.y() + 10))) << "the Help menu did not open";
    pressKeys({QStringLiteral("Down"), QStringLiteral("Return")});
    QString url;
    // The page is opened by other processes in their own time, so the note is read again until it
    // has text; the condition stores that text in `url` as it tests it.
    EXPECT_TRUE(waitUntil([&] { return !(url = QString::fromUtf8(fileBytes(opened)).trimmed()).isEmpty(); }))
        << "no browser was asked to open the help page";
    // A URL (with or without its #section) or a plain path, as the desktop passes it on.
    const QString page = url.startsWith(QLatin1Char('/')) ? url.section(QLatin1Char('#'), 0, 0) : QUrl(url).toLocalFile();
    EXPECT_EQ(page, QFileInfo(path(QStringLiteral("share/vantrel/help/index.html"))).canonicalFilePath())
        << url.toStdString();

    // closeAndWait gives nullopt for a crash or a program still running, and that is not equal to
    // 0 either.
    EXPECT_EQ(vantrel.closeAndWait(mainWindow), 0);
}

TEST_F(Installed, DebianPackageHoldsTheTreeAndDependsOnDebiansPackages)
{
    QTemporaryDir out;
    const Finished packed = runToEnd(QStringLiteral(CPACK_COMMAND),
                                     {"-G", "DEB", "-B", out.path(), "--config", BUILD_DIR "/CPackConfig.cmake"});
    ASSERT_TRUE(packed.ok && packed.status == 0) << packed.out.toStdString() << packed.err.toStdString();
    const QStringList debs = QDir(out.path()).entryList({QStringLiteral("vantrel_*.deb")}, QDir::Files);
    ASSERT_EQ(debs.size(), 1) << QDir(out.path()).entryList().join(' ').toStdString();
    const QString deb = QDir(out.path()).filePath(debs.first());
    // Asking dpkg keeps the expected name right on each machine: on amd64 the file name ends in
    // _amd64.deb.
    const QString architecture = runToEnd(QStringLiteral("dpkg"), {"--print-architecture"}).out.trimmed();
    EXPECT_EQ(debs.first(), QStringLiteral("vantrel_" VANTREL_VERSION "_%1.deb").arg(architecture));

    const auto field = [&](const char* name) {
        // If dpkg-deb fails, the field is empty and the checks below fail.
        return runToEnd(QStringLiteral("dpkg-deb"), {"--field", deb, QString::fromLatin1(name)}).out.trimmed();
    };
    EXPECT_EQ(field("Package"), QStringLiteral("vantrel"));
    EXPECT_EQ(field("Version"), QStringLiteral(VANTREL_VERSION));
    EXPECT_EQ(field("Recommends"), QStringLiteral("xdg-utils"));
    const QString depends = field("Depends");
    // These are searched as parts of the text, because the real names may carry a suffix, as
    // libqt6core6t64 does, and version bounds.
    for (const char* package : {"libc6", "libqt6widgets6", "libqt6gui6", "libqt6core6",
                                "libopencv-core", "libopencv-imgproc", "libopencv-imgcodecs", "libopencv-contrib",
                                "libx11-6", "libxi6", "libxtst6", "libxcomposite1", "fonts-dejavu-extra"})
        EXPECT_TRUE(depends.contains(QString::fromLatin1(package))) << package << " not in: " << depends.toStdString();

    // The same files as the installation, under /usr.
    QStringList contents;
    // Each line looks like tar's listing: mode, owner, size, date and path. The last field,
    // ./usr/bin/vantrel, becomes bin/vantrel; a file outside /usr becomes an empty string and
    // fails the comparison. Paths must hold no spaces.
    for (const QString& line : runToEnd(QStringLiteral("dpkg-deb"), {"--contents", deb}).out.split('\n'))
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('d')))  // files, not folders
            contents << line.section(QLatin1Char(' '), -1).section(QStringLiteral("./usr/"), 1);
    contents.sort();
    EXPECT_EQ(contents, expectedFiles());
}

int main(int argc, char** argv)
{
    // Qt's event handling, which waitUntil depends on, needs an application object; the core kind
    // needs no display of its own.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
