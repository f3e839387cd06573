// Quorvane: configures an RF network radio module on a serial port.

#include "Fonts.h"
#include "TFlatStyle.h"
#include "TfrmMain.h"
#include "WindowIcon.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <cstdio>
#include <optional>
#include <string_view>

namespace {

constexpr char kUsage[] =
    "Usage: quorvane [--help] [--version] [-platform NAME] [-style NAME]\n"
    "Configures an RF network radio module on a serial port, in one window.\n"
    "Ports are numbered as Windows numbers them: a board's /dev/ttySn is COM(n+1); a USB\n"
    "adapter gets the lowest free number from COM3 up and keeps it. Where QUORVANE_PORT_DIR\n"
    "names a folder of links to serial devices, COMn is $QUORVANE_PORT_DIR/COMn.\n"
    "quorvane-cli does the same from the command line.\n"
    "\n"
    "Commands in the window (its menu: right-click, F10, Shift+F10 or the Menu key):\n"
    "  Ctrl+O            Open profile: fill the fields from a profile file (or drop one)\n"
    "  Ctrl+1 .. Ctrl+5  Open recent profile\n"
    "  Ctrl+S            Save profile, the key masked\n"
    "  Ctrl+Shift+S      Save profile with key, readable by its owner only\n"
    "  Ctrl+Alt+Z        Undo last write on this port\n"
    "  Ctrl+Shift+H      History of writes\n"
    "  Ctrl+Shift+C      Compare with another port's module, a profile or the defaults\n"
    "Fields that differ from what the module holds are marked, and SET's tooltip lists\n"
    "what it will change. Writes are kept in $XDG_STATE_HOME/quorvane/history.\n";

// Qt's own options that take a value, which the application object takes out of the
// arguments (one dash or two).
bool IsQtOptionWithValue(std::string_view argument)
{
    if (argument.starts_with("--"))
        argument.remove_prefix(1);
    for (const std::string_view option : {"-platform", "-platformtheme", "-style", "-stylesheet",
                                          "-display", "-geometry", "-qwindowgeometry"}) {
        if (argument == option)
            return true;
    }
    return false;
}

// Everything is answered before the application object exists: it needs a display, and
// --help, --version and a usage error must work without one.
std::optional<int> AnswerWithoutWindow(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argument == "--version" || argument == "-v") {
            std::printf("quorvane %s\n", QUORVANE_VERSION);
            return 0;
        }
        if (IsQtOptionWithValue(argument) && i + 1 < argc) {
            ++i;
            continue;
        }
        std::fprintf(stderr, "quorvane: unknown argument \"%s\"\n%s", argv[i], kUsage);
        return 2;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    if (const std::optional<int> answered = AnswerWithoutWindow(argc, argv))
        return *answered;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvane"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
    // The program's own pixels: a theme lookup parses every icon index of the system and
    // doubled the time to the first paint, and decoding a PNG first scans every image
    // plugin. The launcher keeps its theme icon.
    QApplication::setWindowIcon(
        QIcon(QPixmap::fromImage(QImage(kWindowIconPixels, kWindowIconSize, kWindowIconSize,
                                        QImage::Format_ARGB32_Premultiplied))));
    QApplication::setStyle(new quorvane::TFlatStyle); // the application owns it
    // The window's own font, so that the first text does not match a second family.
    QApplication::setFont(quorvane::SansSerifFont());

    quorvane::TfrmMain frmMain;
    // On X11 the title bar and the task bar share one title: the application's. It is not
    // set as a display name, which Qt would append to every other window's title too.
    frmMain.setWindowTitle(QStringLiteral("Quorvane"));
    frmMain.show();
    return app.exec();
}
