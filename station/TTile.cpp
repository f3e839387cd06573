#include "TTile.h"

#include "Accessibility.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QTextDocument>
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
    case TPortState::Already:
        return {"\u2714", QColor(200, 240, 200)}; // ✔
    case TPortState::Failed:
    case TPortState::Unverified:
        return {"\u2718", QColor(250, 200, 200)}; // ✘
    case TPortState::NotAModule:
    case TPortState::PortProblem:
    case TPortState::Elsewhere:
    case TPortState::JournalWait:
    case TPortState::Retrying:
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
      // No access key: sixteen tiles would share one. Space on the tile switches it.
      FState(new QLabel(this)), FUse(new QCheckBox(QStringLiteral("Use %1").arg(port), this))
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
    connect(FUse, &QCheckBox::toggled, this, [this](bool used) { emit UseChanged(FPort, used); });
    SetAdapter(adapter);
    ShowReady();
}

void TTile::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier)
        return FUse->toggle();
    if (event->key() == Qt::Key_Delete && FUnplugged)
        return emit ClearRequested(FPort);
    QFrame::keyPressEvent(event);
}

void TTile::SetAdapter(const QString &adapter)
{
    FName->setText(adapter.isEmpty() ? FPort : FPort + QStringLiteral(" \u00b7 ") + adapter);
    setAccessibleName(FName->text());
}

void TTile::ShowReady()
{
    FHasNews = false;
    FLabelProblem.clear();
    ShowState();
}

void TTile::Show(const line::TPortNews &news)
{
    // Heard and read from a distance without what a device that is no module answered: that
    // is the tooltip's.
    const QString words = line::StateWords(news, false);
    const bool heard = line::IsVerdict(news.State) || news.State == line::TPortState::Retrying;
    if (heard && !news.Ended && (!FHasNews || !(news == FNews)))
        emit Finished(FPort + QStringLiteral(": ") + words);
    if (!(FHasNews && news.State == FNews.State && news.NodeId == FNews.NodeId))
        FLabelProblem.clear(); // another module, or another turn of it
    FNews = news;
    FHasNews = true;
    ShowState();
}

void TTile::SetUnplugged(bool unplugged)
{
    if (FUnplugged == unplugged)
        return;
    FUnplugged = unplugged;
    FUse->setEnabled(!unplugged);
    ShowState();
}

void TTile::ShowLabelProblem(const QString &problem)
{
    FLabelProblem = problem;
    ShowState();
}

void TTile::ShowState()
{
    QString words = FHasNews ? line::StateWords(FNews, false) : QStringLiteral("Ready");
    setToolTip(FHasNews && !FNews.Answer.isEmpty()
                   ? Qt::convertFromPlainText(line::StateWords(FNews), Qt::WhiteSpaceNormal)
                   : QString());
    if (!FLabelProblem.isEmpty())
        words += QStringLiteral(". Label not made: ") + FLabelProblem;
    if (FUnplugged) {
        const bool verdict = FHasNews && line::IsVerdict(FNews.State);
        return Paint(QStringLiteral("\u2716"), // ✖
                     verdict ? words + QStringLiteral(". Adapter unplugged (Delete clears it)")
                             : QStringLiteral("Adapter unplugged (Delete clears it)"),
                     QColor(190, 190, 190));
    }
    if (!FHasNews)
        return Paint(QStringLiteral("\u25cb"), words, QColor(235, 235, 235));
    const TLook look = LookOf(FNews.State);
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
