// The choice of Qt's own event dispatcher over GLib's: never where a GTK
// platform theme could be loaded or the user chose, and never passed on to
// the programs Vantrel starts.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "event_dispatcher.h"
#include "scoped_environment.h"

namespace {

// A plugin folder holding the given platform theme files.
QString pluginFolderWith(const QTemporaryDir& root, const QString& name, const QStringList& themes)
{
    // Creates the plugin folder and its platformthemes subfolder in one go; an empty list of
    // themes leaves the subfolder empty.
    const QString folder = root.filePath(name);
    QDir().mkpath(folder + QStringLiteral("/platformthemes"));
    for (const QString& theme : themes) {
        QFile file(folder + QStringLiteral("/platformthemes/") + theme);
        // Opening for writing is enough to create the file. It stays empty, so only its name can
        // mark it as a theme.
        file.open(QIODevice::WriteOnly);
    }
    return folder;
}

TEST(EventDispatcher, OnlyAGtkThemeKeepsGlib)
{
    const QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString none = pluginFolderWith(root, QStringLiteral("none"), {});
    const QString portal = pluginFolderWith(root, QStringLiteral("portal"), {QStringLiteral("libqxdgdesktopportal.so")});
    const QString gtk = pluginFolderWith(root, QStringLiteral("gtk"), {QStringLiteral("libqgtk3.so")});
    // Only the path is formed; nothing is created there.
    const QString missing = root.filePath(QStringLiteral("missing"));
    const struct {
        const char* name;
        QStringList folders;
        bool gtkTheme;
    } cases[] = {
        {"no folders", {}, false},
        {"a folder that is not there", {missing}, false},
        {"no themes", {none}, false},
        {"the portal theme", {portal}, false},
        {"a GTK theme", {gtk}, true},
        {"a GTK theme in a later folder", {none, portal, gtk}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gtkThemeInstalled(c.folders), c.gtkTheme) << c.name;
}

TEST(EventDispatcher, AGtkThemeOnThePluginPathKeepsGlib)
{
    const QTemporaryDir root;
    const QString gtk = pluginFolderWith(root, QStringLiteral("gtk"), {QStringLiteral("libqgtk3.so")});
    // The first folder on the path is not created in this test, so the search has to go past it to
    // reach the GTK theme in the second.
    const ScopedEnvironment pluginPath("QT_PLUGIN_PATH", root.filePath(QStringLiteral("none")).toUtf8() +
                                                             QDir::listSeparator().toLatin1() + gtk.toUtf8());
    // Without this, a value set outside the test would make the request return false as the user's
    // choice, and the theme would not be tested.
    const ScopedEnvironment noGlib("QT_NO_GLIB", std::nullopt);
    EXPECT_FALSE(requestQtEventDispatcher());
    // A refused request must not leave the variable set.
    EXPECT_FALSE(qEnvironmentVariableIsSet("QT_NO_GLIB"));
}

TEST(EventDispatcher, TheUsersChoiceStands)
{
    const ScopedEnvironment noGlib("QT_NO_GLIB", QByteArray("1"));
    EXPECT_FALSE(requestQtEventDispatcher());
    EXPECT_TRUE(qEnvironmentVariableIsSet("QT_NO_GLIB"));
}

TEST(EventDispatcher, TheApplicationGetsQtsOwnAndTheRequestIsTakenBack)
{
    const ScopedEnvironment noGlib("QT_NO_GLIB", std::nullopt);
    // The outcome depends on the machine's own plugin folders, so the test is skipped where they
    // hold a GTK theme.
    if (gtkThemeInstalled(pluginFolders()))
        GTEST_SKIP() << "a GTK platform theme is installed here: GLib's dispatcher is kept";
    // Must come before the application is constructed: Qt reads QT_NO_GLIB when it creates the
    // dispatcher.
    ASSERT_TRUE(requestQtEventDispatcher());
    // QCoreApplication keeps referring to argc and argv, so both are declared before it and
    // outlive it.
    int argc = 1;
    char name[] = "event_dispatcher_test";
    char* argv[] = {name, nullptr};
    const QCoreApplication app(argc, argv);
    // The dispatcher already exists here, so clearing the variable no longer affects which one is
    // used.
    forgetQtEventDispatcherRequest();
    EXPECT_STREQ(QAbstractEventDispatcher::instance()->metaObject()->className(), "QEventDispatcherUNIX");
    EXPECT_FALSE(qEnvironmentVariableIsSet("QT_NO_GLIB"));
}

}  // namespace
