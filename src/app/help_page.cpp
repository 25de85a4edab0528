/*
 * Finds the help page on disk and points links at it. The first existing candidate wins: beside
 * the executable, then installed, then in the source tree. The path is looked up afresh on each
 * call.
 */
#include "help_page.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

QString helpPagePath()
{
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QString besideExecutable = programDir.filePath(QStringLiteral("help/index.html"));
    if (QFileInfo::exists(besideExecutable))
        return besideExecutable;
    // Installed: <prefix>/bin/vantrel finds <prefix>/share/vantrel/help/index.html.
    const QString installed = QDir::cleanPath(programDir.filePath(QStringLiteral(VANTREL_HELP_INSTALLED_PATH)));
    if (QFileInfo::exists(installed))
        return installed;
    const QString inSourceTree = QStringLiteral(VANTREL_HELP_SOURCE_PATH);
    if (QFileInfo::exists(inSourceTree))
        return inSourceTree;
    return besideExecutable;  // opening it fails quietly in the browser, as a missing page should
}

}  // namespace

QUrl helpPageUrl(const QString& section)
{
    QUrl url = QUrl::fromLocalFile(helpPagePath());
    if (!section.isEmpty())
        url.setFragment(section);
    return url;
}

QString withHelpPageLinks(const QString& richText)
{
    static const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""));
    const QUrl base = helpPageUrl();
    QString result;
    qsizetype last = 0;
    // Each match is replaced in turn, with last marking the end of the text already copied.
    for (const QRegularExpressionMatch& m : href.globalMatch(richText)) {
        const QUrl link(m.captured(1));
        result += richText.mid(last, m.capturedStart() - last);
        const QUrl target = link.isRelative() ? base.resolved(link) : link;
        // Encoding turns a space in the path into %20, and escaping keeps characters such as &
        // valid inside the attribute.
        result += QStringLiteral("href=\"%1\"").arg(target.toString(QUrl::FullyEncoded).toHtmlEscaped());
        last = m.capturedEnd();
    }
    // Copies what follows the last link, or the whole text when there was none.
    result += richText.mid(last);
    return result;
}
