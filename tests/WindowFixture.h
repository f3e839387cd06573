#pragma once

#include "TfrmMain.h"
#include "TfrmMsg.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

// Closes every message window the moment it is shown, by its OK button, and keeps what it
// said; tests never wait for one with a sleep.
class TMessageCatcher : public QObject
{
public:
    struct TMessage {
        QString Text;
        QString Title;
    };

    TMessageCatcher()
    {
        connect(&FTimer, &QTimer::timeout, this, &TMessageCatcher::CloseShownMessage);
        FTimer.start(5);
    }

    QStringList Texts() const
    {
        QStringList texts;
        for (const TMessage &message : Messages)
            texts.append(message.Text);
        return texts;
    }

    QList<TMessage> Messages;

private:
    void CloseShownMessage()
    {
        auto *shown = qobject_cast<quorvane::TfrmMsg *>(QApplication::activeModalWidget());
        if (!shown)
            return;
        Messages.append({shown->lblMsg->text(), shown->windowTitle()});
        shown->Button1->click();
    }

    QTimer FTimer;
};

template <typename Control> Control *Find(const QWidget &window, const char *name)
{
    auto *control = window.findChild<Control *>(QString::fromLatin1(name));
    Q_ASSERT_X(control, "Find", name);
    return control;
}
