/*
 * Creates the QApplication first, as Qt widgets require, then runs its event loop.
 */
#include <QApplication>

#include "Vantrel.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    Vantrel window;
    window.show();
    return app.exec();
}
