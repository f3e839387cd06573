#pragma once

#include <QScrollArea>

#include <map>

class QGridLayout;
class QLabel;

namespace quorvane::station {

class TTile;

// COM2 before COM10: the tiles in the order of their numbers.
struct TByComNumber {
    bool operator()(const QString &a, const QString &b) const
    {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
};

// The station's tiles, a tile per adapter in COM order, as many to a row as the width takes
// (four at most). A tile keeps its place when its adapter goes (it stays, marked) or another
// comes; it scrolls only when the tiles no longer fit at their smallest.
class TTileGrid : public QScrollArea
{
    Q_OBJECT
public:
    using TTiles = std::map<QString, TTile *, TByComNumber>;

    explicit TTileGrid(QWidget *parent = nullptr);

    TTile *Tile(const QString &port) const;
    const TTiles &Tiles() const { return FTiles; }
    TTile *Add(const QString &port, const QString &adapter);
    // Gone from the grid; a tile that had the focus gives it to its neighbour, the next one
    // or else the one before.
    void Remove(const QString &port);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void Place();

    QWidget *FPanel;
    QGridLayout *FGrid;
    QLabel *lblNoAdapters;
    TTiles FTiles;
    int FColumns = 0;
    int FPlaced = -1;
};

} // namespace quorvane::station
