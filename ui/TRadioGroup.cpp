/*
 * Keeps a single selection among radio buttons and lays them out in a grid. Button ids equal list
 * positions, so the group's checked id serves directly as the item index. Toggles move the tab
 * stop, and resizes recompute the grid.
 */
#include "TRadioGroup.h"

#include <QButtonGroup>
#include <QRadioButton>

namespace quorvane {

TRadioGroup::TRadioGroup(const QString &caption, const QStringList &items, int columns,
                         QWidget *parent)
    : QGroupBox(caption, parent), FGroup(new QButtonGroup(this)), FColumns(columns)
{
    for (const QString &item : items) {
        auto *button = new QRadioButton(item, this);
        FGroup->addButton(button, int(FButtons.size()));
        FButtons.append(button);
    }
    connect(FGroup, &QButtonGroup::idToggled, this, &TRadioGroup::PlaceTabStop);
    PlaceTabStop();
}

void TRadioGroup::PlaceTabStop()
{
    const int stop = qMax(ItemIndex(), 0);
    // ClickFocus keeps the other items reachable by mouse while Tab skips them.
    for (int i = 0; i < FButtons.size(); ++i)
        FButtons[i]->setFocusPolicy(i == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

int TRadioGroup::ItemIndex() const
{
    // QButtonGroup gives -1 when no button is checked.
    return FGroup->checkedId();
}

void TRadioGroup::SetItemIndex(int index)
{
    if (index < 0) {
        // An exclusive group cannot uncheck its last button.
        FGroup->setExclusive(false);
        for (QRadioButton *button : FButtons)
            button->setChecked(false);
        FGroup->setExclusive(true);
        PlaceTabStop();
        return;
    }
    // The exclusive group unchecks the previous button, and idToggled then moves the tab stop.
    FButtons[qMin(index, int(FButtons.size()) - 1)]->setChecked(true);
}

void TRadioGroup::resizeEvent(QResizeEvent *event)
{
    QGroupBox::resizeEvent(event);
    PlaceButtons();
}

void TRadioGroup::PlaceButtons()
{
    // Columns share the width below the caption; rows share the height.
    const int top = fontMetrics().height() + 2;
    // Rounds up so a partly filled last row counts: 5 items in 2 columns give 3 rows.
    const int rows = (int(FButtons.size()) + FColumns - 1) / FColumns;
    const int columnWidth = (width() - 16) / FColumns;
    // With no items rows is 0; qMax avoids dividing by it.
    const int rowHeight = (height() - top - 4) / qMax(rows, 1);
    for (int i = 0; i < FButtons.size(); ++i) {
        const int column = i % FColumns;
        const int row = i / FColumns;
        FButtons[i]->setGeometry(8 + column * columnWidth, top + row * rowHeight, columnWidth,
                                 rowHeight);
    }
}

} // namespace quorvane
