#include "TDropDownList.h"

#include <QEvent>
#include <QAbstractItemView>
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

void TDropDownList::showPopup()
{
    emit PopupOpening();
    if (!FPopupBuilt) {
        // Plain rows of the height each item asks for, not the style's menu rows.
        setItemDelegate(new QStyledItemDelegate(this));
        QComboBox::showPopup(); // builds the view and its selection model
        connect(view()->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this] {
                    if (!FPopupOpen)
                        return;
                    FHighlightMoved = true;
                    emit HighlightMoved();
                });
        FPopupBuilt = true;
    } else {
        QComboBox::showPopup();
    }
    FPopupOpen = true;
    FHighlightMoved = false;
    emit PopupShown();
}

void TDropDownList::hidePopup()
{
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
