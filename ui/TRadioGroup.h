#pragma once

#include <QGroupBox>
#include <QList>

class QButtonGroup;
class QRadioButton;

namespace quorvane {

// A captioned group of radio buttons laid out in columns, selected by index.
class TRadioGroup : public QGroupBox
{
    Q_OBJECT
public:
    TRadioGroup(const QString &caption, const QStringList &items, int columns,
                QWidget *parent = nullptr);

    int ItemIndex() const;
    // An index above the last selects the last; -1 or below selects none.
    void SetItemIndex(int index);
    QRadioButton *Button(int index) const { return FButtons.value(index); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void PlaceButtons();
    // One tab stop for the group, on its checked item (the first when none is); the arrow
    // keys move between the items.
    void PlaceTabStop();

    QList<QRadioButton *> FButtons;
    QButtonGroup *FGroup;
    int FColumns;
};

} // namespace quorvane
