/*
 * A combo box that signals just before it opens, shows a tooltip or takes the focus, so that
 * listeners can act first, and that sets up its popup once, on first opening.
 */
#include "TDropDownList.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QItemSelectionModel>
#include <QStyledItemDelegate>

#include <utility>

namespace quorvane {

bool TDropDownList::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip)
        emit ToolTipRequested();
    return QComboBox::event(event);
}

void TDropDownList::focusInEvent(QFocusEvent *event)
{
    emit FocusArriving();
    QComboBox::focusInEvent(event);
}

void TDropDownList::showPopup()
{
    emit PopupOpening();
    if (!FPopupBuilt) {
        // Plain rows of the height each item asks for, not the style's menu rows.
        setItemDelegate(new QStyledItemDelegate(this));
        // Moves made while the base class opens the popup, such as marking the current row, don't
        // count: the open flag is still false then.
        connect(view()->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this] { FMarkMoved = FMarkMoved || FPopupOpen; });
        FPopupBuilt = true;
    }
    QComboBox::showPopup();
    FPopupOpen = true;
    FMarkMoved = false;
    emit PopupShown();
}

void TDropDownList::hidePopup()
{
    // Cleared before closing, so a call on a closed list emits no PopupHidden.
    const bool wasOpen = std::exchange(FPopupOpen, false);
    QComboBox::hidePopup();
    if (wasOpen)
        emit PopupHidden();
}

int TDropDownList::HighlightedRow() const
{
    if (!FPopupOpen)
        return currentIndex();
    const QModelIndex marked = view()->currentIndex();
    return marked.isValid() ? marked.row() : currentIndex();
}

} // namespace quorvane
