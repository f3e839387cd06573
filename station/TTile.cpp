#include "TTile.h"

#include "Accessibility.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QTextDocument>
#include <QVBoxLayout>

#include "NodeIds.h"

#include <algorithm>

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
      FNodeId(new QLabel(this)),
      // No access key: sixteen tiles would share one. Space on the tile switches it.
      FState(new QLabel(this)), FCounts(new QLabel(this)),
      FUse(new QCheckBox(QStringLiteral("Use %1").arg(port), this)), FBody(font())
{
    setObjectName(QStringLiteral("tile") + port);
    setFrameShape(QFrame::NoFrame); // drawn in paintEvent, black whatever the text's colour
    setAutoFillBackground(true);
    setMinimumSize(kMinimumSize);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setFocusPolicy(Qt::StrongFocus); // reached by Tab, its state heard there
    SetAccessibleRole(this, QAccessible::Grouping);
    FNodeId->setObjectName(QStringLiteral("lblNodeId"));
    FState->setObjectName(QStringLiteral("lblState"));
    FState->setWordWrap(true);
    // A tile is as wide as the grid makes it: its texts fit it, never the other way round.
    for (QLabel *part : {FName, FState, FCounts})
        part->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The group says it all; its parts would say it again.
    for (QWidget *part : {static_cast<QWidget *>(FName), static_cast<QWidget *>(FSymbol),
                          static_cast<QWidget *>(FNodeId), static_cast<QWidget *>(FState),
                          static_cast<QWidget *>(FCounts)})
        HideFromScreenReaders(part);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kFocusFrame + 4, kFocusFrame + 2, kFocusFrame + 4, kFocusFrame + 2);
    layout->setSpacing(kSpacing);
    layout->addWidget(FName);
    auto *verdict = new QHBoxLayout;
    verdict->addWidget(FSymbol);
    verdict->addWidget(FNodeId, 1);
    layout->addLayout(verdict);
    layout->addWidget(FState, 1, Qt::AlignTop);
    layout->addWidget(FCounts);
    layout->addWidget(FUse);
    FUse->setChecked(true);
    connect(FUse, &QCheckBox::toggled, this, [this](bool used) { emit UseChanged(FPort, used); });
    SetAdapter(adapter);
    ShowReady();
}

QSize TTile::sizeHint() const
{
    // Constant: the grid shares its room out evenly, whatever each tile says now.
    return kPreferredSize;
}

void TTile::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    FitText();
}

// The largest text that fits the tile: the NODE ID three times body text where there is
// room, smaller on a small screen before anything is cut; on the smallest tile the words
// that still do not fit end in "…", whole in the tooltip and for screen readers.
void TTile::FitText()
{
    const QMargins margins = layout()->contentsMargins();
    const int width = std::max(1, this->width() - margins.left() - margins.right());
    const int height = this->height() - margins.top() - margins.bottom();
    const auto roomForState = [&](double scale) {
        const int symbol = QFontMetrics(Scaled(kSymbolSize, false, scale)).height();
        return height - QFontMetrics(Scaled(kNameSize, true, scale)).height() -
               std::max(symbol,
                        QFontMetrics(Scaled(kNodeIdSize, true, NodeIdScale(scale))).height()) -
               (FCounts->text().isEmpty() ? 0 : QFontMetrics(FBody).height() + kSpacing) -
               FUse->sizeHint().height() - 3 * kSpacing;
    };
    const auto stateHeight = [&](double scale, const QString &text) {
        return QFontMetrics(Scaled(kStateSize, false, scale))
            .boundingRect(QRect(0, 0, width, 10'000), Qt::TextWordWrap, text)
            .height();
    };
    double fitting = 1.0;
    while (fitting > kSmallestScale && stateHeight(fitting, FShown) > roomForState(fitting))
        fitting -= 0.05;
    const double scale = std::max(fitting, kSmallestScale);
    QString shown = FShown;
    const bool cut = stateHeight(scale, shown) > roomForState(scale);
    while (!shown.isEmpty() && stateHeight(scale, shown + u'\u2026') > roomForState(scale))
        shown.truncate(std::max(0, int(shown.lastIndexOf(u' '))));
    FState->setText(cut ? shown + u'\u2026' : shown);
    FState->setToolTip(cut ? FShown : QString());
    FName->setFont(Scaled(kNameSize, true, scale));
    FSymbol->setFont(Scaled(kSymbolSize, false, scale));
    FNodeId->setFont(Scaled(kNodeIdSize, true, NodeIdScale(scale)));
    // The line keeps its height with no NODE ID in it: the tile does not jump when one comes.
    FNodeId->setMinimumHeight(QFontMetrics(FNodeId->font()).height());
    FState->setFont(Scaled(kStateSize, false, scale));
    FName->setText(QFontMetrics(FName->font()).elidedText(FFullName, Qt::ElideRight, width));
}

// The NODE ID stays twice body text at least: the rest shrinks further first.
double TTile::NodeIdScale(double scale)
{
    return std::max(scale, kSmallestNodeIdSize / kNodeIdSize);
}

QFont TTile::Scaled(double size, bool bold, double scale) const
{
    QFont font = FBody;
    font.setPointSizeF(FBody.pointSizeF() * size * scale);
    font.setBold(bold);
    return font;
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
        return FUse->isEnabled() ? FUse->toggle() : void();
    if (event->key() == Qt::Key_Delete && FUnplugged)
        return emit ClearRequested(FPort);
    if (event->key() == Qt::Key_F2 && event->modifiers() == Qt::NoModifier)
        return emit NameRequested(FPort);
    if (event->key() == Qt::Key_F3 && event->modifiers() == Qt::NoModifier)
        return emit RecordRequested(FPort);
    if (event->key() == Qt::Key_P && event->modifiers() == Qt::ControlModifier)
        return emit LabelAgainRequested(FPort);
    QFrame::keyPressEvent(event);
}

void TTile::SetAdapter(const QString &adapter)
{
    FAdapter = adapter;
    QStringList parts{FPort};
    if (!FSocketName.isEmpty())
        parts << FSocketName;
    if (!adapter.isEmpty())
        parts << adapter;
    FFullName = parts.join(QStringLiteral(" \u00b7 "));
    FName->setToolTip(FFullName);
    setAccessibleName(FFullName);
    FitText();
}

void TTile::SetSocketName(const QString &name)
{
    FSocketName = name;
    SetAdapter(FAdapter);
}

QString TTile::Socket() const
{
    return FSocketName.isEmpty() ? FPort : FPort + QStringLiteral(", ") + FSocketName;
}

void TTile::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    menu.addAction(QStringLiteral("&Name this socket…\tF2"), this,
                   [this] { emit NameRequested(FPort); });
    QAction *use =
        menu.addAction(QStringLiteral("&Use %1\tSpace").arg(FPort), FUse, &QCheckBox::toggle);
    use->setCheckable(true);
    use->setChecked(FUse->isChecked());
    use->setEnabled(FUse->isEnabled());
    const QString last = FLastVerified.isEmpty() ? QString() : QStringLiteral(" ") + FLastVerified;
    menu.addAction(QStringLiteral("Module%1's &record…\tF3").arg(last), this,
                   [this] { emit RecordRequested(FPort); })
        ->setEnabled(!FLastVerified.isEmpty());
    menu.addAction(QStringLiteral("&Print label%1 again\tCtrl+P").arg(last), this,
                   [this] { emit LabelAgainRequested(FPort); })
        ->setEnabled(!FLastVerified.isEmpty());
    if (FUnplugged)
        menu.addAction(QStringLiteral("&Clear this tile\tDelete"), this,
                       [this] { emit ClearRequested(FPort); });
    menu.exec(event->globalPos());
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
        Count(news);
        // Said once, as the failures come to stand out.
        const bool standsOut =
            news.State == line::TPortState::Failed && FFailedInARow == kFailuresThatStandOut;
        emit Finished(Socket() + QStringLiteral(": ") + words +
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

void TTile::Count(const line::TPortNews &news)
{
    const line::TPortState verdict = news.State;
    if (verdict == line::TPortState::Verified) {
        FLastVerified = line::NodeIdText(news.NodeId);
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

void TTile::SetLocked(bool locked)
{
    FLocked = locked;
    FUse->setEnabled(!FUnplugged && !FLocked);
}

void TTile::SetUnplugged(bool unplugged)
{
    if (FUnplugged == unplugged)
        return;
    FUnplugged = unplugged;
    FUse->setEnabled(!unplugged && !FLocked);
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
    // Read from a distance: the NODE ID large, the rest in one short line.
    QString shown = FHasNews ? line::ShortStateWords(FNews) : words;
    const bool hasNodeId = FHasNews && line::HasNodeId(FNews.State);
    FNodeId->setText(hasNodeId ? line::NodeIdText(FNews.NodeId) : QString());
    if (FailingRepeatedly()) {
        words += QStringLiteral(". ") + CheckSocket();
        shown += QStringLiteral(". ") + CheckSocket();
    }
    setToolTip(FHasNews && !FNews.Answer.isEmpty()
                   ? Qt::convertFromPlainText(line::StateWords(FNews), Qt::WhiteSpaceNormal)
                   : QString());
    if (!FLabelProblem.isEmpty()) {
        words += QStringLiteral(". Label not made: ") + FLabelProblem;
        shown += QStringLiteral(". Label not made: ") + FLabelProblem;
    }
    if (FUnplugged) {
        const bool verdict = FHasNews && line::IsVerdict(FNews.State);
        const QString unplugged = QStringLiteral("Adapter unplugged (Delete clears it)");
        if (!verdict)
            FNodeId->clear();
        return Paint(QStringLiteral("\u2716"), // ✖
                     verdict ? words + QStringLiteral(". ") + unplugged : unplugged,
                     verdict ? shown + QStringLiteral(". ") + unplugged : unplugged,
                     int(TGroup::Operator));
    }
    if (!FHasNews)
        return Paint(QStringLiteral("\u25cb"), words, words, int(TGroup::Waiting));
    const TLook look = LookOf(FNews.State);
    Paint(QString::fromUtf8(look.Symbol), words, shown, int(look.Group));
}

void TTile::Paint(const QString &symbol, const QString &state, const QString &shown, int group)
{
    FSymbol->setText(symbol);
    FShown = shown;
    FitText();
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, FillOf(TGroup(group)));
    palette.setColor(QPalette::Base, FillOf(TGroup(group))); // the check box's tick shows on it
    palette.setColor(QPalette::WindowText, TextOn(TGroup(group)));
    palette.setColor(QPalette::Text, TextOn(TGroup(group)));
    palette.setColor(QPalette::ButtonText, TextOn(TGroup(group)));
    setPalette(palette);
    setAccessibleDescription(state); // told to a screen reader, once, when it changes
}

} // namespace quorvane::station
