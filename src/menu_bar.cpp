/*
 * Gives two Vantrel methods empty bodies, so calling them does nothing.
 */
#include "Vantrel.h"
#include "about.h"

void Vantrel::viewHelp() {}
void Vantrel::about() {}
