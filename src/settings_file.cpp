#include <QCloseEvent>

#include "Vantrel.h"

void Vantrel::getSaveSettingsValues() {}
bool Vantrel::haveSettingsChanged() { return false; }
void Vantrel::saveSettings() {}
void Vantrel::saveSettingsAs() {}
void Vantrel::loadSettings() {}
void Vantrel::closeEvent(QCloseEvent* event) { event->accept(); }
