#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// Orca, the screen reader, on a desktop of its own: Xvfb, a session bus, openbox (without a
// window manager no window is ever active) and speech into a null sound device. What Orca
// says is read from its debug file, one SPEECH OUTPUT line an utterance.
class TOrcaSession
{
public:
    TOrcaSession() = default;
    ~TOrcaSession();
    TOrcaSession(const TOrcaSession &) = delete;
    TOrcaSession &operator=(const TOrcaSession &) = delete;

    // Empty once Orca listens; otherwise why it cannot run here. `screen`: Xvfb's, WxHxDepth.
    QString Start(const QString &screen = QStringLiteral("1280x1024x24"));
    // The environment a program needs to be seen and heard in this session.
    QProcessEnvironment Environment() const;

    // Every utterance so far, key echoes included ("tab ").
    QStringList Spoken() const;
    // Waits until every fragment was heard after utterance `from`, in any utterances.
    bool WaitForFragments(qsizetype from, const QStringList &fragments, int timeoutMs) const;
    void PressKey(const QString &key) const;
    void TypeText(const QString &text) const;
    // Keys go to the active window: the window manager may take a moment to make a new
    // window so.
    bool WaitForActiveWindow(const QString &title, int timeoutMs) const;
    // For people checking by ear: the whole session as Orca spoke it, one utterance a line,
    // into the file QUORVANE_ORCA_TRANSCRIPT names, if it names one.
    void KeepTranscript() const;

private:
    QProcess *Launch(const QString &program, const QStringList &arguments);
    QString StartXvfb(const QString &screen);
    QString StartSessionBus();
    QString StartOrca();

    QTemporaryDir FFolder;
    QString FDisplay;
    QString FBusAddress;
    std::vector<std::unique_ptr<QProcess>> FProcesses;
};
