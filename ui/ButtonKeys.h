#pragma once

#include <QPointer>
#include <QPushButton>

#include <functional>

namespace quorvane {

// Enter and keypad Enter press a focused button, as Space does, whether or not it is a
// dialog's default button.
void PressOnEnter(QPushButton *button);

// A button disabled while its own operation runs. Disabling a focused widget would hand
// the focus to the next control, where the user's next key press would start another
// operation; the focus waits on the window instead and comes back at the end. Enabled
// again as `enabledAfter` says, on every way out.
class TButtonHold
{
public:
    TButtonHold(QPushButton *button, std::function<bool()> enabledAfter);
    ~TButtonHold();
    TButtonHold(const TButtonHold &) = delete;
    TButtonHold &operator=(const TButtonHold &) = delete;

private:
    QPointer<QPushButton> FButton;
    std::function<bool()> FEnabledAfter;
    bool FHadFocus;
};

} // namespace quorvane
