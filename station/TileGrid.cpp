/*
 * Keeps a sorted map from port to tile and lays the tiles out row by row in a scroll area. Adding,
 * removing and resizing lead to Place, which works out how many columns the width takes and lays
 * out again only when that number or the tile count has changed. The panel owns the tiles as their
 * parent; the map only points to them.
 */
#include "TileGrid.h"

#include "TTile.h"

#include <QGridLayout>
#include <QLabel>

#include <algorithm>
#include <iterator>

namespace quorvane::station {

namespace {

constexpr int kColumns = 4;
constexpr int kSpacing = 6;

} // namespace

TTileGrid::TTileGrid(QWidget *parent)
    : QScrollArea(parent), FPanel(new QWidget(this)), FGrid(new QGridLayout(FPanel)),
      lblNoAdapters(new QLabel(QStringLiteral("No adapter is plugged in yet: each adapter's tile "
                                              "appears here as it is plugged in."),
                               FPanel))
{
    setObjectName(QStringLiteral("scrTiles"));
    setFocusPolicy(Qt::NoFocus); // Tab goes from tile to tile, not to their frame
    setWidgetResizable(true);
    FPanel->setObjectName(QStringLiteral("pnlTiles"));
    FPanel->setAccessibleName(QStringLiteral("Adapters"));
    FGrid->setContentsMargins(2, 2, 2, 2);
    FGrid->setSpacing(kSpacing);
    lblNoAdapters->setObjectName(QStringLiteral("lblNoAdapters"));
    lblNoAdapters->setWordWrap(true);
    lblNoAdapters->setAlignment(Qt::AlignCenter);
    FGrid->addWidget(lblNoAdapters, 0, 0);
    setWidget(FPanel);
}

TTile *TTileGrid::Tile(const QString &port) const
{
    const auto tile = FTiles.find(port);
    return tile != FTiles.end() ? tile->second : nullptr;
}

TTile *TTileGrid::Add(const QString &port, const QString &adapter)
{
    auto *made = new TTile(port, adapter, FPanel);
    FTiles.emplace(port, made);
    Place();
    return made;
}

void TTileGrid::Remove(const QString &port)
{
    const auto tile = FTiles.find(port);
    if (tile == FTiles.end())
        return;
    const bool focused = tile->second->hasFocus();
    // Deleted only once control is back in the event loop, so code of the tile still on the call
    // stack can finish.
    tile->second->deleteLater();
    const auto next = FTiles.erase(tile);
    Place();
    // With COM3, COM7 and COM10, removing COM7 gives the focus to COM10, and removing COM10 gives
    // it to COM7. An empty map has no previous tile, hence the check.
    if (focused && !FTiles.empty())
        (next != FTiles.end() ? next : std::prev(next))->second->setFocus(Qt::OtherFocusReason);
}

void TTileGrid::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    Place();
}

void TTileGrid::Place()
{
    lblNoAdapters->setVisible(FTiles.empty());
    const int room =
        viewport()->width() - FGrid->contentsMargins().left() - FGrid->contentsMargins().right();
    // n tiles have n - 1 gaps between them, so one gap is added before dividing. Were a tile 200
    // wide, a room of 818 would take four (824 / 206) and 817 only three.
    const int columns =
        std::clamp((room + kSpacing) / (TTile::kMinimumSize.width() + kSpacing), 1, kColumns);
    if (columns == FColumns && FPlaced == int(FTiles.size()))
        return;
    FColumns = columns;
    FPlaced = int(FTiles.size());
    int index = 0;
    for (const auto &[port, tile] : FTiles) {
        Q_UNUSED(port)
        FGrid->addWidget(tile, index / columns, index % columns);
        ++index;
    }
    // Goes over columns no longer used too: after a change from four to three, the fourth would
    // otherwise keep its share of the width.
    for (int column = 0; column < kColumns; ++column)
        FGrid->setColumnStretch(column, column < columns ? 1 : 0);
}

} // namespace quorvane::station
