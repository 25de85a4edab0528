/*
 * Constructs the About window as a bare widget.
 */
#include "about.h"

// Null parent: a separate top-level window, which no parent widget deletes.
AboutWidget::AboutWidget() : QWidget(nullptr) {}
