#pragma once

#include <QFont>

namespace quorvane {

// The designed fonts, each with close substitutes where it is not installed.
// Sizes are character heights in pixels.
QFont SansSerifFont(int pixelHeight = 13, bool bold = false);
QFont TahomaFont(int pixelHeight);
QFont SongtiFont(int pixelHeight, bool bold);
// Fixed-width digits, for a key read position by position.
QFont MonospaceFont(int pixelHeight);

} // namespace quorvane
