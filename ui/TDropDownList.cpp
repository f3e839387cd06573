#include "TDropDownList.h"

#include <QEvent>
#include <QStyledItemDelegate>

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
        FPopupBuilt = true;
    }
    QComboBox::showPopup();
}

} // namespace quorvane
