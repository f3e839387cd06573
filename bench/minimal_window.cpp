// The smallest Qt 6 Widgets programs with a window, the start-up floors for comparison:
// an empty window, and with --label one line of text (the first text costs the font set-up).

#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(654, 633);
    if (QApplication::arguments().contains("--label"))
        new QLabel(QStringLiteral("Device Not Found !"), &window);
    window.show();
    return app.exec();
}
