#include "TDropDownList.h"

#include <QStyledItemDelegate>

namespace quorvane {

void TDropDownList::showPopup()
{
    if (!FPopupBuilt) {
        // Plain rows of the height each item asks for, not the style's menu rows.
        setItemDelegate(new QStyledItemDelegate(this));
        FPopupBuilt = true;
    }
    QComboBox::showPopup();
}

} // namespace quorvane
