#pragma once

#include "Compare.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace quorvane {

// The fields here beside another module (read only, nothing written to it), a profile file or
// the factory defaults: field by field, the differences marked, and above them whether the
// two would share a radio network. Accepted with the other side chosen to fill the fields.
class TCompareDialog : public QDialog
{
    Q_OBJECT
public:
    // Ports 1..`portCount` are offered but `ownPort`, the window's open one (or 0).
    TCompareDialog(const line::TProfile &here, int ownPort, int portCount,
                   QWidget *parent = nullptr);

    // The other side, once compared.
    const std::optional<line::TCompared> &Other() const { return FOther; }

    QComboBox *OtherList() const { return cbxOther; }
    QLabel *Verdict() const { return lblVerdict; }
    QTableWidget *Table() const { return tblFields; }
    QPushButton *MakeLikeButton() const { return btnMakeLike; }
    // Compares with `other` as if chosen and read.
    void ShowComparison(const line::TCompared &other);

private:
    void CompareClick();
    void ShowFailure(const QString &why);
    void FillTable();

    line::TCompared FHere;
    std::optional<line::TCompared> FOther;
    QComboBox *cbxOther = nullptr;
    QPushButton *btnCompare = nullptr;
    QLabel *lblVerdict = nullptr;
    QTableWidget *tblFields = nullptr;
    QCheckBox *cbShowKey = nullptr;
    QPushButton *btnMakeLike = nullptr;
};

} // namespace quorvane
