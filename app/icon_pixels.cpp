// Build step: writes the window icon's pixels as a C++ array, so that the program shows its
// icon without an image decoder (finding one scans every image plugin at start-up).
// Usage: quorvane_icon_pixels ICON.png OUTPUT.h

#include <QFile>
#include <QImage>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ICON.png OUTPUT.h\n", argv[0]);
        return 2;
    }
    const QImage icon = QImage(QString::fromLocal8Bit(argv[1]))
                            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (icon.isNull() || icon.width() != icon.height()) {
        std::fprintf(stderr, "%s: not a square image\n", argv[1]);
        return 1;
    }
    QByteArray header = "// Generated from " + QByteArray(argv[1]) +
                        "; do not edit.\n"
                        "#pragma once\n\n"
                        "inline constexpr int kWindowIconSize = " +
                        QByteArray::number(icon.width()) +
                        ";\n"
                        "alignas(4) inline constexpr unsigned char kWindowIconPixels[] = {";
    const auto *bytes = icon.constBits();
    for (qsizetype i = 0; i < icon.sizeInBytes(); ++i)
        header += (i % 16 == 0 ? "\n    " : " ") + QByteArray::number(bytes[i]) + ',';
    header += "\n};\n";
    QFile output(QString::fromLocal8Bit(argv[2]));
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        output.write(header) != header.size())
        return 1;
    return 0;
}
