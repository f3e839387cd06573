#include "THexEdit.h"

#include "Accessibility.h"
#include "Fonts.h"
#include "ParamBlock.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>

#include <algorithm>
#include <string_view>

namespace quorvane {

namespace {

constexpr QChar kBullet(0x2022);
constexpr int kSmallestPixelSize = 6;
constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// An eye, crossed out while the field is revealed (the action then hides it).
QIcon EyeIcon(bool crossed)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(64, 64, 64), 1.2));
    QPainterPath outline;
    outline.moveTo(1.5, 8);
    outline.quadTo(8, 1, 14.5, 8);
    outline.quadTo(8, 15, 1.5, 8);
    painter.drawPath(outline);
    painter.setBrush(QColor(64, 64, 64));
    painter.drawEllipse(QPointF(8, 8), 2.2, 2.2);
    if (crossed)
        painter.drawLine(QPointF(2.5, 13.5), QPointF(13.5, 2.5));
    return QIcon(pixmap);
}

// The one position where two texts of the same length differ; -1 when they are equal or
// differ elsewhere too.
int OnlyDifference(const QString &before, const QString &after)
{
    if (before.size() != after.size())
        return -1;
    int position = -1;
    for (int i = 0; i < int(before.size()); ++i) {
        if (before[i] == after[i])
            continue;
        if (position >= 0)
            return -1;
        position = i;
    }
    return position;
}

} // namespace

THexEdit::THexEdit(int positions, QWidget *parent) : QLineEdit(parent), FPositions(positions)
{
    setMaxLength(positions);
    setDragEnabled(false);
    setAcceptDrops(false);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    PutText(QString(positions, u'0'), 0);
}

void THexEdit::SetText(const QString &text)
{
    QString shown = text.right(FPositions).rightJustified(FPositions, u'0');
    for (QChar &c : shown)
        c = IsHexDigit(c.unicode()) ? c.toUpper() : u'0';
    PutText(shown, 0);
    if (FSecret)
        SetRevealed(false);
}

void THexEdit::PasteText(const QString &text)
{
    int cursor = hasSelectedText() ? selectionStart() : cursorPosition();
    if (hasSelectedText())
        BlankPositions(selectionStart(), selectionLength());
    QString shown = EditText();
    for (const QChar c : text) {
        if (cursor >= FPositions)
            break;
        shown[cursor++] = IsHexDigit(c.unicode()) ? c.toUpper() : u'0';
    }
    PutText(shown, cursor);
}

void THexEdit::SetSecret(bool secret)
{
    FSecret = secret;
    if (secret && !FRevealAction) {
        FRevealAction = addAction(EyeIcon(false), QLineEdit::TrailingPosition);
        connect(FRevealAction, &QAction::triggered, this, [this] { SetRevealed(!FRevealed); });
    }
    SetRevealed(!secret);
}

void THexEdit::SetRevealed(bool revealed)
{
    const bool wasMasked = Masked();
    // Kept where the user was: a whole field selected stays selected, so that the next digit
    // typed overwrites from the first position instead of falling past the last.
    const int selected = selectionLength();
    const int anchor = cursorPosition() == selectionStart() ? selectionEnd() : selectionStart();
    FRevealed = revealed;
    UpdateRevealAction();
    FitFont();
    PutText(FDigits, cursorPosition());
    if (selected > 0) // from the anchor to the cursor, as it was
        setSelection(anchor, cursorPosition() - anchor);
    // A screen reader keeps the role it read first for as long as the field's accessible
    // object lives: a new object takes the new role (password text or text) at once.
    if (Masked() != wasMasked)
        TellFocusAfresh(this);
}

QFont THexEdit::FittingFont() const
{
    const QFont design = FDesignFont.value_or(font());
    if (!FSecret || !FRevealed)
        return design;
    // Fixed-width digits are narrower than a proportional font's widest (D), and line up.
    QFont fitting = MonospaceFont(QFontInfo(design).pixelSize());
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    int sideButtons = 0; // the eye: QLineEdit draws its actions as tool buttons inside
    for (const QWidget *button : findChildren<QToolButton *>(Qt::FindDirectChildrenOnly))
        sideButtons += button->isVisibleTo(this) ? button->width() : 0;
    // QLineEdit keeps a couple of pixels free on each side of its text.
    const int available =
        contents.width() - sideButtons - textMargins().left() - textMargins().right() - 4;
    for (int size = fitting.pixelSize(); size > kSmallestPixelSize; --size) {
        fitting.setPixelSize(size);
        const QFontMetrics metrics(fitting);
        int widest = 0;
        for (const char digit : kHexDigits)
            widest = std::max(widest, metrics.horizontalAdvance(QChar::fromLatin1(digit)));
        if (widest * FPositions <= available)
            break;
    }
    return fitting;
}

void THexEdit::FitFont()
{
    if (!FDesignFont)
        FDesignFont = font();
    const QFont fitting = FittingFont();
    if (fitting == font())
        return;
    FFitting = true;
    setFont(fitting);
    FFitting = false;
}

void THexEdit::changeEvent(QEvent *event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange && !FFitting) {
        FDesignFont = font();
        FitFont();
    }
}

void THexEdit::resizeEvent(QResizeEvent *event)
{
    QLineEdit::resizeEvent(event);
    FitFont();
}

QRect THexEdit::CursorCell() const
{
    const int cursor = cursorPosition();
    if (cursor >= FPositions)
        return {};
    const QRect caret = cursorRect();
    const int width = fontMetrics().horizontalAdvance(text().at(cursor));
    return {caret.center().x(), caret.top(), width, caret.height()};
}

// Typing overwrites the position at the cursor, so that position is shown selected.
void THexEdit::paintEvent(QPaintEvent *event)
{
    QLineEdit::paintEvent(event);
    const QRect cell = CursorCell();
    if (!hasFocus() || hasSelectedText() || cell.isEmpty())
        return;
    QPainter painter(this);
    painter.fillRect(cell, palette().color(QPalette::Highlight));
    painter.setPen(palette().color(QPalette::HighlightedText));
    painter.drawText(cell, Qt::AlignCenter, text().mid(cursorPosition(), 1));
}

// Shift+F10 and the Menu key open the field's menu, so that the key can be revealed and
// hidden without a mouse.
void THexEdit::OpenMenuFromKeyboard()
{
    const QRect caret = cursorRect();
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, caret.center(),
                           mapToGlobal(caret.center()));
    contextMenuEvent(&menu);
}

void THexEdit::UpdateRevealAction()
{
    if (!FRevealAction)
        return;
    FRevealAction->setVisible(FSecret);
    FRevealAction->setIcon(EyeIcon(FRevealed));
    FRevealAction->setText(FRevealed ? tr("Hide key") : tr("Show key"));
    FRevealAction->setToolTip(FRevealAction->text());
}

void THexEdit::keyPressEvent(QKeyEvent *event)
{
    // Backspace and Delete act when the key goes down, before any character is produced.
    if (event->key() == Qt::Key_Backspace) {
        BlankBackward();
        return;
    }
    if (event->key() == Qt::Key_Delete) {
        BlankForward();
        return;
    }
    if (event->key() == Qt::Key_Menu ||
        (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        OpenMenuFromKeyboard();
        return;
    }
    if (IsNavigationKey(event)) {
        QLineEdit::keyPressEvent(event);
        update(); // the highlighted position moves with the cursor
        return;
    }
    const QString text = event->text();
    if (text.isEmpty()) {
        event->ignore();
        return;
    }
    // Every character goes through the key filter first: Ctrl combinations, Enter and
    // Escape arrive as control characters and are dropped there, so no undo, cut or paste
    // shortcut ever reaches the field.
    char key = text.front().toLatin1();
    if (OnKeyPress)
        OnKeyPress(this, key);
    if (key != 0)
        TypeCharacter(QChar::fromLatin1(key));
    event->accept();
}

bool THexEdit::IsNavigationKey(const QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

void THexEdit::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    const bool hidden = FSecret && !FRevealed;
    QAction *copyAction = menu.addAction(tr("&Copy"), this, &QLineEdit::copy);
    copyAction->setEnabled(hasSelectedText() && !hidden);
    QAction *pasteAction = menu.addAction(
        tr("&Paste"), this, [this] { PasteText(QGuiApplication::clipboard()->text()); });
    pasteAction->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
    menu.addSeparator();
    menu.addAction(tr("Select &All"), this, &QLineEdit::selectAll);
    if (FSecret) {
        menu.addSeparator();
        menu.addAction(FRevealed ? tr("&Hide key") : tr("&Show key"), this,
                       [this] { SetRevealed(!FRevealed); });
    }
    menu.exec(event->globalPos());
}

void THexEdit::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::MiddleButton)
        return; // no paste of the X11 selection behind the key filter's back
    QLineEdit::mousePressEvent(event);
}

void THexEdit::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::MiddleButton)
        return;
    QLineEdit::mouseReleaseEvent(event);
}

void THexEdit::BlankPositions(int from, int count)
{
    QString shown = EditText();
    for (int i = from; i < from + count && i < FPositions; ++i)
        shown[i] = u'0';
    PutText(shown, from);
}

void THexEdit::TypeCharacter(QChar character)
{
    if (!IsHexDigit(character.unicode()))
        return;
    if (hasSelectedText())
        BlankPositions(selectionStart(), selectionLength());
    const int cursor = cursorPosition();
    if (cursor >= FPositions)
        return;
    QString shown = EditText();
    shown[cursor] = character.toUpper();
    PutText(shown, cursor + 1);
}

void THexEdit::BlankBackward()
{
    if (hasSelectedText()) {
        BlankPositions(selectionStart(), selectionLength());
    } else if (cursorPosition() > 0) {
        const int cursor = cursorPosition() - 1;
        BlankPositions(cursor, 1);
    }
}

void THexEdit::BlankForward()
{
    if (hasSelectedText())
        BlankPositions(selectionStart(), selectionLength());
    else if (cursorPosition() < FPositions)
        BlankPositions(cursorPosition(), 1);
}

void THexEdit::PutText(const QString &text, int cursor)
{
    const bool changed = FDigits != text;
    FDigits = text;
    // Text set again, even unchanged, is announced whole: a masked key would be read as 32
    // bullets at every digit typed, where the cursor's move reads as one.
    const QString shown = Masked() ? QString(FPositions, kBullet) : text;
    if (const int position = OnlyDifference(this->text(), shown); position >= 0) {
        // One position changed (typed over, blanked): edited as a plain field edits, so a
        // screen reader hears the character removed, not the whole old text.
        setSelection(position, 1);
        insert(shown.mid(position, 1));
    } else if (shown != this->text()) {
        setText(shown);
    }
    setCursorPosition(cursor);
    if (changed)
        emit DigitsChanged();
}

} // namespace quorvane
