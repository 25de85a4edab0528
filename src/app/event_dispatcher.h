// The event dispatcher Qt builds for the program's application object.
//
// Where Qt is built with GLib, its GLib dispatcher prepares, polls and checks
// all of its sources at every turn of the loop; Qt's own dispatcher does the
// same work in less. At the live view's 60 refreshes a second, and a run's
// event processing after every frame, that is 0.2-0.4 % of a core. GLib's is
// kept where the user chose one (QT_NO_GLIB set) and where a GTK platform
// theme could be loaded, whose native dialogs run on GLib's main loop.
#pragma once

#include <QStringList>

// Whether any of the plugin folders holds a GTK platform theme.
bool gtkThemeInstalled(const QStringList& pluginFolders);

// The folders Qt looks for plugins in before the application object exists:
// the installation's and those of QT_PLUGIN_PATH.
QStringList pluginFolders();

// Asks Qt for its own dispatcher where that is safe, for the application
// object built next; true when it did. The caller takes the request back
// (forgetQtEventDispatcherRequest) once the object is built, so that the
// programs Vantrel starts keep the user's environment.
bool requestQtEventDispatcher();
void forgetQtEventDispatcherRequest();
