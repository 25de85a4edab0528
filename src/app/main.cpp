#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QIcon>
#include <QSettings>
#include <cstdio>

#include "Vantrel.h"
#include "control_hook.h"
#include "event_dispatcher.h"
#include "platform.h"

namespace {

// The icon the user keeps in the folder Vantrel is started in; none when the
// file is missing or unreadable.
QIcon iconFromWorkingDirectory()
{
    const QString path = QStringLiteral("icon.ico");
    if (!QFileInfo(path).isFile())
        return {};
    QIcon icon(path);
    return icon.availableSizes().isEmpty() ? QIcon() : icon;
}

}  // namespace

int main(int argc, char* argv[])
{
    // The identity that groups the taskbar buttons: on Windows the process's
    // explicit application id; the desktop file name and, on X11, the class
    // part of WM_CLASS, which Qt takes from the application name when the
    // first window is created.
    const QString identity = QStringLiteral("mycompany.myproduct.subproduct.version");
    platform::setTaskbarIdentity(identity.toStdString());
    QGuiApplication::setDesktopFileName(identity);
    QCoreApplication::setApplicationName(identity);
    Q_INIT_RESOURCE(resources);

    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral(
        "Vantrel watches a region of a game window and splits the runner's timer when the picture matches a split "
        "image. While it runs, `vantrel-tool control start|split|reset|undo|skip|pause` acts in it as the matching "
        "hotkey does."));
    options.addHelpOption();
    const QCommandLineOption timerOption(
        QStringLiteral("timer"),
        QStringLiteral("How to reach the timer for this start (the Timer menu's choice otherwise): keys, "
                       "livesplit-tcp://HOST:PORT, livesplit-ws://HOST:PORT (LiveSplit's TCP or WebSocket "
                       "server) or livesplit-one://ADDRESS:PORT (Vantrel listens there for LiveSplit One)."),
        QStringLiteral("link"));
    options.addOption(timerOption);
    // The help is printed without a display.
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--help" || argument == "-h" || argument == "-?" || argument == "--help-all") {
            QCoreApplication helpOnly(argc, argv);
            options.process(helpOnly);  // prints the help and ends the program
        }
    }

    const bool qtDispatcher = requestQtEventDispatcher();
    QApplication app(argc, argv);
    if (qtDispatcher)
        forgetQtEventDispatcherRequest();
    options.process(app);

    TimerLinkConfig timerLink = TimerLinkConfig::load(*machineSettings());
    if (options.isSet(timerOption)) {
        QString error;
        const auto chosen = TimerLinkConfig::fromUrl(options.value(timerOption), &error);
        if (chosen)
            error = timerLinkUnavailable(*chosen);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "vantrel: --timer: %s\n", error.toLocal8Bit().constData());
            return 2;
        }
        timerLink = *chosen;
    }

    const QIcon icon = iconFromWorkingDirectory();
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);

    Vantrel window;
    if (!icon.isNull())
        window.setWindowIcon(icon);
    window.setTimerLink(timerLink);
    const auto control = listenForControl(window);
    window.show();
    return app.exec();
}
