/*
 * Builds fonts from ordered family lists: Qt takes the first family that is installed, so the
 * order ranks the substitutes and moving a name can change the look.
 */
#include "Fonts.h"

#include <QStringList>

namespace quorvane {

namespace {

QFont Font(const QStringList &families, int pixelHeight, bool bold)
{
    QFont font;
    font.setFamilies(families);
    // Pixels, not points, so the height doesn't scale with the screen's logical DPI.
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

} // namespace

QFont SansSerifFont(int pixelHeight, bool bold)
{
    // Liberation Sans has Arial's metrics, the nearest free match to MS Sans Serif widths.
    return Font(
        {"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "Arial", "DejaVu Sans"},
        pixelHeight, bold);
}

QFont MonospaceFont(int pixelHeight)
{
    QFont font = Font({"DejaVu Sans Mono", "Liberation Mono", "Monospace"}, pixelHeight, false);
    // Steers the fallback towards a typewriter face when none of the named families is found.
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

QFont TahomaFont(int pixelHeight)
{
    return Font({"Tahoma", "DejaVu Sans", "Liberation Sans"}, pixelHeight, false);
}

QFont SongtiFont(int pixelHeight, bool bold)
{
    return Font({"新宋体", "NSimSun", "SimSun", "Liberation Sans", "DejaVu Sans"}, pixelHeight,
                bold);
}

} // namespace quorvane
