#include "TTile.h"

#include "Accessibility.h"

#include <QAccessible>
#include <QVBoxLayout>

namespace quorvane::station {

namespace {

struct TLook {
    const char *Symbol;
    QColor Colour;
};

TLook LookOf(line::TPortState state)
{
    using line::TPortState;
    switch (state) {
    case TPortState::Verified:
        return {"\u2714", QColor(200, 240, 200)}; // ✔
    case TPortState::Failed:
        return {"\u2718", QColor(250, 200, 200)}; // ✘
    case TPortState::NotAModule:
    case TPortState::PortProblem:
        return {"\u26a0", QColor(250, 225, 170)}; // ⚠
    case TPortState::Identified:
    case TPortState::Claimed:
    case TPortState::Writing:
        return {"\u270e", QColor(200, 220, 250)}; // ✎
    case TPortState::Waiting:
    case TPortState::Stopped:
        break;
    }
    return {"\u25cb", QColor(235, 235, 235)}; // ○
}

} // namespace

TTile::TTile(const QString &port, const QString &adapter, QWidget *parent)
    : QFrame(parent), FPort(port), FName(new QLabel(this)), FSymbol(new QLabel(this)),
      FState(new QLabel(this)), FUse(new QCheckBox(QStringLiteral("&Use %1").arg(port), this))
{
    setObjectName(QStringLiteral("tile") + port);
    setFrameShape(QFrame::Box);
    setLineWidth(2);
    setAutoFillBackground(true);
    setMinimumSize(260, 150);
    setFocusPolicy(Qt::StrongFocus); // reached by Tab, its state heard there
    SetAccessibleRole(this, QAccessible::Grouping);
    QFont big = font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    FName->setFont(big);
    QFont symbol = font();
    symbol.setPointSizeF(symbol.pointSizeF() * 2.4);
    FSymbol->setFont(symbol);
    QFont state = font();
    state.setPointSizeF(state.pointSizeF() * 1.3);
    FState->setFont(state);
    FState->setWordWrap(true);
    // The group says it all; its parts would say it again.
    for (QWidget *part : {static_cast<QWidget *>(FName), static_cast<QWidget *>(FSymbol),
                          static_cast<QWidget *>(FState)})
        HideFromScreenReaders(part);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(FName);
    layout->addWidget(FSymbol);
    layout->addWidget(FState, 1);
    layout->addWidget(FUse);
    FUse->setChecked(true);
    SetAdapter(adapter);
    ShowReady();
}

void TTile::SetAdapter(const QString &adapter)
{
    FName->setText(adapter.isEmpty() ? FPort : FPort + QStringLiteral(" \u00b7 ") + adapter);
    setAccessibleName(FName->text());
}

void TTile::ShowReady()
{
    Paint(QStringLiteral("\u25cb"), QStringLiteral("Ready"), QColor(235, 235, 235));
}

void TTile::Show(const line::TPortNews &news)
{
    const TLook look = LookOf(news.State);
    const QString words = line::StateWords(news);
    const bool finished =
        news.State == line::TPortState::Verified || news.State == line::TPortState::Failed;
    if (finished && words != FState->text())
        emit Finished(FPort + QStringLiteral(": ") + words);
    Paint(QString::fromUtf8(look.Symbol), words, look.Colour);
}

void TTile::Paint(const QString &symbol, const QString &state, const QColor &colour)
{
    FSymbol->setText(symbol);
    FState->setText(state);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colour);
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
    setAccessibleDescription(state);
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

} // namespace quorvane::station
