// Quorvane: configures an RF network radio module on a serial port.

#include "TFlatStyle.h"
#include "TfrmMain.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvane"));
    QApplication::setStyle(new quorvane::TFlatStyle); // the application owns it

    quorvane::TfrmMain frmMain;
    frmMain.show();
    return app.exec();
}
