#pragma once

#include "LineEvents.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>

namespace quorvane::station {

// One adapter on the station: its COM number and name, and where its module stands, in
// words, a colour and a symbol (never the colour alone), big enough to read from a step
// away. A named group for screen readers, whose description is the state.
class TTile : public QFrame
{
    Q_OBJECT
public:
    TTile(const QString &port, const QString &adapter, QWidget *parent = nullptr);

    QString Port() const { return FPort; }
    void SetAdapter(const QString &adapter);
    void Show(const line::TPortNews &news);
    void ShowReady();
    // Left out: not provisioned when the run starts.
    bool Used() const { return FUse->isChecked(); }
    QString StateText() const { return FState->text(); }

signals:
    // A module finished here, in words: said once to a screen reader.
    void Finished(const QString &spoken);

private:
    void Paint(const QString &symbol, const QString &state, const QColor &colour);

    QString FPort;
    QLabel *FName;
    QLabel *FSymbol;
    QLabel *FState;
    QCheckBox *FUse;
};

} // namespace quorvane::station
