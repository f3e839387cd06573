/*
 * Lets Enter click a push button through an event filter, and disables a button for the life of a
 * scoped object, which notes the focus before disabling and gives it back only if the button ends
 * up enabled.
 */
#include "ButtonKeys.h"

#include <QKeyEvent>

namespace quorvane {

namespace {

class TEnterPress : public QObject
{
public:
    explicit TEnterPress(QPushButton *button) : QObject(button), FButton(button) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != FButton || event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Keypad Enter carries KeypadModifier, so that one is masked out; Ctrl+Enter goes on to
        // the button.
        if (!enter || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        // A held key clicks once: its repeats are swallowed without a click.
        if (!key->isAutoRepeat() && FButton->isEnabled())
            FButton->click();
        return true;
    }

private:
    QPushButton *FButton;
};

} // namespace

void PressOnEnter(QPushButton *button)
{
    button->installEventFilter(new TEnterPress(button));
}

TButtonHold::TButtonHold(QPushButton *button, std::function<bool()> enabledAfter)
    : FButton(button), FEnabledAfter(std::move(enabledAfter)), FHadFocus(button->hasFocus())
{
    if (FHadFocus)
        button->window()->setFocus(Qt::OtherFocusReason);
    button->setEnabled(false);
}

TButtonHold::~TButtonHold()
{
    // The QPointer is null if the button was destroyed during the hold.
    if (!FButton)
        return;
    FButton->setEnabled(FEnabledAfter());
    if (FHadFocus && FButton->isEnabled())
        FButton->setFocus(Qt::OtherFocusReason);
}

} // namespace quorvane
