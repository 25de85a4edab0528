// The bundled offline help page.
#pragma once

#include <QString>
#include <QUrl>

// A file URL of the help page, pointing at the section with the given id
// (none: the top of the page). The build places the page beside the
// executable, an installation in the share folder of its prefix; a program
// run from its build tree without it falls back to the copy in the source
// tree it was built from.
QUrl helpPageUrl(const QString& section = QString());

// Resolves every relative href="..." of a rich text against the help page, so
// that the About window's links ("index.html#support") open the bundled page.
QString withHelpPageLinks(const QString& richText);
