// vantrel-tool: the companion command-line tool for runners preparing split
// images, capture regions and settings files.
#include <QApplication>
#include <QCoreApplication>
#include <cstring>
#include <memory>
#include <cstdio>
#include <functional>
#include <map>

#include "file_io.h"
#include "tool_commands.h"

namespace {

const char* const usage =
    "usage: vantrel-tool COMMAND [ARGS...]\n"
    "  name NAME...                      parameters read from split image file names\n"
    "  compare [--method l2|histograms|phash] SPLIT_IMAGE CAPTURE_IMAGE\n"
    "  windows                           the windows a capture region can be chosen in\n"
    "  capture --title TITLE [--region X,Y,W,H] OUT.png\n"
    "  check FOLDER [--custom-thresholds] [--custom-pause-times] [--group-dummy-splits]\n"
    "               [--pause-key-set] [--reset-key-set]\n"
    "  settings show FILE | settings write FILE\n"
    "  replay VIDEO [--settings FILE.pkl] [--folder DIR] [--region X,Y,W,H] [--report DIR] ...\n"
#ifdef VANTREL_HAS_LINK
    "  control start|split|reset|undo|skip|pause  acts in the running Vantrel as the matching hotkey\n"
#endif
    ;

}  // namespace

int main(int argc, char* argv[])
{
    // replay draws its report's plots: a GUI application. It never shows a
    // window, so on Linux it runs on the offscreen platform, without needing
    // a display; Windows always has its desktop, and the package ships only
    // the windows platform.
    std::unique_ptr<QCoreApplication> app;
    if (argc > 1 && std::strcmp(argv[1], "replay") == 0) {
#ifndef _WIN32
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
        // FFmpeg writes what it makes of a file it cannot read (and of every
        // damaged frame) on stderr, in words of its own; the replay says what
        // went wrong itself. OpenCV reads this when it first loads FFmpeg;
        // someone who asked for FFmpeg's messages keeps them.
        if (qEnvironmentVariableIsEmpty("OPENCV_FFMPEG_LOGLEVEL") && qEnvironmentVariableIsEmpty("OPENCV_FFMPEG_DEBUG"))
            qputenv("OPENCV_FFMPEG_LOGLEVEL", "-8");
        app = std::make_unique<QApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
#ifdef _WIN32
    // Windows passes the arguments as UTF-16; argv holds them in the ANSI
    // code page, which loses every name outside it.
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
#else
    // Arguments by their bytes: a file name that is not valid UTF-8 still
    // names its file.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(entry_name_from_bytes(argv[i]));
#endif
    const std::map<QString, std::function<int(const QStringList&)>> commands{
        {QStringLiteral("name"), nameCommand},         {QStringLiteral("compare"), compareCommand},
        {QStringLiteral("windows"), windowsCommand},   {QStringLiteral("capture"), captureCommand},
        {QStringLiteral("check"), checkCommand},       {QStringLiteral("settings"), settingsCommand},
        {QStringLiteral("replay"), replayCommand},
#ifdef VANTREL_HAS_LINK
        {QStringLiteral("control"), controlCommand},
#endif
    };
    if (args.isEmpty() || !commands.contains(args.first())) {
        std::fputs(usage, stderr);
        return 2;
    }
    const QString command = args.takeFirst();
    return commands.at(command)(args);
}
