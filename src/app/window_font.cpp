/*
 * Builds the font from a list of families in order of preference and a fixed pixel size.
 */
#include "window_font.h"

#include <QStringList>

QFont compactWindowFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Nimbus Sans"), QStringLiteral("Arial")});
    font.setPixelSize(10);
    return font;
}
