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
    // The bench's own name for the socket ("B-2"), beside its COM number; empty: none.
    void SetSocketName(const QString &name);
    QString SocketName() const { return FSocketName; }
    // The socket as the operator knows it: "COM3, B-2", or "COM3".
    QString Socket() const;
    void Show(const line::TPortNews &news);
    void ShowReady();
    // The adapter pulled out: the tile stays, marked, with its last verdict, until the
    // adapter returns or the operator clears it (Delete).
    void SetUnplugged(bool unplugged);
    bool Unplugged() const { return FUnplugged; }
    // Left out: not provisioned, from the moment it is switched off.
    bool Used() const { return FUse->isChecked(); }
    void SetUsed(bool used) { FUse->setChecked(used); }
    // Locked: which sockets are used is part of the set-up, and stays as it is.
    void SetLocked(bool locked);
    // In full, as a screen reader hears it (the NODE ID in the words).
    QString StateText() const { return accessibleDescription(); }
    // The last module verified here, hex: what the tile's record and label are of.
    QString LastVerified() const { return FLastVerified; }
    QSize sizeHint() const override;
    // Its words wrap within whatever height the grid gives: the text shrinks, the tile not.
    bool hasHeightForWidth() const override { return false; }
    static constexpr QSize kMinimumSize{190, 118};
    static constexpr QSize kPreferredSize{300, 180};
    // Sizes against body text, where the tile has room for them.
    static constexpr double kNodeIdSize = 3.0;
    static constexpr double kSmallestNodeIdSize = 2.0;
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
    // F2, or the tile's menu: the operator names the socket.
    void NameRequested(const QString &port);
    // F3: the journal's record of the tile's last module; Ctrl+P: its label made again.
    void RecordRequested(const QString &port);
    void LabelAgainRequested(const QString &port);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    // `group`: the fill's group of states, which also sets the text's colour.
    // `state` in full for screen readers, `shown` beside the NODE ID.
    void Paint(const QString &symbol, const QString &state, const QString &shown, int group);
    void FitText();
    QFont Scaled(double size, bool bold, double scale) const;
    static double NodeIdScale(double scale);
    static constexpr double kNameSize = 1.3;
    static constexpr double kSymbolSize = 2.0;
    static constexpr double kStateSize = 1.2;
    static constexpr double kSmallestScale = 0.5;
    static constexpr int kSpacing = 2;
    void ShowState();
    void Count(const line::TPortNews &news);
    QString CheckSocket() const;

    QString FPort;
    QLabel *FName;
    QLabel *FSymbol;
    QLabel *FNodeId;
    QLabel *FState;
    QLabel *FCounts;
    QCheckBox *FUse;
    const QFont FBody;
    QString FFullName;
    QString FAdapter;
    QString FSocketName;
    QString FLastVerified;
    QString FShown; // the state's words beside the NODE ID, before any "…"
    int FVerified = 0;
    int FFailed = 0;
    int FFailedInARow = 0;
    line::TPortNews FNews;
    bool FHasNews = false;
    bool FUnplugged = false;
    bool FLocked = false;
    QString FLabelProblem;
};

} // namespace quorvane::station
