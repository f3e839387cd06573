// The window's connection logic against a simulated module: OPEN, CLOSE, identification,
// the 2-second poll, a module that goes silent or hangs up, and re-entry while busy.

#include "SimFixture.h"
#include "TKVComm.h"
#include "TShape.h"
#include "Unprivileged.h"
#include "WindowFixture.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QHelpEvent>
#include <QLineEdit>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolTip>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace quorvane;
using quorvane::sim::TFault;

namespace {

// The reason the popup beside the status line shows, as text.
QString ShownTip()
{
    // The popup may hold rich text, so the markup is removed before comparing. QToolTip::text is
    // empty while no popup is visible, and so is this result.
    return QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText().trimmed();
}

QWidget *TipWidget()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // QTipLabel is a private class of Qt, so it can be recognised only by its name. A label
        // may outlive its popup for a while, hence the visibility check; callers wait for a
        // non-null result before using it.
        if (widget->inherits("QTipLabel") && widget->isVisible())
            return widget;
    }
    return nullptr;
}

const QColor kGrey(128, 128, 128);
const QColor kGreen(0, 128, 0);

QList<QByteArray> RequestCodes(const sim::TSimulatedModule &module)
{
    // Each request becomes one hex string, which lets a whole exchange be compared as a list.
    QList<QByteArray> codes;
    for (const auto &request : module.Requests())
        codes.append(ToQByteArray(request.Bytes).toHex(' '));
    return codes;
}

// These must be spelled exactly as toHex(' ') prints them: lower case, with one space between
// bytes.
const QByteArray kIdentify = "aa fa aa";
const QByteArray kReadParams = "aa fa 01";
const QByteArray kReadLbt = "aa fa 05";

} // namespace

// FWindow, FSim and FMessages come from TWindowTest and are ready once init has called
// SetUpWindow. The tests drive the window through its controls and check the result twice: in the
// window's state and in the requests the module received.
class TestConnection : public TWindowTest
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void aLongReasonWrapsInsideTheWindow();

    void openFailsOnPortsThatCannotOpen_data();
    void openFailsOnPortsThatCannotOpen();
    void openFailsWithoutPermission();
    void openWithSilentModuleThenClose();
    void openWithAnsweringModuleReadsAndPolls();
    void closeInFoundState();
    void closeWhileAnotherExchangeRunsDoesNothing();
    void moduleGoingSilentClosesThePort_data();
    void moduleGoingSilentClosesThePort();
    void pollFindingAModuleReadsIt();
    void emptyIdentityCountsAsFound();
    void pollEnablesKeyAndRolesAgain();
    void tickDoesNothingWhileBusyOrClosed();

private:
    void OpenOn(int portIndex = 0);
    void ExpectState(bool portOpened, bool found, const QString &status);
    QPushButton *OpenButton() const { return Find<QPushButton>(*FWindow, "btnOpen"); }
    QLabel *Status() const { return Find<QLabel>(*FWindow, "lblStatus"); }
    QTimer *Timer() const { return Find<QTimer>(*FWindow, "Timer1"); }
};

void TestConnection::init()
{
    QVERIFY(SetUpWindow());
}

void TestConnection::cleanup()
{
    // Checked after each row, so every test here also proves that no message window was opened.
    QVERIFY2(FMessages->Messages.isEmpty(), "connection changes never open a message window");
    TearDownWindow();
}

void TestConnection::OpenOn(int portIndex)
{
    // The index counts from 0 and the ports from 1, so OpenOn(0) goes with FSim->Start(1).
    Find<QComboBox>(*FWindow, "cbxComm")->setCurrentIndex(portIndex);
    // click() returns after the handler has finished, including its wait for replies. The button
    // is disabled during an exchange, so it must be usable again by then.
    OpenButton()->click();
    QVERIFY(OpenButton()->isEnabled());
}

// The two flags are separate: with a silent module the port is open and nothing is found. The port
// decides the list, the light and the caption; `found` decides the parameter controls. A failed
// check returns from this helper only, and the calling test continues.
void TestConnection::ExpectState(bool portOpened, bool found, const QString &status)
{
    QCOMPARE(FWindow->PortOpened(), portOpened);
    QCOMPARE(FWindow->DeviceFound(), found);
    QCOMPARE(Find<QComboBox>(*FWindow, "cbxComm")->isEnabled(), !portOpened);
    QCOMPARE(Find<TShape>(*FWindow, "shpLight")->BrushColor(), portOpened ? kGreen : kGrey);
    QCOMPARE(OpenButton()->text(), portOpened ? "CLOSE" : "OPEN");
    QCOMPARE(Status()->text(), status);
    for (const char *control :
         {"p1", "p2", "p3", "p4", "p5", "p6", "btnSet", "btnRead", "btnDefault", "btnReadIdle"}) {
        QVERIFY2(Find<QWidget>(*FWindow, control)->isEnabled() == found, control);
    }
    // Checked in this direction only: with a module found, the parameter rules may still disable
    // the key, as pollEnablesKeyAndRolesAgain shows.
    if (!found)
        QVERIFY(!Find<QWidget>(*FWindow, "edtKey")->isEnabled());
}

// However long the reason, its popup wraps inside the window's width; the status line keeps
// its text.
void TestConnection::aLongReasonWrapsInsideTheWindow()
{
    OpenOn(0); // nothing there: Device Not Found!
    // Removes the popup that the failed OPEN raised, so the one found below comes from F1.
    QToolTip::hideText();
    // Wider than the window, narrower than the screen: no popup of Qt's would wrap it.
    const QString reason = QStringLiteral(
        "Permission denied: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 "
        "is crw-rw---- root:dialout.");
    Status()->setToolTip(reason);
    QTest::keyClick(FWindow.get(), Qt::Key_F1);
    QTRY_VERIFY(TipWidget() != nullptr);
    // Wrapping must not change the text; ShownTip has already removed the markup it may need.
    QCOMPARE(ShownTip(), reason.trimmed());
    // Beside the status line, where the eye is, and inside the window.
    const QRect window = FWindow->frameGeometry();
    const QRect tip = TipWidget()->geometry();
    const int status = Status()->mapToGlobal(QPoint(0, 0)).x();
    // Two pixels of tolerance on the left, none on the right.
    QVERIFY2(tip.left() >= status - 2 && tip.right() <= window.right(),
             qPrintable(QStringLiteral("popup from x %1 to %2, status from %3, window to %4")
                            .arg(tip.left())
                            .arg(tip.right())
                            .arg(status)
                            .arg(window.right())));
    QCOMPARE(Status()->text(), QString("Device Not Found!"));
    QToolTip::hideText();
}

void TestConnection::openFailsOnPortsThatCannotOpen_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("why");
    QTest::newRow("no such port") << "missing"
                                  << "No such device.";
    QTest::newRow("held by another program") << "flock"
                                             << "The port is held by another program.";
    QTest::newRow("not a serial port") << "null"
                                       << "The device is not a serial port.";
}

void TestConnection::openFailsOnPortsThatCannotOpen()
{
    QFETCH(QString, port);
    QFETCH(QString, why);
    int holder = -1;
    if (port == "flock") {
        auto &module = FSim->Start(1);
        // Locked through the real device path while the window opens the port by its link.
        holder = ::open(module.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    } else if (port == "null") {
        QVERIFY(QFile::link("/dev/null", FSim->PortPath(1)));
    }
    QElapsedTimer elapsed;
    elapsed.start();
    OpenOn(0);
    // A full wait for a reply takes at least 510 ms, as closeInFoundState measures, so an
    // attempted exchange could not stay below 400.
    QVERIFY2(elapsed.elapsed() < 400, "no exchange is attempted");
    ExpectState(false, false, "Device Not Found!");
    QCOMPARE(Status()->toolTip(), why);
    QVERIFY(!Timer()->isActive());
    // The reason reaches a keyboard user without a mouse, and a screen reader with the news.
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(ShownTip(), why);
    QCOMPARE(Status()->accessibleDescription(), "Port closed. " + why);
    QToolTip::hideText();
    // The popup has to be gone first; otherwise the check after F1 could be satisfied by the old
    // one.
    QTRY_VERIFY(!QToolTip::isVisible());
    QTest::keyClick(FWindow.get(), Qt::Key_F1);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(ShownTip(), why);
    if (holder >= 0)
        ::close(holder);
}

void TestConnection::openFailsWithoutPermission()
{
    if (!PermissionProbeFolder().isEmpty()) {
        qputenv("QUORVANE_PORT_DIR", PermissionProbeFolder());
        // Said before OPEN is pressed, where the user chooses the port.
        auto *ports = Find<QComboBox>(*FWindow, "cbxComm");
        // Selecting index 0 while it is already current would signal no change, so the selection
        // moves away and back.
        ports->setCurrentIndex(1);
        ports->setCurrentIndex(0);
        QHelpEvent hover(QEvent::ToolTip, {5, 5}, ports->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(ports, &hover); // looks at the folder just set
        // Asks for the accessible value on each call, so the check and its failure message both
        // see the current text.
        const auto spoken = [ports] {
            return QAccessible::queryAccessibleInterface(ports)->text(QAccessible::Value);
        };
        // Waited for rather than checked at once, since both texts may be updated after the hover
        // event returns.
        QTRY_VERIFY2(ports->toolTip().contains("You may not open it: ") &&
                         Status()->toolTip().contains("with mode"),
                     qPrintable(ports->toolTip() + " | " + Status()->toolTip()));
        QVERIFY2(spoken().endsWith(", not permitted"), qPrintable(spoken()));
        OpenOn(0);
        ExpectState(false, false, "Device Not Found!");
        // Who may open it, from its owner, group and mode.
        QVERIFY2(Status()->toolTip().startsWith("Permission denied: ") &&
                     Status()->toolTip().contains("with mode"),
                 qPrintable(Status()->toolTip()));
        return;
    }
    auto &module = FSim->Start(1);
    QByteArray output;
    const TProbe probe = RunAsNobody("openFailsWithoutPermission", FSim->Folder(), output);
    if (probe == TProbe::Impossible)
        QSKIP("needs root and setpriv to switch to an unprivileged user");
    QVERIFY2(probe == TProbe::Passed, output.constData());
    // A refused open must not put a single request on the line.
    QVERIFY(module.Requests().empty());
}

void TestConnection::openWithSilentModuleThenClose()
{
    auto &module = FSim->Start(1);
    module.SetFault(TFault::Silent);
    // A deliberate choice, so that it can be seen below whether closing keeps it.
    Find<QComboBox>(*FWindow, "cbxPower")->setCurrentIndex(2);
    OpenOn(0);
    ExpectState(true, false, "Device Not Found!");
    // Without a found module, OPEN does not start the poll, and the single request below shows
    // that neither a retry nor a read follows.
    QVERIFY(!Timer()->isActive());
    QCOMPARE(RequestCodes(module), QList<QByteArray>{kIdentify});

    OpenButton()->click();
    // Closing when nothing was found sends nothing and keeps the values shown, whereas
    // closeInFoundState expects them to return to the defaults.
    ExpectState(false, false, "Device Not Found!");
    QCOMPARE(Find<QComboBox>(*FWindow, "cbxPower")->currentIndex(), 2); // values kept
    QCOMPARE(RequestCodes(module), QList<QByteArray>{kIdentify});
}

void TestConnection::openWithAnsweringModuleReadsAndPolls()
{
    auto &module = FSim->Start(1);
    module.SetIdentity("QRF915", "V3.1");
    TParamBlock block = GetDefaultParams();
    // A recognisable NetID, so the comparison with CollectParams shows that the values came from
    // the module and not from the window's own defaults.
    block.NetID = {0xDE, 0xAD, 0xBE, 0xEF};
    module.SetBlock(block);
    module.SetLbt(1);
    OpenOn(0);

    ExpectState(true, true, "Device Found!");
    QCOMPARE(Find<QLineEdit>(*FWindow, "edtModel")->text(), "QRF915");
    QCOMPARE(Find<QLineEdit>(*FWindow, "edtVer")->text(), "V3.1");
    QCOMPARE(FWindow->CollectParams(), block);
    QVERIFY(Find<QCheckBox>(*FWindow, "cbIdleMode")->isChecked());
    QVERIFY(Timer()->isActive());
    const QList<QByteArray> opening{kIdentify, kReadParams, kReadLbt, kReadLbt, kReadLbt};
    QCOMPARE(RequestCodes(module), opening);

    // OPEN accounts for five requests, so the sixth is the first poll.
    QTRY_COMPARE_WITH_TIMEOUT(RequestCodes(module).size(), 6, 3500);
    QCOMPARE(RequestCodes(module).last(), kIdentify);
    const auto requests = module.Requests();
    // Index 4 is the last request of the opening and index 5 the poll. The limit of 1500 ms lies
    // below the two-second period to leave room for the reads and for timing jitter.
    const auto gap = requests[5].Time - requests[4].Time;
    QVERIFY(gap > std::chrono::milliseconds(1500));
    ExpectState(true, true, "Device Found!");
}

void TestConnection::closeInFoundState()
{
    auto &module = FSim->Start(1);
    TParamBlock block = GetDefaultParams();
    // Power and LBT are given values that CLOSE has to undo, so the return to the defaults is
    // visible.
    block.Power = 2;
    module.SetBlock(block);
    module.SetLbt(1);
    OpenOn(0);
    ExpectState(true, true, "Device Found!");
    // Emptied here so that the last check covers CLOSE alone.
    module.ClearRequests();

    bool closedAtOnce = false;
    // Fires in the middle of the click below, because the handler keeps the event loop running
    // while it waits. At that moment the port is closed and the light grey, but the button is
    // still disabled and the status line has its old text.
    QTimer::singleShot(100, this, [&] {
        closedAtOnce = !FWindow->PortOpened() && OpenButton()->text() == "OPEN" &&
                       Find<TShape>(*FWindow, "shpLight")->BrushColor() == kGrey &&
                       !OpenButton()->isEnabled() && Status()->text() == "Device Found!";
    });
    QElapsedTimer elapsed;
    elapsed.start();
    OpenButton()->click();
    QVERIFY2(elapsed.elapsed() >= 510, "one full wait on the closed port");
    QVERIFY(closedAtOnce);
    ExpectState(false, false, "Device Not Found!");
    QVERIFY(!Timer()->isActive());
    QCOMPARE(FWindow->CollectParams(), GetDefaultParams());
    QVERIFY(!Find<QCheckBox>(*FWindow, "cbIdleMode")->isChecked());
    // No identity was set in this test, so this is the simulated module's own; closing resets the
    // parameters but not the model.
    QCOMPARE(Find<QLineEdit>(*FWindow, "edtModel")->text(), "QRF433"); // kept
    QVERIFY(module.Requests().empty());
}

void TestConnection::closeWhileAnotherExchangeRunsDoesNothing()
{
    auto &module = FSim->Start(1);
    OpenOn(0);
    ExpectState(true, true, "Device Found!");
    // Set after OPEN so that only the read below is slowed down.
    module.SetFault(TFault::Delay, 200);
    TParamBlock block = GetDefaultParams();
    // A new channel on the module proves at the end that the interrupted read ran to completion.
    block.Channel = 5;
    module.SetBlock(block);

    // 60 ms falls within the 200 ms before the first reply, so CLOSE is pressed while the read is
    // still waiting.
    QTimer::singleShot(60, this, [&] { OpenButton()->click(); });
    FWindow->btnReadClick(Find<QPushButton>(*FWindow, "btnRead"));
    ExpectState(true, true, "Device Found!");
    QVERIFY(Timer()->isActive());
    QVERIFY(FWindow->KVComm().IsOpen());
    QCOMPARE(FWindow->CollectParams().Channel, std::uint8_t(5));

    OpenButton()->click(); // idle now: CLOSE works as designed
    ExpectState(false, false, "Device Not Found!");
}

void TestConnection::moduleGoingSilentClosesThePort_data()
{
    QTest::addColumn<bool>("hangUp");
    QTest::newRow("module silent") << false;
    QTest::newRow("adapter pulled") << true;
}

void TestConnection::moduleGoingSilentClosesThePort()
{
    QFETCH(bool, hangUp);
    auto &module = FSim->Start(1);
    module.SetIdentity("QRF470", "V9");
    OpenOn(0);
    ExpectState(true, true, "Device Found!");
    // A choice not written to the module, which must survive the loss of the connection.
    Find<QComboBox>(*FWindow, "cbxPower")->setCurrentIndex(1);
    const std::size_t before = module.Requests().size();

    QElapsedTimer elapsed;
    elapsed.start();
    if (hangUp)
        module.HangUp();
    else
        module.SetFault(TFault::Silent);
    QTRY_VERIFY_WITH_TIMEOUT(!FWindow->PortOpened(), 4000);
    // The next tick comes within about 2 s and its unanswered identify takes roughly another half
    // second, some 2.5 s in all. A window that waited for a second missed poll would not close
    // before about 4 s and would fail this limit.
    QVERIFY2(elapsed.elapsed() < 3200, qPrintable(QString::number(elapsed.elapsed())));
    ExpectState(false, false, "Device Not Found!");
    // Losing the module closes the port but leaves the timer running, unlike the CLOSE button,
    // which stops it.
    QVERIFY(Timer()->isActive());
    QCOMPARE(Find<QComboBox>(*FWindow, "cbxPower")->currentIndex(), 1);
    QCOMPARE(Find<QLineEdit>(*FWindow, "edtModel")->text(), "QRF470");
    QCOMPARE(Find<QLineEdit>(*FWindow, "edtVer")->text(), "V9");

    const std::size_t atClose = module.Requests().size();
    // At most the one unanswered identify may have been added; after a hang-up it may not arrive
    // at all.
    QVERIFY(atClose <= before + 1);
    QTest::qWait(2300); // the timer ticks on without traffic
    QCOMPARE(module.Requests().size(), atClose);
    QVERIFY(!FWindow->PortOpened());

    auto &replacement = FSim->Start(1);
    OpenOn(0);
    ExpectState(true, true, "Device Found!");
    QCOMPARE(RequestCodes(replacement).first(), kIdentify);
}

void TestConnection::pollFindingAModuleReadsIt()
{
    auto &module = FSim->Start(1);
    OpenOn(0);
    module.SetFault(TFault::Silent);
    // Leaves the port closed with the timer still running, the starting point this test needs: a
    // first OPEN on a silent module would not have started the poll.
    QTRY_VERIFY_WITH_TIMEOUT(!FWindow->PortOpened(), 4000);

    OpenOn(0); // the poll still runs; nobody answers yet
    ExpectState(true, false, "Device Not Found!");
    QVERIFY(Timer()->isActive());
    const std::size_t beforeTick = module.Requests().size();
    QTRY_VERIFY_WITH_TIMEOUT(module.Requests().size() > beforeTick, 3000);
    // The module counts a request on arrival, before the window has given up on the reply, so the
    // exchange has to end before the state is checked.
    QTRY_VERIFY(!FWindow->KVComm().FBusy()); // a tick's identify, unanswered
    // An unanswered poll closes the port only if a module had been found; here it stays open and
    // polling goes on.
    ExpectState(true, false, "Device Not Found!");

    TParamBlock other = GetDefaultParams();
    other.NodeID = {0x42, 0x42};
    module.SetBlock(other);
    module.SetLbt(1);
    module.ClearRequests();
    // Lifted last: the new values are in place and the record is empty before the first answer. No
    // events run between these lines, so no tick can slip in.
    module.SetFault(TFault::None);
    QTRY_VERIFY_WITH_TIMEOUT(FWindow->DeviceFound(), 4000);
    ExpectState(true, true, "Device Found!");
    // The newly found module is read before anything can be written to it.
    QTRY_COMPARE(FWindow->CollectParams(), other);
    QTRY_VERIFY(Find<QCheckBox>(*FWindow, "cbIdleMode")->isChecked());
    const QList<QByteArray> found{kIdentify, kReadParams, kReadLbt, kReadLbt, kReadLbt};
    // Only the first five requests are compared, since further polls may follow them.
    QCOMPARE(RequestCodes(module).mid(0, 5), found);
}

void TestConnection::emptyIdentityCountsAsFound()
{
    auto &module = FSim->Start(1);
    // Queued before OPEN, so it answers the identify, which is the first request. That a reply
    // came is what counts: the module is found although both fields stay empty.
    module.QueueReplies({std::string()});
    OpenOn(0);
    ExpectState(true, true, "Device Found!");
    QCOMPARE(Find<QLineEdit>(*FWindow, "edtModel")->text(), QString());
    QCOMPARE(Find<QLineEdit>(*FWindow, "edtVer")->text(), QString());
}

void TestConnection::pollEnablesKeyAndRolesAgain()
{
    auto &module = FSim->Start(1);
    OpenOn(0);
    // Found, by OPEN or, on a loaded machine, by a poll: only then do polls enable panels.
    // Whatever was read, the block shown next decides the rules' starting point.
    QTRY_VERIFY_WITH_TIMEOUT(FWindow->DeviceFound(), 5000);
    FWindow->ShowParams(GetDefaultParams()); // the rules disable key and roles
    QVERIFY(!Find<QWidget>(*FWindow, "edtKey")->isEnabled());
    QVERIFY(!Find<QWidget>(*FWindow, "rgMode")->isEnabled());
    // Counted after the starting state has been confirmed, so the one additional request is the
    // poll that has to enable the controls again.
    const std::size_t before = module.Requests().size();
    QTRY_COMPARE_WITH_TIMEOUT(module.Requests().size(), before + 1, 3500);
    // The request is recorded before the window has handled the reply, hence the wait.
    QTRY_VERIFY(Find<QWidget>(*FWindow, "edtKey")->isEnabled());
    QVERIFY(Find<QWidget>(*FWindow, "rgMode")->isEnabled());
}

void TestConnection::tickDoesNothingWhileBusyOrClosed()
{
    auto &module = FSim->Start(1);
    OpenOn(0);
    module.SetFault(TFault::Delay, 150);
    module.ClearRequests();
    // The tick is called by hand, 50 ms into a reply delayed by 150 ms, so it surely meets a busy
    // line instead of depending on when the real timer fires.
    QTimer::singleShot(50, this, [&] { FWindow->Timer1Timer(Timer()); });
    FWindow->btnReadIdleClick(Find<QPushButton>(*FWindow, "btnReadIdle"));
    // Reading the idle mode takes two LBT requests; a tick that got through would have added an
    // identify.
    QCOMPARE(RequestCodes(module), (QList<QByteArray>{kReadLbt, kReadLbt}));

    OpenButton()->click(); // CLOSE
    module.ClearRequests();
    // CLOSE has stopped the timer, so the tick is again called directly to show that the handler
    // itself checks for a closed port.
    FWindow->Timer1Timer(Timer());
    QVERIFY(module.Requests().empty());
    ExpectState(false, false, "Device Not Found!");
}

QTEST_MAIN(TestConnection)
#include "tst_connection.moc"
