#include <QApplication>
#include <QFileInfo>
#include <QIcon>

#include "Vantrel.h"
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

    QApplication app(argc, argv);
    const QIcon icon = iconFromWorkingDirectory();
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);

    Vantrel window;
    if (!icon.isNull())
        window.setWindowIcon(icon);
    window.show();
    return app.exec();
}
