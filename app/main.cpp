// Quorvane: configures an RF network radio module on a serial port.

#include "TFlatStyle.h"
#include "TfrmMain.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvane"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
    QApplication::setStyle(new quorvane::TFlatStyle); // the application owns it

    quorvane::TfrmMain frmMain;
    // On X11 the title bar and the task bar share one title: the application's. It is not
    // set as a display name, which Qt would append to every other window's title too.
    frmMain.setWindowTitle(QStringLiteral("Quorvane"));
    frmMain.show();
    return app.exec();
}
