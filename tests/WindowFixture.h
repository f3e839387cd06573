#pragma once

#include "SimFixture.h"
#include "TfrmMain.h"
#include "TfrmMsg.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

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

// What every window test starts from: a private port folder for simulated modules, the main
// window shown on the offscreen platform, and a catcher for its message windows.
class TWindowTest : public QObject
{
protected:
    bool SetUpWindow()
    {
        FSim = std::make_unique<TSimFixture>();
        FWindow = std::make_unique<quorvane::TfrmMain>();
        FWindow->show();
        FMessages = std::make_unique<TMessageCatcher>();
        return QTest::qWaitForWindowExposed(FWindow.get());
    }

    void TearDownWindow()
    {
        FMessages.reset();
        FWindow.reset();
        FSim.reset();
    }

    std::unique_ptr<TSimFixture> FSim;
    std::unique_ptr<quorvane::TfrmMain> FWindow;
    std::unique_ptr<TMessageCatcher> FMessages;
};
