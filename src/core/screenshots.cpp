#include "screenshots.h"

#include <QFileInfo>

QString first_free_screenshot_path(const QString& directory)
{
    for (int number = 1;; ++number) {
        const QString path = directory + QStringLiteral("%1_SplitImage.png").arg(number, 3, 10, QLatin1Char('0'));
        const QFileInfo entry(path);
        // A dangling link counts as taken: writing through it would create a
        // file somewhere else.
        if (!entry.exists() && !entry.isSymLink())
            return path;
    }
}
