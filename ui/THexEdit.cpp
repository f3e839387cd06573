#include "THexEdit.h"

#include "ParamBlock.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace quorvane {

namespace {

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
    FRevealed = revealed;
    setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    UpdateRevealAction();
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
    if (IsNavigationKey(event)) {
        QLineEdit::keyPressEvent(event);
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
    setText(text);
    setCursorPosition(cursor);
}

} // namespace quorvane
