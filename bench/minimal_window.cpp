// The smallest Qt 6 Widgets program with a window: the start-up floor for comparison.

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(654, 633);
    window.show();
    return app.exec();
}
