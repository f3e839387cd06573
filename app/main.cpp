// Quorvane: configures an RF network radio module on a serial port.

#include "TfrmMain.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvane"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    quorvane::TfrmMain frmMain;
    frmMain.show();
    return app.exec();
}
