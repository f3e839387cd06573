#include "TTile.h"

#include "Accessibility.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QPainter>
#include <QTextDocument>
#include <QVBoxLayout>

namespace quorvane::station {

namespace {

// Five groups an operator tells apart at a glance, in greyscale too: their fills differ from
// each other by at least 1.5:1 in luminance, and each carries its text at 5:1 or more.
// Within a group the symbol and the words tell the state.
enum class TGroup { Waiting, Working, Done, Failed, Operator };

struct TLook {
    const char *Symbol;
    TGroup Group;
};

TLook LookOf(line::TPortState state)
{
    using line::TPortState;
    switch (state) {
    case TPortState::Verified:
    case TPortState::Already:
        return {"\u2714", TGroup::Done}; // ✔
    case TPortState::Failed:
    case TPortState::Unverified:
    case TPortState::NotAModule:
        return {"\u2718", TGroup::Failed}; // ✘
    case TPortState::PortProblem:
    case TPortState::Elsewhere:
    case TPortState::JournalWait:
    case TPortState::Retrying:
        return {"\u26a0", TGroup::Operator}; // ⚠
    case TPortState::Identified:
    case TPortState::Claimed:
    case TPortState::Writing:
        return {"\u270e", TGroup::Working}; // ✎
    case TPortState::Waiting:
    case TPortState::Stopped:
        break;
    }
    return {"\u25cb", TGroup::Waiting}; // ○
}

QColor FillOf(TGroup group)
{
    switch (group) {
    case TGroup::Done:
        return {0, 45, 15};
    case TGroup::Failed:
        return {155, 20, 20};
    case TGroup::Working:
        return {40, 105, 200};
    case TGroup::Operator:
        return {235, 170, 50};
    case TGroup::Waiting:
        break;
    }
    return {250, 250, 250};
}

QColor TextOn(TGroup group)
{
    return group == TGroup::Operator || group == TGroup::Waiting ? Qt::black : Qt::white;
}

// The frame keeps every tile apart from the window (black on the window's grey, far above
// 3:1); the focused tile has a band inside it in the colour of its text, which stands out
// from its fill as the text does.
constexpr int kFrame = 2;
constexpr int kFocusFrame = 6;

void PaintRing(QPainter &painter, const QRect &area, int outer, int inner, const QColor &colour)
{
    painter.save();
    painter.setClipRegion(QRegion(area.adjusted(outer, outer, -outer, -outer)) -
                          QRegion(area.adjusted(inner, inner, -inner, -inner)));
    painter.fillRect(area, colour);
    painter.restore();
}

} // namespace

TTile::TTile(const QString &port, const QString &adapter, QWidget *parent)
    : QFrame(parent), FPort(port), FName(new QLabel(this)), FSymbol(new QLabel(this)),
      // No access key: sixteen tiles would share one. Space on the tile switches it.
      FState(new QLabel(this)), FCounts(new QLabel(this)),
      FUse(new QCheckBox(QStringLiteral("Use %1").arg(port), this))
{
    setObjectName(QStringLiteral("tile") + port);
    setFrameShape(QFrame::NoFrame); // drawn in paintEvent, black whatever the text's colour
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
                          static_cast<QWidget *>(FState), static_cast<QWidget *>(FCounts)})
        HideFromScreenReaders(part);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kFocusFrame + 4, kFocusFrame + 2, kFocusFrame + 4, kFocusFrame + 2);
    layout->addWidget(FName);
    layout->addWidget(FSymbol);
    layout->addWidget(FState, 1);
    layout->addWidget(FCounts);
    layout->addWidget(FUse);
    FUse->setChecked(true);
    connect(FUse, &QCheckBox::toggled, this, [this](bool used) { emit UseChanged(FPort, used); });
    SetAdapter(adapter);
    ShowReady();
}

void TTile::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    PaintRing(painter, rect(), 0, kFrame, Qt::black);
    if (hasFocus())
        PaintRing(painter, rect(), kFrame, kFocusFrame, palette().color(QPalette::WindowText));
}

void TTile::focusInEvent(QFocusEvent *event)
{
    QFrame::focusInEvent(event);
    update();
}

void TTile::focusOutEvent(QFocusEvent *event)
{
    QFrame::focusOutEvent(event);
    update();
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
    if (heard && !news.Ended && (!FHasNews || !(news == FNews))) {
        Count(news.State);
        // Said once, as the failures come to stand out.
        const bool standsOut =
            news.State == line::TPortState::Failed && FFailedInARow == kFailuresThatStandOut;
        emit Finished(FPort + QStringLiteral(": ") + words +
                      (standsOut ? QStringLiteral(". ") + CheckSocket() : QString()));
    }
    if (!(FHasNews && news.State == FNews.State && news.NodeId == FNews.NodeId))
        FLabelProblem.clear(); // another module, or another turn of it
    FNews = news;
    FHasNews = true;
    ShowState();
}

QString TTile::CheckSocket() const
{
    return QStringLiteral("Check this socket: %1 failures in a row").arg(FFailedInARow);
}

void TTile::Count(line::TPortState verdict)
{
    if (verdict == line::TPortState::Verified) {
        ++FVerified;
        FFailedInARow = 0;
    } else if (verdict == line::TPortState::Failed) {
        ++FFailed;
        ++FFailedInARow;
    } else {
        return; // found provisioned, not a module, a port problem: no write was tried
    }
    FCounts->setText(QStringLiteral("%1 verified \u00b7 %2 failed").arg(FVerified).arg(FFailed));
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
    if (FailingRepeatedly())
        words += QStringLiteral(". ") + CheckSocket();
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
                     int(TGroup::Operator));
    }
    if (!FHasNews)
        return Paint(QStringLiteral("\u25cb"), words, int(TGroup::Waiting));
    const TLook look = LookOf(FNews.State);
    Paint(QString::fromUtf8(look.Symbol), words, int(look.Group));
}

void TTile::Paint(const QString &symbol, const QString &state, int group)
{
    FSymbol->setText(symbol);
    FState->setText(state);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, FillOf(TGroup(group)));
    palette.setColor(QPalette::WindowText, TextOn(TGroup(group)));
    palette.setColor(QPalette::Text, TextOn(TGroup(group)));
    palette.setColor(QPalette::ButtonText, TextOn(TGroup(group)));
    setPalette(palette);
    setAccessibleDescription(state);
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

} // namespace quorvane::station
