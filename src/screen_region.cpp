/*
 * Gives these Vantrel members empty bodies, so calling them changes nothing.
 */
#include "Vantrel.h"

void Vantrel::selectRegion() {}
void Vantrel::selectWindow() {}
void Vantrel::alignRegion() {}
void Vantrel::updateX() {}
void Vantrel::updateY() {}
void Vantrel::updateWidth() {}
void Vantrel::updateHeight() {}
