/*
 * Steers Qt's choice of event dispatcher through an environment variable, which has to be set
 * before the application object is built.
 */
#include "event_dispatcher.h"

#include <QDir>
#include <QLibraryInfo>

namespace {

const char* const kNoGlib = "QT_NO_GLIB";

}  // namespace

bool gtkThemeInstalled(const QStringList& pluginFolders)
{
    for (const QString& folder : pluginFolders) {
        const QDir themes(folder + QStringLiteral("/platformthemes"));
        if (!themes.entryList({QStringLiteral("*gtk*")}, QDir::Files).isEmpty())
            return true;
    }
    return false;
}

QStringList pluginFolders()
{
    QStringList folders{QLibraryInfo::path(QLibraryInfo::PluginsPath)};
    // Skipping empty parts keeps an unset variable from adding an empty folder, which would be
    // searched as "/platformthemes" at the file system's root.
    folders += qEnvironmentVariable("QT_PLUGIN_PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
    return folders;
}

bool requestQtEventDispatcher()
{
    if (qEnvironmentVariableIsSet(kNoGlib) || gtkThemeInstalled(pluginFolders()))
        return false;
    return qputenv(kNoGlib, "1");
}

void forgetQtEventDispatcherRequest() { qunsetenv(kNoGlib); }
