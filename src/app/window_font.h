// The font of the main window and the About window.
#pragma once

#include <QFont>

// Both windows place their controls at fixed pixel positions sized for a
// compact font, so the font is sized in pixels as well: a point size grows
// with the screen's DPI setting and would clip the captions. The condensed
// face keeps every caption inside its control; the others are near fits for
// systems without it.
QFont compactWindowFont();
