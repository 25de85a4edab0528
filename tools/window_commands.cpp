// vantrel-tool windows: the windows a capture region can be chosen in, with
// the exact titles that settings files must carry.
// vantrel-tool capture: a rectangle of a window, captured as a run captures
// it, written as PNG.
#include <opencv2/imgproc.hpp>

#include <QString>

#include <optional>
#include <variant>

#include "capture_windows.h"
#include "frame_pipeline.h"
#include "file_io.h"
#include "image_forms.h"
#include "json_output.h"
#include "platform.h"
#include "tool_commands.h"

namespace {

// Lists windows and captures part of one, both through platform::WindowSystem, and reports in JSON
// lines. A title printed by `windows` is what `capture` looks a window up by. `capture` checks its
// arguments before it opens the window system, then finds the window, takes one frame through a
// FramePipeline, writes it and only then prints what it captured. Status 1 means that the PNG
// could not be written; other failures give 2.
const char* const captureUsage = "usage: vantrel-tool capture --title TITLE [--region X,Y,W,H] OUT.png";

// The largest region the main window's fields allow.
constexpr int maxRegionSide = 10000;

// Prints the message for a failure itself, so callers only test the pointer and return 2.
std::unique_ptr<platform::WindowSystem> openWindowSystem()
{
    std::unique_ptr<platform::WindowSystem> windows = platform::createWindowSystem();
    if (!windows) {
        json::printError(QStringLiteral("cannot open the display"));
    }
    return windows;
}

QByteArray integers(std::initializer_list<std::int32_t> values)
{
    std::vector<QByteArray> elements;
    for (const std::int32_t value : values) {
        elements.push_back(json::integer(value));
    }
    return json::array(elements);
}

// The largest X and Y the main window's fields allow.
constexpr int maxRegionOffset = 999999999;

// "X,Y,W,H" as the main window's fields allow it: X and Y from 0 to
// 999999999, W and H from 1 to 10000, so that the right and bottom edges stay
// far inside 32 bits. The region, or what is wrong with it.
std::variant<platform::Rect, QString> parseRegion(const QString& text)
{
    // Empty parts are kept, so "1,2,,4" has four parts and fails as a number, while "1,2,3" fails
    // on the count.
    const QStringList parts = text.split(QLatin1Char(','));
    int values[4] = {};
    bool ok = parts.size() == 4;
    // toInt() overwrites `ok` on each turn; testing it in the loop condition stops at the first
    // bad part, so a later good one cannot hide the failure. A number too large for int fails here
    // as well.
    for (int i = 0; ok && i < 4; ++i) {
        values[i] = parts[i].trimmed().toInt(&ok);
    }
    if (!ok) {
        return QStringLiteral("expected X,Y,W,H: four whole numbers");
    }
    const auto [x, y, width, height] = values;
    if (x < 0 || y < 0 || x > maxRegionOffset || y > maxRegionOffset) {
        return QStringLiteral("X and Y must be 0 to %1").arg(maxRegionOffset);
    }
    if (width < 1 || height < 1 || width > maxRegionSide || height > maxRegionSide) {
        return QStringLiteral("W and H must be 1 to %1").arg(maxRegionSide);
    }
    // From a size to edges: "10,20,300,200" becomes left 10, top 20, right 310, bottom 220. With
    // the limits above, the largest edge is 999999999 + 10000 = 1000009999, so the sums cannot
    // overflow.
    return platform::Rect{x, y, x + width, y + height};
}

}  // namespace

int windowsCommand(const QStringList& args)
{
    if (!args.isEmpty()) {
        json::printError(QStringLiteral("windows takes no arguments"));
        return 2;
    }
    const auto windows = openWindowSystem();
    if (!windows) {
        return 2;
    }
    // One line per window; with no windows nothing is printed and the status is still 0.
    for (const platform::WindowHandle handle : windows->topLevelWindows()) {
        const platform::Rect outer = windows->windowRect(handle);
        const platform::Point offset = windows->clientOffset(handle);
        const platform::Size size = windows->clientSize(handle);
        json::Object object;
        // "outer" holds four edges, not the X,Y,W,H of --region: 100,50,900,650 is a window 800
        // wide and 600 high.
        object.add("handle", json::integer(static_cast<qint64>(handle)))
            .add("title", json::string(QString::fromStdString(windows->windowTitle(handle))))
            .add("outer", integers({outer.left, outer.top, outer.right, outer.bottom}))
            .add("client_offset", integers({offset.x, offset.y}))
            .add("client_size", integers({size.width, size.height}));
        json::printLine(object);
    }
    return 0;
}

int captureCommand(const QStringList& args)
{
    std::optional<QString> title;
    std::optional<platform::Rect> region;
    QString outPath;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--title") || arg == QLatin1String("--region")) {
            if (i + 1 >= args.size()) {
                json::printError(QStringLiteral("%1 needs a value (%2)").arg(arg, QLatin1String(captureUsage)));
                return 2;
            }
            // Taking the value here moves `i` past it, so a title that itself starts with "--" is
            // not mistaken for an option. When an option is repeated, the last one counts.
            const QString value = args[++i];
            if (arg == QLatin1String("--title")) {
                title = value;
            } else {
                const std::variant<platform::Rect, QString> parsed = parseRegion(value);
                if (const QString* problem = std::get_if<QString>(&parsed)) {
                    json::printError(QStringLiteral("bad region \"%1\": %2").arg(value, *problem));
                    return 2;
                }
                region = std::get<platform::Rect>(parsed);
            }
        } else if (arg.startsWith(QLatin1String("--")) || !outPath.isEmpty()) {
            // Reached for an unknown option and for a second output file.
            json::printError(QStringLiteral("unexpected argument \"%1\" (%2)").arg(arg, QLatin1String(captureUsage)));
            return 2;
        } else {
            outPath = arg;
        }
    }
    // The optional tells a title that was not given from one given as an empty string, which goes
    // on to the lookup.
    if (!title) {
        json::printError(QStringLiteral("no --title given (%1)").arg(QLatin1String(captureUsage)));
        return 2;
    }
    if (outPath.isEmpty()) {
        json::printError(QStringLiteral("no output file given (%1)").arg(QLatin1String(captureUsage)));
        return 2;
    }

    const auto windows = openWindowSystem();
    if (!windows) {
        return 2;
    }
    const platform::WindowHandle handle = windows->findWindow(title->toStdString());
    if (handle == 0) {
        json::printError(QStringLiteral("no window has the title \"%1\"").arg(*title));
        return 2;
    }
    // Without --region the whole outer rectangle is taken. It starts at 0,0 and not at the
    // window's place on the screen: outer 100,50,900,650 gives 0,0,800,600. The sides are kept to
    // at least 1, as parseRegion() also demands.
    if (!region) {
        const platform::Rect outer = windows->windowRect(handle);
        region = platform::Rect{0, 0, std::max(outer.width(), 1), std::max(outer.height(), 1)};
    }

    FramePipeline frames;
    const cv::Mat bgr = FramePipeline::bgrPicture(frames.capture(windows.get(), handle, *region));
    // Written whole or not at all; a failure is no success.
    if (!write_png_file(outPath, bgr)) {
        json::printError(QStringLiteral("cannot write %1").arg(display_text(outPath)));
        return 1;
    }
    // Printed after the write has succeeded, so a line on standard output means that the file is
    // there. "region" is in the X,Y,W,H order that --region takes, which also shows the size
    // chosen when none was given.
    json::Object object;
    object.add("file", json::string(outPath))
        .add("handle", json::integer(static_cast<qint64>(handle)))
        .add("region", integers({region->left, region->top, region->width(), region->height()}));
    json::printLine(object);
    return 0;
}
