#include "Accessibility.h"

#include "TDropDownList.h"
#include "THexEdit.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>

namespace quorvane {

namespace {

constexpr char kRoleProperty[] = "quorvaneAccessibleRole";
constexpr char kHiddenProperty[] = "quorvaneHiddenFromScreenReaders";
constexpr char kBusyProperty[] = "quorvaneBusy";

bool IsWholeText(QAccessible::TextBoundaryType type)
{
    return type != QAccessible::CharBoundary && type != QAccessible::WordBoundary;
}

// Reports the interface's text and answers every boundary query within it.
class TAccessibleText : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    using QAccessibleWidget::QAccessibleWidget;

    virtual QString Shown() const = 0;

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return Shown();
        return QAccessibleWidget::text(t);
    }

    QString text(int startOffset, int endOffset) const override
    {
        const QString shown = Shown();
        startOffset = std::clamp(startOffset, 0, int(shown.size()));
        endOffset = endOffset < 0 ? int(shown.size()) : std::clamp(endOffset, 0, int(shown.size()));
        return shown.mid(startOffset, std::max(0, endOffset - startOffset));
    }
    int characterCount() const override { return int(Shown().size()); }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                         int *endOffset) const override
    {
        return Unit(TextUnitAt(Shown(), offset, type), startOffset, endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                             int *endOffset) const override
    {
        return Unit(TextUnitBefore(Shown(), offset, type), startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                            int *endOffset) const override
    {
        return Unit(TextUnitAfter(Shown(), offset, type), startOffset, endOffset);
    }

    // One run without attributes: the whole text. (An empty run makes Orca cut a character.)
    QString attributes(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }
    void scrollToSubstring(int, int) override {}

private:
    QString Unit(TTextUnit unit, int *startOffset, int *endOffset) const
    {
        *startOffset = unit.Start;
        *endOffset = unit.End;
        return Shown().mid(unit.Start, unit.End - unit.Start);
    }
};

// What a list says of its value, where that is more than the value's text.
class TSpokenValue : public QObject
{
public:
    TSpokenValue(QComboBox *list, std::function<QString()> spoken)
        : QObject(list), Spoken(std::move(spoken))
    {}
    const std::function<QString()> Spoken;
};

// Open, the row that Enter would choose and where it stands ("20, 21 of 40"), said as the
// list opens on its current row; Orca then follows the popup's own rows. Closed, its value.
QString SpokenValue(const QComboBox *list)
{
    if (const auto *dropDown = qobject_cast<const TDropDownList *>(list);
        dropDown && dropDown->PopupOpen()) {
        const int row = dropDown->HighlightedRow();
        const QString where =
            QStringLiteral("%1, %2 of %3").arg(list->itemText(row)).arg(row + 1).arg(list->count());
        return row == list->currentIndex() ? QStringLiteral("list opened, ") + where : where;
    }
    for (QObject *child : list->children()) {
        if (const auto *value = dynamic_cast<const TSpokenValue *>(child))
            return value->Spoken();
    }
    return list->currentText();
}

void TellValue(QComboBox *list)
{
    QAccessibleTextInsertEvent event(list, 0, SpokenValue(list));
    QAccessible::updateAccessibility(&event);
}

void TellExpanded(QComboBox *list)
{
    QAccessible::State changed;
    changed.expanded = true;
    changed.collapsed = true;
    QAccessibleStateChangeEvent event(list, changed);
    QAccessible::updateAccessibility(&event);
}

// A closed list gives Orca its value only as text, so the list is a text that is wholly
// selected: its value arriving (AnnounceValueChanges) then reads as a selection to speak.
class TAccessibleList : public TAccessibleText
{
public:
    explicit TAccessibleList(QComboBox *list) : TAccessibleText(list, QAccessible::ComboBox) {}

    QComboBox *List() const { return static_cast<QComboBox *>(widget()); }
    QString Shown() const override { return SpokenValue(List()); }

    // Its own description only: Qt would fall back to the tooltip, which may be markup.
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Description)
            return List()->accessibleDescription();
        return TAccessibleText::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        // Never through view(), which would build a popup not yet opened.
        const auto *popup = List()->findChild<QAbstractItemView *>();
        state.expanded = popup && popup->isVisible();
        state.collapsed = !state.expanded;
        return state;
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override
    {
        if (action == showMenuAction() || action == pressAction())
            List()->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = selectionIndex == 0 ? characterCount() : 0;
    }
    int selectionCount() const override { return Shown().isEmpty() ? 0 : 1; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return rect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
};

// Qt's own line edit interface searches text boundaries without end on some of Orca's
// queries; this one answers them within the text. A masked key reads as a password field.
class TAccessibleLineEdit : public TAccessibleText
{
public:
    explicit TAccessibleLineEdit(QLineEdit *edit) : TAccessibleText(edit, QAccessible::EditableText)
    {}

    QLineEdit *Edit() const { return static_cast<QLineEdit *>(widget()); }
    QString Shown() const override { return Edit()->displayText(); }

    // An empty field that can be typed into Orca calls "blank"; a read-only one says so itself.
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Description && Edit()->isReadOnly() && Shown().isEmpty() &&
            Edit()->accessibleDescription().isEmpty())
            return QStringLiteral("blank");
        return TAccessibleText::text(t);
    }

    bool Masked() const
    {
        const auto *hex = qobject_cast<const THexEdit *>(Edit());
        return Edit()->echoMode() != QLineEdit::Normal || (hex && hex->Masked());
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = !Edit()->isReadOnly();
        state.readOnly = Edit()->isReadOnly();
        state.passwordEdit = Masked();
        state.selectableText = true;
        return state;
    }

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex == 0 && Edit()->hasSelectedText()) {
            *startOffset = Edit()->selectionStart();
            *endOffset = Edit()->selectionEnd();
        }
    }
    int selectionCount() const override { return Edit()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override
    {
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int) override { Edit()->deselect(); }
    void setSelection(int, int startOffset, int endOffset) override
    {
        Edit()->setSelection(startOffset, endOffset - startOffset);
    }
    int cursorPosition() const override { return Edit()->cursorPosition(); }
    void setCursorPosition(int position) override { Edit()->setCursorPosition(position); }

    QRect characterRect(int offset) const override
    {
        const QString shown = Shown();
        if (offset < 0 || offset >= shown.size())
            return {};
        const QFontMetrics metrics = Edit()->fontMetrics();
        const QRect contents = Edit()->contentsRect();
        // QLineEdit keeps a couple of pixels free on each side of its text.
        const int left = contents.left() + Edit()->textMargins().left() + 2 +
                         metrics.horizontalAdvance(shown.left(offset));
        const QRect local(left, contents.top(), metrics.horizontalAdvance(shown.at(offset)),
                          contents.height());
        return QRect(Edit()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        return Edit()->cursorPositionAt(Edit()->mapFromGlobal(point));
    }
};

// Any widget exposed with the role it plays. Its name is its own, its title or a label's
// text, never borrowed: Qt would name a panel after the group box around it, and Orca would say the
// group's caption twice.
class TAccessibleRole : public QAccessibleWidget
{
public:
    TAccessibleRole(QWidget *widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || widget()->isWindow() ||
            !widget()->accessibleName().isEmpty())
            return QAccessibleWidget::text(t);
        const auto *label = qobject_cast<const QLabel *>(widget());
        return label ? label->text() : QString();
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.busy = widget()->property(kBusyProperty).toBool();
        return state;
    }
};

// A widget whose text a screen reader hears elsewhere: reported as not shown, so that it is
// not read a second time.
class TAccessibleHidden : public QAccessibleWidget
{
public:
    explicit TAccessibleHidden(QWidget *widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        return state;
    }
};

QAccessibleInterface *CreateInterface(const QString &className, QObject *object)
{
    // Asked once for each class up the object's ancestry: answer for the object's own.
    if (!object || !object->isWidgetType() ||
        className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (widget->property(kHiddenProperty).toBool())
        return new TAccessibleHidden(widget);
    if (const QVariant role = widget->property(kRoleProperty); role.isValid())
        return new TAccessibleRole(widget, QAccessible::Role(role.toInt()));
    if (auto *list = qobject_cast<QComboBox *>(widget); list && !list->isEditable())
        return new TAccessibleList(list);
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        return new TAccessibleLineEdit(edit);
    return nullptr;
}

} // namespace

void InstallAccessibleInterfaces()
{
    QAccessible::removeFactory(CreateInterface);
    QAccessible::installFactory(CreateInterface);
}

void ForgetAccessibleInterface(QWidget *widget)
{
    QAccessible::deleteAccessibleInterface(
        QAccessible::uniqueId(QAccessible::queryAccessibleInterface(widget)));
}

void TellFocusAfresh(QWidget *widget)
{
    if (!QAccessible::isActive())
        return;
    ForgetAccessibleInterface(widget);
    if (widget->hasFocus()) {
        QAccessibleEvent focus(widget, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }
}

void SetAccessibleRole(QWidget *widget, QAccessible::Role role)
{
    widget->setProperty(kRoleProperty, int(role));
    // Qt makes and keeps an interface for the events of a widget's construction (a label's
    // text, say), even with no screen reader listening: drop it for one with the new role.
    ForgetAccessibleInterface(widget);
}

void SetBusy(QWidget *widget, bool busy)
{
    if (widget->property(kBusyProperty).toBool() == busy)
        return;
    widget->setProperty(kBusyProperty, busy);
    QAccessible::State changed;
    changed.busy = true;
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
}

void HideFromScreenReaders(QWidget *widget)
{
    widget->setProperty(kHiddenProperty, true);
    // A label with no name of its own tells every new text as a name change, hidden or not:
    // each is one more event for a screen reader to sift.
    if (auto *label = qobject_cast<QLabel *>(widget); label && label->accessibleName().isEmpty())
        label->setAccessibleName(QStringLiteral("-"));
    ForgetAccessibleInterface(widget);
}

void AnnounceValueChanges(QComboBox *list, std::function<QString()> spoken)
{
    if (spoken)
        new TSpokenValue(list, std::move(spoken));
    QObject::connect(list, &QComboBox::currentTextChanged, list, [list] { TellValue(list); });
    auto *dropDown = qobject_cast<TDropDownList *>(list);
    if (!dropDown)
        return;
    // Opened: "expanded", and the row it opened on.
    QObject::connect(dropDown, &TDropDownList::PopupShown, list, [list] {
        TellExpanded(list);
        TellValue(list);
    });
    // Closed: where the screen reader followed the popup's rows, the focus back on the list
    // reads its value; where it never left the list, the value is told.
    QObject::connect(dropDown, &TDropDownList::PopupHidden, list, [list, dropDown] {
        TellExpanded(list);
        if (!dropDown->MarkMoved())
            TellValue(list);
    });
}

namespace {

// Orca takes the caret's move into a field, which comes before the focus, for the arrival:
// it presents the text at the caret, and then hears nothing new in the focus itself. An
// empty read-only field has no text to present and would be a silent stop: it is told
// again as a new object, which Orca presents whole.
class TEmptyFieldFocus : public QObject
{
public:
    explicit TEmptyFieldFocus(QLineEdit *field) : QObject(field), FField(field) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == FField && event->type() == QEvent::FocusIn && FField->text().isEmpty())
            QTimer::singleShot(0, FField, [field = FField] { TellFocusAfresh(field); });
        return false;
    }

private:
    QLineEdit *FField;
};

} // namespace

void SpeakWhenEmpty(QLineEdit *field)
{
    field->installEventFilter(new TEmptyFieldFocus(field));
}

void Announce(QWidget *notification)
{
    if (!notification->isVisibleTo(notification->parentWidget()))
        return;
    // Hidden and shown within one event: nothing is painted between the two.
    notification->hide();
    notification->show();
}

TTextUnit TextUnitAt(const QString &text, int offset, QAccessible::TextBoundaryType type)
{
    const int length = int(text.size());
    offset = std::clamp(offset, 0, length);
    if (IsWholeText(type))
        return {0, length};
    if (type == QAccessible::CharBoundary)
        return offset < length ? TTextUnit{offset, offset + 1} : TTextUnit{length, length};
    if (length == 0)
        return {};
    // A word is a run of non-space characters, or of spaces between them.
    const int at = std::min(offset, length - 1);
    const bool space = text.at(at).isSpace();
    int start = at;
    int end = at + 1;
    while (start > 0 && text.at(start - 1).isSpace() == space)
        --start;
    while (end < length && text.at(end).isSpace() == space)
        ++end;
    return {start, end};
}

TTextUnit TextUnitBefore(const QString &text, int offset, QAccessible::TextBoundaryType type)
{
    const TTextUnit at = TextUnitAt(text, offset, type);
    if (at.Start == 0)
        return {};
    return TextUnitAt(text, at.Start - 1, type);
}

TTextUnit TextUnitAfter(const QString &text, int offset, QAccessible::TextBoundaryType type)
{
    const int length = int(text.size());
    const TTextUnit at = TextUnitAt(text, offset, type);
    if (at.End >= length)
        return {length, length};
    return TextUnitAt(text, at.End, type);
}

} // namespace quorvane
