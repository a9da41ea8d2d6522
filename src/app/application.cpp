#include "app/application.h"

#include <QApplication>
#include <QMainWindow>

namespace posella {

int runApplication(int argc, char** argv) {
    QApplication::setOrganizationName("Posella");
    QApplication::setApplicationName("Posella");
    QApplication::setDesktopFileName("app.posella.Posella");
    QApplication application(argc, argv);
    // Closing the studio window does not end the application; quitting does.
    QApplication::setQuitOnLastWindowClosed(false);

    QMainWindow studio;
    studio.setWindowTitle("Posella");
    studio.resize(1100, 800);
    studio.show();
    return application.exec();
}

}  // namespace posella
