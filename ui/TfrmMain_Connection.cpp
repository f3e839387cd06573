// Opening and closing the port, identifying the module and polling it.

#include "TfrmMain.h"

#include "Accessibility.h"
#include "ButtonKeys.h"
#include "OpenFailure.h"
#include "PortRegistry.h"
#include "PortWatcher.h"
#include "THexEdit.h"
#include "TKVComm.h"
#include "TShape.h"

#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

#include <array>

namespace quorvane {

namespace {
const QColor kLampClosed(128, 128, 128);
const QColor kLampOpen(0, 128, 0);
constexpr int kSettleAfterOpenMs = 10;
// Longer than the record's lock is waited for (then the look-up goes on without keeping it).
constexpr int kPortLookUpMs = 10'000;
} // namespace

void SetTreeEnabled(QWidget *C, bool V)
{
    C->setEnabled(V);
    for (QWidget *child : C->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        child->setEnabled(V);
}

void TfrmMain::EnableParamPanels(bool V)
{
    const std::array<QWidget *, 9> controls{p1, p2, p3, p4, p5, p6, btnSet, btnRead, btnDefault};
    for (QWidget *control : controls)
        SetTreeEnabled(control, V);
    FPanelsEnabled = V;
    FMarksDue->start(); // nothing is marked on panels switched off
    if (!V) {
        SetTreeEnabled(edtKey, false);
        KeepFocusOnAControl();
    }
}

// A disabled control gives up the keyboard focus, and Qt hands it on along the tab chain,
// where every control may be disabled too: the focus would end on nothing (or on a disabled
// control, while a message window is open), and the next key would go nowhere. OPEN/CLOSE
// is what the user needs next. Moved once the controls are disabled, so that a screen
// reader hears the move after, not before, the flood of their changes.
void TfrmMain::KeepFocusOnAControl()
{
    if (!isVisible())
        return; // being built: the focus is where the window starts it
    QWidget *focus = focusWidget(); // this window's, also while a message window is open
    if (!focus || focus == this || !focus->isEnabled())
        btnOpen->setFocus(Qt::OtherFocusReason);
}

void TfrmMain::btnOpenClick(QObject *)
{
    // Closing under a running exchange would leave the port open behind a closed-looking
    // window; like every other operation, do nothing while the link is busy.
    if (FKVComm->FBusy())
        return;
    const bool closing = FPortOpened;
    RunHoldingInput(closing ? QStringLiteral("Closing the port.")
                            : QStringLiteral("Looking for a module."),
                    [this, closing] {
                        const TButtonHold hold(btnOpen, [] { return true; });
                        if (closing)
                            CloseByUser();
                        else
                            OpenByUser();
                    });
    // Only once the focus is back on the button: Orca prunes what came before a focus move.
    AnnounceConnection();
    if (!FPortOpened)
        ShowStatusHelp(); // why the port did not open, where the eye is: beside the status
}

// The status line's tooltip says why a port would not open; shown beside it without a
// mouse, after a failed OPEN and at F1.
void TfrmMain::ShowStatusHelp()
{
    const QString help = lblStatus->toolTip();
    if (help.isEmpty() || !isVisible())
        return;
    const QPoint at = lblStatus->mapToGlobal(QPoint(0, lblStatus->height()));
    // Wrapped to what the window has left beside the status line, its frame and margins
    // counted: a long reason never runs past the window's edge.
    constexpr int kTipFrame = 24;
    const int room = std::max(kTipFrame * 4, mapToGlobal(QPoint(width(), 0)).x() - at.x());
    QToolTip::showText(at,
                       QStringLiteral("<table width=\"%1\"><tr><td>%2</td></tr></table>")
                           .arg(room - kTipFrame)
                           .arg(help.toHtmlEscaped()),
                       lblStatus);
}

// What the port reaches is looked up beside the window, as the port list's entries are: OPEN
// asks for a look now (an adapter plugged in this moment) and dispatches events while it waits,
// as it does while a module answers; another program holding the record's lock for seconds
// never freezes the window.
void TfrmMain::WaitForPortLookUp()
{
    QEventLoop waiting;
    const QMetaObject::Connection looked =
        connect(FPorts, &TPortWatcher::Changed, &waiting, &QEventLoop::quit);
    QTimer::singleShot(kPortLookUpMs, &waiting, &QEventLoop::quit);
    FPorts->LookAgain();
    waiting.exec();
    disconnect(looked);
}

void TfrmMain::OpenByUser()
{
    if (FKVComm->IsOpen())
        CloseDevice();
    lblStatus->setToolTip(QString());
    WaitForPortLookUp();
    if (!FKVComm->OpenPort(cbxComm->currentIndex() + 1)) {
        lblStatus->setToolTip(FKVComm->LastOpenFailureText());
        DeviceNotFound();
        return;
    }
    FPortOpened = true;
    cbxComm->setEnabled(false);
    SetLamp(true);
    btnOpen->setText(QStringLiteral("CLOSE"));
    QThread::msleep(kSettleAfterOpenMs);
    IdentifyDevice();
    if (FDeviceFound) {
        btnReadClick(btnOpen);
        btnReadIdleClick(btnOpen);
        Timer1->start();
    }
}

void TfrmMain::CloseByUser()
{
    CloseDevice();
    if (FDeviceFound) {
        Timer1->stop();
        // On the port just closed this fails after the full wait: "Device Not Found!".
        IdentifyDevice();
        LoadDefaultParams();
        LoadDefaultLbt();
    }
}

void TfrmMain::Timer1Timer(QObject *)
{
    if (!FKVComm->IsOpen() || FKVComm->FBusy())
        return;
    const bool wasFound = FDeviceFound;
    IdentifyDevice();
    if (wasFound && !FDeviceFound) {
        CloseDevice();
    } else if (!wasFound && FDeviceFound) {
        // A module found by the poll may not be the one whose values are shown: read it
        // before anything can be written to it.
        ReadFoundModule();
    }
    if (FDeviceFound != wasFound)
        AnnounceConnection();
}

// Changes of the connection never open a message window, and a poll must not stop behind
// one: a module that cannot be read counts as not found, and the next tick tries again.
void TfrmMain::ReadFoundModule()
{
    if (!ReadParamsIntoWindow()) {
        DeviceNotFound();
        return;
    }
    // READ's own LBT read, then LBT READ's two, as OPEN runs them.
    for (int read = 0; read < 3; ++read)
        ReadLbtIntoWindow();
}

// Changes of the connection open no message window; a screen reader hears them unasked.
void TfrmMain::AnnounceConnection()
{
    const QString why = FPortOpened ? QString() : lblStatus->toolTip();
    AnnounceOutcome(why.isEmpty() ? shpLight->accessibleName()
                                  : shpLight->accessibleName() + QStringLiteral(". ") + why);
}

// Heard, not shown: the status line keeps its text, and its description carries the outcome
// until the next outcome or the connection's news replaces it.
void TfrmMain::AnnounceOutcome(const QString &Outcome)
{
    KeepOutcome(Outcome);
    Announce(lblStatus);
}

void TfrmMain::AnnounceWaiting(const QString &WaitingFor)
{
    lblWaiting->setAccessibleName(WaitingFor);
    Announce(lblWaiting);
}

void TfrmMain::KeepOutcome(const QString &Outcome)
{
    lblStatus->setAccessibleDescription(Outcome);
}

void TfrmMain::SetLamp(bool Open)
{
    shpLight->SetBrushColor(Open ? kLampOpen : kLampClosed);
    shpLight->setAccessibleName(Open ? QStringLiteral("Port open") : QStringLiteral("Port closed"));
}

// Set only when changed: an unchanged text set every 2 s would announce itself and clear
// a selection the user made in it.
void TfrmMain::ShowIdentity(const QString &Model, const QString &Version)
{
    if (edtModel->text() != Model)
        edtModel->setText(Model);
    if (edtVer->text() != Version)
        edtVer->setText(Version);
}

void TfrmMain::CloseDevice()
{
    if (FKVComm->FBusy())
        return;
    FKVComm->ClosePort();
    ForgetHeld(); // the next module found may be another
    FPortOpened = false;
    cbxComm->setEnabled(true);
    SetLamp(false);
    btnOpen->setText(QStringLiteral("OPEN"));
    EnableParamPanels(false);
}

void TfrmMain::IdentifyDevice()
{
    if (!FKVComm->SendCommand(CommandFrame(cmdIdentify))) {
        DeviceNotFound();
        return;
    }
    const TIdentity identity = SplitIdentity(FKVComm->GetReplyText());
    ShowIdentity(QString::fromStdString(VisibleText(identity.Model)),
                 QString::fromStdString(VisibleText(identity.Version)));
    EnableParamPanels(true);
    lblStatus->setText(QStringLiteral("Device Found!"));
    lblStatus->adjustSize();
    FDeviceFound = true;
}

void TfrmMain::DeviceNotFound()
{
    EnableParamPanels(false);
    lblStatus->setText(QStringLiteral("Device Not Found!"));
    lblStatus->adjustSize();
    FDeviceFound = false;
}

// Said where it bites: an entry the user may not open says so before OPEN is pressed, in
// its own tooltip and the status line's. What it reaches is the last look-up's: the window
// never waits for one (LookAtPortsAgain asks for the next).
void TfrmMain::ShowPortHelp()
{
    if (!FPorts->Known())
        return; // the first look-up is under way: nothing to say yet, nothing wrong to say
    const TPortReach reach = FPorts->Reach(cbxComm->currentIndex() + 1);
    const QString permission = reach.Path.isEmpty() ? QString() : PermissionProblem(reach.Path);
    QString help = permission.isEmpty() ? DescribeReach(reach)
                                        : DescribeReach(reach) + QStringLiteral(". ") + permission;
    // A record that cannot be kept is the user's to know, not only standard error's.
    for (const QString &problem : FPorts->Problems())
        help += u'\n' + problem;
    // Device names come from the device: shown as plain text, never as markup.
    cbxComm->setToolTip(Qt::convertFromPlainText(help, Qt::WhiteSpaceNormal));
    // Heard with the port's name at every move through the list: a few words, not the path.
    FPortBrief = permission.isEmpty() ? BriefReach(reach)
                                      : BriefReach(reach) + QStringLiteral(", not permitted");
    if (!permission.isEmpty() && !FPortOpened)
        lblStatus->setToolTip(permission);
}

void TfrmMain::LookAtPortsAgain()
{
    FPorts->LookAgain();
}

void TfrmMain::ShowSelectedPortHelp()
{
    if (!FPortOpened)
        lblStatus->setToolTip(QString()); // it spoke of the port selected before
    ShowPortHelp();
}

} // namespace quorvane
