#pragma once

#include <QComboBox>

namespace quorvane {

// A drop-down list of fixed items whose popup is built when it is first opened: built at
// once, a dozen popups cost start-up time and add their parts to every change of the
// window's state that screen readers are told of.
class TDropDownList : public QComboBox
{
    Q_OBJECT
public:
    using QComboBox::QComboBox;

    void showPopup() override;
    void hidePopup() override;

    bool PopupOpen() const { return FPopupOpen; }
    // The row marked in the open list, which Enter would select; the current row when closed.
    int HighlightedRow() const;
    // Whether the mark moved while the list was open last: a screen reader then followed
    // the popup's rows, and comes back to the list by itself when it closes.
    bool MarkMoved() const { return FMarkMoved; }

signals:
    void PopupShown();
    void PopupHidden();
    // Before the list opens, and before its tooltip shows: a list whose items stand for
    // things that come and go (serial devices) looks again.
    void PopupOpening();
    void ToolTipRequested();
    // Before the focus arrives and a screen reader reads the list's value.
    void FocusArriving();

protected:
    bool event(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    bool FPopupBuilt = false;
    bool FPopupOpen = false;
    bool FMarkMoved = false;
};

} // namespace quorvane
