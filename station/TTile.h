#pragma once

#include "LineEvents.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>

namespace quorvane::station {

// One adapter on the station: its COM number and name, and where its module stands, in
// words, a fill and a symbol (never the fill alone), big enough to read from a step away;
// its frame thickens when it has the focus. A named group for screen readers, whose
// description is the state.
class TTile : public QFrame
{
    Q_OBJECT
public:
    TTile(const QString &port, const QString &adapter, QWidget *parent = nullptr);

    QString Port() const { return FPort; }
    void SetAdapter(const QString &adapter);
    void Show(const line::TPortNews &news);
    void ShowReady();
    // The adapter pulled out: the tile stays, marked, with its last verdict, until the
    // adapter returns or the operator clears it (Delete).
    void SetUnplugged(bool unplugged);
    bool Unplugged() const { return FUnplugged; }
    // Left out: not provisioned, from the moment it is switched off.
    bool Used() const { return FUse->isChecked(); }
    void SetUsed(bool used) { FUse->setChecked(used); }
    QString StateText() const { return FState->text(); }
    // The shift's count on this socket, "4 verified · 1 failed", and whether its failures
    // stand out (several in a row: a worn socket or a bad contact, for the operator to check).
    QString CountsText() const { return FCounts->text(); }
    bool FailingRepeatedly() const { return FFailedInARow >= kFailuresThatStandOut; }
    static constexpr int kFailuresThatStandOut = 3;
    // What a label not made for this tile's last module says, or nothing.
    void ShowLabelProblem(const QString &problem);

signals:
    // A module finished here, in words: said once to a screen reader.
    void Finished(const QString &spoken);
    void UseChanged(const QString &port, bool used);
    void ClearRequested(const QString &port);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    // `group`: the fill's group of states, which also sets the text's colour.
    void Paint(const QString &symbol, const QString &state, int group);
    void ShowState();
    void Count(line::TPortState verdict);
    QString CheckSocket() const;

    QString FPort;
    QLabel *FName;
    QLabel *FSymbol;
    QLabel *FState;
    QLabel *FCounts;
    QCheckBox *FUse;
    int FVerified = 0;
    int FFailed = 0;
    int FFailedInARow = 0;
    line::TPortNews FNews;
    bool FHasNews = false;
    bool FUnplugged = false;
    QString FLabelProblem;
};

} // namespace quorvane::station
