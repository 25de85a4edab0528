#include "Vantrel.h"

void Vantrel::setSplitHotkey() {}
void Vantrel::setResetHotkey() {}
void Vantrel::setSkipSplitHotkey() {}
void Vantrel::setUndoSplitHotkey() {}
void Vantrel::setPauseHotkey() {}
void Vantrel::beforeSettingHotkey() {}
void Vantrel::afterSettingHotkey(Vantrel::HotkeyRow, const QString&) {}
