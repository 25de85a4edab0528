// Runs the main window as the program does, starts a hotkey assignment and
// closes the window while the assignment still waits for its key. The
// process must then end by itself. Exit status 0 when it got that far, 3 when
// the assignment was not waiting when the window closed.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "Vantrel.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir directory;
    QDir::setCurrent(directory.path());

    // Whatever the start-up load or the close asks: answer No (keep nothing).
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (QAbstractButton* no = box->button(QMessageBox::No))
                no->click();
            else
                box->done(QMessageBox::Ok);
        }
    });
    boxes.start(20);

    Vantrel window;
    window.show();
    if (!window.keyboardFacility())
        return 4;
    QTimer::singleShot(0, &window, [&window] { window.form().setsplithotkeyButton->click(); });
    QTimer::singleShot(300, &window, [&window] {
        if (window.form().setsplithotkeyButton->text() != QStringLiteral("Press a key.."))
            std::exit(3);
        window.close();
    });
    return app.exec();
}
