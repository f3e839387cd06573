// The window as keyboard-only and screen-reader users meet it, with real widgets (offscreen)
// and a simulated module: focus stays on a pressed button, Enter presses, the tab chain,
// the key revealed from the keyboard, names and relations for assistive technology, and
// the masked key kept out of every accessibility event.

#include "Accessibility.h"
#include "TFlatStyle.h"
#include "THexEdit.h"
#include "TKVComm.h"
#include "TRadioGroup.h"
#include "WindowFixture.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QSignalSpy>
#include <QToolTip>
#include <QGroupBox>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cmath>

using namespace quorvane;
using quorvane::sim::TFault;

namespace {

// A control as the test names it: its object name, or a radio button's caption.
QString NameOf(const QWidget *widget)
{
    if (const auto *radio = qobject_cast<const QRadioButton *>(widget))
        return "rgMode:" + radio->text();
    return widget ? widget->objectName() : QStringLiteral("(none)");
}

// WCAG's relative luminance and contrast ratio.
double Luminance(const QColor &color)
{
    const auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) +
           0.0722 * linear(color.blueF());
}

double Contrast(const QColor &a, const QColor &b)
{
    const double first = Luminance(a);
    const double second = Luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

} // namespace

class TestAccess : public TWindowTest
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void buttonKeepsItsFocus_data();
    void buttonKeepsItsFocus();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void messageWindowKeys_data();
    void messageWindowKeys();
    void tabChain_data();
    void tabChain();
    void keyIsRevealedFromTheKeyboard_data();
    void keyIsRevealedFromTheKeyboard();
    void digitTypedRightAfterATogglesIsKept_data();
    void digitTypedRightAfterATogglesIsKept();
    void inputDuringAnOperationIsDropped_data();
    void inputDuringAnOperationIsDropped();
    void clickDuringAnOperationStartsNothing_data();
    void clickDuringAnOperationStartsNothing();
    void revealedKeyShowsEveryPosition();
    void disabledFieldsStayWhite_data();
    void disabledFieldsStayWhite();
    void disabledTextIsReadable_data();
    void disabledTextIsReadable();
    void cursorPositionIsShownSelected();
    void moduleFoundByThePollIsReadSilently();
    void buttonFollowsThePanelsAfterItsOperation();
    void unchangedIdentityIsNotSetAgain();
    void controlsAreNamed_data();
    void controlsAreNamed();
    void lampSaysWhetherThePortIsOpen();
    void maskedKeyIsNeverAnnounced();
    void noControlSitsInAFrame();
    void textQueriesEnd_data();
    void textQueriesEnd();
    void textUnits_data();
    void textUnits();
    void focusIsSeenOnEveryControl_data();
    void focusIsSeenOnEveryControl();
    void outOfSightButtonsShowWhereTheFocusIs_data();
    void outOfSightButtonsShowWhereTheFocusIs();

private:
    void ChooseFromKeyMenu(THexEdit *field, const QString &choice);
    void OpenFound();
    QWidget *Control(const QString &name) const;
    QPushButton *Button(const char *name) const { return Find<QPushButton>(*FWindow, name); }
    THexEdit *Hex(const char *name) const { return Find<THexEdit>(*FWindow, name); }
    int Requests(std::uint8_t code) const;

    sim::TSimulatedModule *FModule = nullptr;
};

void TestAccess::initTestCase()
{
    QApplication::setStyle(new TFlatStyle); // the program's own look, focus included
}

void TestAccess::init()
{
    QVERIFY(SetUpWindow());
    FWindow->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FWindow.get()));
    FModule = &FSim->Start(1);
}

void TestAccess::cleanup()
{
    TearDownWindow();
}

// A module with Mesh and encryption on, found by OPEN.
void TestAccess::OpenFound()
{
    TParamBlock block = quorvane::GetDefaultParams();
    block.MeshMode = 1;
    block.NodeRole = 1;
    block.Encrypt = 1;
    FModule->SetBlock(block);
    Button("btnOpen")->click();
    QVERIFY(FWindow->DeviceFound());
    FModule->ClearRequests();
}

QWidget *TestAccess::Control(const QString &name) const
{
    if (name.startsWith("rgMode:")) {
        const auto *group = Find<TRadioGroup>(*FWindow, "rgMode");
        for (int item = 0; item < 3; ++item) {
            if ("rgMode:" + group->Button(item)->text() == name)
                return group->Button(item);
        }
    }
    return Find<QWidget>(*FWindow, qPrintable(name));
}

int TestAccess::Requests(std::uint8_t code) const
{
    return CountRequests(*FModule, code);
}

void TestAccess::buttonKeepsItsFocus_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("code"); // what each press puts on the line
    QTest::newRow("READ") << "btnRead" << int(cmdReadParams);
    QTest::newRow("SET, with its message") << "btnSet" << int(cmdWriteParams);
    QTest::newRow("DEFAULT, with its message") << "btnDefault" << int(cmdDefaultParams);
    QTest::newRow("LBT SET, with its message") << "btnSetIdle" << int(cmdWriteLbt);
    QTest::newRow("LBT READ") << "btnReadIdle" << int(cmdReadLbt);
    QTest::newRow("CLOSE, then OPEN") << "btnOpen" << int(cmdIdentify);
}

// Pressed twice from the keyboard, the same button acts twice: the focus never moved on
// to the next button (READ's neighbour is DEFAULT).
void TestAccess::buttonKeepsItsFocus()
{
    QFETCH(QString, button);
    QFETCH(int, code);
    OpenFound();
    QWidget *own = Control(button);
    own->setFocus(Qt::TabFocusReason);
    for (int press = 1; press <= 2; ++press) {
        QTest::keyClick(own, Qt::Key_Space);
        QTRY_VERIFY(!FWindow->KVComm().FBusy());
        // The window's focus, which it has again once it is active (after a message window,
        // that is the window manager's business).
        QCOMPARE(NameOf(FWindow->focusWidget()), button);
        FWindow->activateWindow();
        QTRY_COMPARE(NameOf(QApplication::focusWidget()), button);
    }
    const int presses = button == "btnOpen" ? 1 : 2; // CLOSE sends nothing, OPEN identifies
    QVERIFY2(Requests(std::uint8_t(code)) >= presses, qPrintable(button));
    QCOMPARE(Requests(cmdDefaultParams), button == "btnDefault" ? 2 : 0);
}

void TestAccess::enterPressesTheFocusedButton_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
}

void TestAccess::enterPressesTheFocusedButton()
{
    QFETCH(int, key);
    OpenFound();
    QPushButton *read = Button("btnRead");
    read->setFocus(Qt::TabFocusReason);
    const Qt::KeyboardModifiers keypad = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
    QTest::keyClick(read, Qt::Key(key), keypad);
    QCOMPARE(Requests(cmdReadParams), 1);
    QCOMPARE(QApplication::focusWidget(), read);
}

void TestAccess::messageWindowKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Return presses OK") << int(Qt::Key_Return) << true;
    QTest::newRow("keypad Enter presses OK") << int(Qt::Key_Enter) << true;
    QTest::newRow("Space presses OK") << int(Qt::Key_Space) << true;
    QTest::newRow("Escape does nothing") << int(Qt::Key_Escape) << false;
}

void TestAccess::messageWindowKeys()
{
    QFETCH(int, key);
    QFETCH(bool, closes);
    FMessages.reset(); // this test answers the message window itself
    TfrmMsg message(FWindow.get());
    message.show();
    QVERIFY(QTest::qWaitForWindowExposed(&message));
    message.activateWindow();
    message.Button1->setFocus(Qt::TabFocusReason);
    const Qt::KeyboardModifiers keypad = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
    QTest::keyClick(message.Button1, Qt::Key(key), keypad);
    QCOMPARE(message.isVisible(), !closes);
    QCOMPARE(message.result(), closes ? int(QDialog::Accepted) : 0);
}

void TestAccess::tabChain_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    const QStringList chain{
        "edtNetID",   "edtNodeID",  "cbxMode",     "rgMode:Router", "cbxBaudRate",  "cbxParity",
        "cbxDataBit", "cbxStop",    "cbxBand",     "cbxChannel",    "edtFrequency", "cbxDataRate",
        "cbxPower",   "btnSet",     "btnRead",     "btnDefault",    "edtKey",       "cbEnptMode",
        "cbIdleMode", "btnSetIdle", "btnReadIdle", "edtModel",      "edtVer",       "btnOpen"};
    for (qsizetype i = 0; i < chain.size(); ++i) {
        const QString &to = chain[(i + 1) % chain.size()];
        QTest::addRow("%s -> %s", qPrintable(chain[i]), qPrintable(to)) << chain[i] << to;
    }
}

void TestAccess::tabChain()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    OpenFound();
    QWidget *start = Control(from);
    start->setFocus(Qt::TabFocusReason);
    QCOMPARE(NameOf(QApplication::focusWidget()), from);
    QTest::keyClick(start, Qt::Key_Tab);
    QCOMPARE(NameOf(QApplication::focusWidget()), to);
}

void TestAccess::keyIsRevealedFromTheKeyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    QTest::newRow("Menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier);
}

void TestAccess::keyIsRevealedFromTheKeyboard()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    OpenFound();
    THexEdit *field = Hex("edtKey");
    field->setFocus(Qt::TabFocusReason);
    QStringList offered;
    // The menu runs its own loop: read it, choose "Show key" as Down and Enter would.
    QTimer::singleShot(0, this, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *action : menu->actions()) {
            offered << action->text();
            if (action->text() == "&Show key")
                menu->setActiveAction(action);
        }
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QTest::keyClick(field, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY2(offered.contains("&Show key"), qPrintable(offered.join(", ")));
    QVERIFY(field->Revealed());
}

// Opens the key field's menu by the Menu key and chooses as Down and Enter would.
void TestAccess::ChooseFromKeyMenu(THexEdit *field, const QString &choice)
{
    QTimer::singleShot(0, this, [choice] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *action : menu->actions()) {
            if (action->text() == choice)
                menu->setActiveAction(action);
        }
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QTest::keyClick(field, Qt::Key_Menu);
}

void TestAccess::digitTypedRightAfterATogglesIsKept_data()
{
    QTest::addColumn<QString>("toggle");
    QTest::addColumn<bool>("revealedBefore");
    QTest::newRow("Show key") << "&Show key" << false;
    QTest::newRow("Hide key") << "&Hide key" << true;
}

// The whole key selected (as Tab and Shift+Tab leave it), toggled, and a digit typed at
// once: it lands in the first position, and SET writes it.
void TestAccess::digitTypedRightAfterATogglesIsKept()
{
    QFETCH(QString, toggle);
    QFETCH(bool, revealedBefore);
    OpenFound();
    THexEdit *field = Hex("edtKey");
    field->SetRevealed(revealedBefore);
    field->setFocus(Qt::BacktabFocusReason);
    QCOMPARE(field->selectedText().size(), 32);
    ChooseFromKeyMenu(field, toggle);
    QCOMPARE(field->Revealed(), !revealedBefore);
    QTest::keyClick(field, Qt::Key_7);
    QCOMPARE(field->EditText(), "7" + QString(31, u'0'));
    Button("btnSet")->click();
    QTRY_VERIFY(FMessages->Texts().contains("Successfully set!"));
    QCOMPARE(FModule->Block().Key[0], 0x70);
}

void TestAccess::inputDuringAnOperationIsDropped_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message"); // the operation's own, which stays to be read
    QTest::newRow("READ") << "btnRead" << int(cmdReadParams) << "";
    QTest::newRow("SET") << "btnSet" << int(cmdWriteParams) << "Successfully set!";
    QTest::newRow("LBT READ") << "btnReadIdle" << int(cmdReadLbt) << "";
}

// A slow module, and the user typing ahead: Tab and Return while the operation waits, and
// Space pressed then and let go after it. Nothing of it acts: no second operation and no
// other one, the focus where the user left it, the message window not closed unread.
void TestAccess::inputDuringAnOperationIsDropped()
{
    QFETCH(QString, button);
    QFETCH(int, code);
    QFETCH(QString, message);
    OpenFound();
    FModule->SetFault(TFault::Delay, 300);
    QWidget *own = Control(button);
    own->setFocus(Qt::TabFocusReason);
    const auto focused = [this] {
        QWidget *focus = QApplication::focusWidget();
        return focus ? focus : FWindow.get();
    };
    QTimer::singleShot(100, this, [focused] {
        QTest::keyClick(focused(), Qt::Key_Tab);
        QTest::keyClick(focused(), Qt::Key_Return);
        QTest::sendKeyEvent(QTest::Press, focused(), Qt::Key_Space, ' ', Qt::NoModifier);
    });
    QTest::keyClick(own, Qt::Key_Space);
    QTest::sendKeyEvent(QTest::Release, focused(), Qt::Key_Space, ' ', Qt::NoModifier);
    QTRY_VERIFY(!FWindow->KVComm().FBusy());
    QTest::qWait(1000); // anything started by a key would be on the line by now
    QCOMPARE(NameOf(FWindow->focusWidget()), button);
    QCOMPARE(Requests(std::uint8_t(code)), code == cmdReadLbt ? 2 : 1);
    for (const std::uint8_t other : {cmdWriteParams, cmdWriteLbt, cmdDefaultParams}) {
        if (other != code && !(code == cmdWriteParams && other == cmdWriteLbt))
            QCOMPARE(Requests(other), 0);
    }
    if (!message.isEmpty())
        QCOMPARE(FMessages->Texts(), QStringList{message});
}

void TestAccess::clickDuringAnOperationStartsNothing_data()
{
    QTest::addColumn<QString>("running");
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<int>("clickedCode");
    QTest::newRow("SET pressed during READ") << "btnRead"
                                             << "btnSet" << int(cmdWriteParams);
    QTest::newRow("DEFAULT pressed during LBT READ") << "btnReadIdle"
                                                     << "btnDefault" << int(cmdDefaultParams);
    QTest::newRow("READ pressed during SET") << "btnSet"
                                             << "btnRead" << int(cmdReadParams);
}

// The mouse pressed on another button while an operation waits, and let go after it: that
// button was never pressed as far as the window is concerned, so nothing reaches the module.
void TestAccess::clickDuringAnOperationStartsNothing()
{
    QFETCH(QString, running);
    QFETCH(QString, clicked);
    QFETCH(int, clickedCode);
    OpenFound();
    FModule->SetFault(TFault::Delay, 300);
    auto *target = qobject_cast<QPushButton *>(Control(clicked));
    QTimer::singleShot(100, this, [target] { QTest::mousePress(target, Qt::LeftButton); });
    qobject_cast<QPushButton *>(Control(running))->click();
    QTest::mouseRelease(target, Qt::LeftButton);
    QTRY_VERIFY(!FWindow->KVComm().FBusy());
    QTest::qWait(1000); // anything the release started would be on the line by now
    QCOMPARE(Requests(std::uint8_t(clickedCode)), 0);
}

// The widest digit in every position, beside the eye: nothing scrolls out of sight.
void TestAccess::revealedKeyShowsEveryPosition()
{
    THexEdit *field = Hex("edtKey");
    field->setEnabled(true);
    field->SetText(QString(32, u'D'));
    field->SetRevealed(true);
    field->setFocus();
    field->setCursorPosition(31);
    const auto eyes = field->findChildren<QToolButton *>();
    QCOMPARE(eyes.size(), 1);
    QVERIFY2(field->CursorCell().right() < eyes[0]->x(), "the last digit is under the eye");
    QCOMPARE(field->cursorPositionAt(QPoint(3, field->height() / 2)), 0); // nothing scrolled
}

void TestAccess::disabledFieldsStayWhite_data()
{
    QTest::addColumn<QString>("field");
    for (const char *field : {"edtKey", "edtNetID", "edtNodeID", "edtModel", "edtFrequency"})
        QTest::newRow(field) << field;
}

void TestAccess::disabledFieldsStayWhite()
{
    QFETCH(QString, field);
    QWidget *control = Control(field);
    QVERIFY(!control->isEnabled()); // no module yet
    const QImage image = control->grab().toImage();
    QCOMPARE(image.pixelColor(image.width() / 2, 3), QColor(Qt::white));
}

void TestAccess::disabledTextIsReadable_data()
{
    QTest::addColumn<QString>("control");
    for (const char *control :
         {"Label1", "Label3", "Label9", "Label24", "cbEnptMode", "cbIdleMode", "rgMode:Router"})
        QTest::newRow(control) << control;
}

// With no module found every name on the panels is disabled, and still read: its darkest
// pixels stand out from the panel by at least 3:1.
void TestAccess::disabledTextIsReadable()
{
    QFETCH(QString, control);
    QWidget *widget = Control(control);
    QVERIFY(!widget->isEnabled());
    const QImage image = widget->grab().toImage();
    const QColor panel = widget->palette().color(QPalette::Window);
    double best = 1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, Contrast(image.pixelColor(x, y), panel));
    }
    QVERIFY2(best >= 3, qPrintable(QStringLiteral("%1:1").arg(best)));
}

void TestAccess::cursorPositionIsShownSelected()
{
    FWindow->EnableParamPanels(true);
    THexEdit *field = Hex("edtNetID");
    field->setFocus(Qt::OtherFocusReason);
    field->setCursorPosition(2);
    QVERIFY(field->hasFocus());
    const QColor highlight = field->palette().color(QPalette::Highlight);
    const QRect cell = field->CursorCell();
    const auto highlighted = [&] {
        const QImage image = field->grab().toImage();
        int count = 0;
        for (int x = cell.left(); x <= cell.right(); ++x) {
            for (int y = cell.top(); y <= cell.bottom(); ++y)
                count += image.pixelColor(x, y) == highlight;
        }
        return count;
    };
    QVERIFY(highlighted() > cell.width() * cell.height() / 3);
    Button("btnOpen")->setFocus(); // not while the field has no focus
    QCOMPARE(highlighted(), 0);
}

// The poll finds a module that then does not answer the read: no message window, and the
// module counts as not found until a later tick reads it.
void TestAccess::moduleFoundByThePollIsReadSilently()
{
    OpenFound(); // and lost, so that the poll runs while the port is opened again
    FModule->SetFault(TFault::Silent);
    QTRY_VERIFY_WITH_TIMEOUT(!FWindow->PortOpened(), 5000);
    Button("btnOpen")->click();
    QVERIFY(FWindow->PortOpened() && !FWindow->DeviceFound());
    FModule->ClearRequests();
    FModule->SetFault(TFault::None);
    FModule->QueueReplies({std::string("QRF433_100V1.0"), std::nullopt});
    QTRY_VERIFY_WITH_TIMEOUT(Requests(cmdReadParams) >= 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!FWindow->KVComm().FBusy(), 2000);
    QVERIFY(FMessages->Messages.isEmpty());
    QVERIFY(!FWindow->DeviceFound());
    QVERIFY(!Button("btnSet")->isEnabled());

    QTRY_VERIFY_WITH_TIMEOUT(FWindow->DeviceFound(), 5000); // the next tick reads it
    QTRY_VERIFY_WITH_TIMEOUT(Button("btnSet")->isEnabled(), 2000);
    QVERIFY(FMessages->Messages.isEmpty());
}

// SET's message window stays open while a poll finds the module gone: when it closes, SET
// is as disabled as the panels.
void TestAccess::buttonFollowsThePanelsAfterItsOperation()
{
    OpenFound();
    FMessages.reset();
    QTimer watcher;
    QDeadlineTimer giveUp(10000);
    connect(&watcher, &QTimer::timeout, this, [&] {
        auto *shown = qobject_cast<TfrmMsg *>(QApplication::activeModalWidget());
        if (!shown)
            return;
        FModule->SetFault(TFault::Silent);
        // Closed once the poll closed the port, or after 10 s, when the check below fails.
        if (!FWindow->PortOpened() || giveUp.hasExpired())
            shown->Button1->click();
    });
    watcher.start(20);
    Button("btnSet")->click();
    QVERIFY2(!FWindow->PortOpened(), "the poll closed the port behind the message window");
    QVERIFY(!Button("btnSet")->isEnabled());
    QVERIFY(!Button("btnRead")->isEnabled());
}

// A poll that finds the same module says nothing new and keeps a selection in the field.
void TestAccess::unchangedIdentityIsNotSetAgain()
{
    OpenFound();
    auto *model = Find<QLineEdit>(*FWindow, "edtModel");
    model->setSelection(0, 3);
    QSignalSpy changes(model, &QLineEdit::textChanged);
    QTRY_VERIFY_WITH_TIMEOUT(Requests(cmdIdentify) >= 1, 5000); // a tick
    QTRY_VERIFY(!FWindow->KVComm().FBusy());
    QCOMPARE(changes.count(), 0);
    QCOMPARE(model->selectedText(), QString("QRF"));
    QCOMPARE(Find<QTimer>(*FWindow, "Timer1")->timerType(), Qt::PreciseTimer);
}

void TestAccess::controlsAreNamed_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label"); // the label it is labelled by, if any
    QTest::newRow("NET ID") << "edtNetID"
                            << "NET ID"
                            << "Label3";
    QTest::newRow("NODE ID") << "edtNodeID"
                             << "NODE ID"
                             << "Label4";
    QTest::newRow("KEY") << "edtKey"
                         << "KEY"
                         << "Label24";
    QTest::newRow("Model") << "edtModel"
                           << "Model"
                           << "Label1";
    QTest::newRow("Version") << "edtVer"
                             << "Version"
                             << "Label2";
    QTest::newRow("Frequency") << "edtFrequency"
                               << "Frequency"
                               << "Label13";
    QTest::newRow("Working Mode") << "cbxMode"
                                  << "Working Mode"
                                  << "Label15";
    QTest::newRow("Baud Rate") << "cbxBaudRate"
                               << "Baud Rate"
                               << "Label5";
    QTest::newRow("Parity") << "cbxParity"
                            << "Parity"
                            << "Label6";
    QTest::newRow("Data bit") << "cbxDataBit"
                              << "Data bit"
                              << "Label7";
    QTest::newRow("Stop") << "cbxStop"
                          << "Stop"
                          << "Label8";
    QTest::newRow("Band") << "cbxBand"
                          << "Band"
                          << "Label9";
    QTest::newRow("Channel") << "cbxChannel"
                             << "Channel"
                             << "Label10";
    QTest::newRow("Data Rate") << "cbxDataRate"
                               << "Data Rate"
                               << "Label11";
    QTest::newRow("Power") << "cbxPower"
                           << "Power"
                           << "Label12";
    QTest::newRow("port list") << "cbxComm"
                               << "Port"
                               << "lblPort";
    QTest::newRow("LBT SET") << "btnSetIdle"
                             << "LBT SET"
                             << "";
    QTest::newRow("LBT READ") << "btnReadIdle"
                              << "LBT READ"
                              << "";
    QTest::newRow("main SET") << "btnSet"
                              << "SET"
                              << "";
}

// What a screen reader speaks as the control's name: its own, or for a list (whose name on
// Linux is its value) the name of the label it is labelled by.
void TestAccess::controlsAreNamed()
{
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(QString, label);
    QAccessibleInterface *object = QAccessible::queryAccessibleInterface(Control(control));
    QVERIFY(object);
    const auto labels = object->relations(QAccessible::Label);
    QStringList labelNames;
    for (const auto &[other, relation] : labels)
        labelNames << other->object()->objectName();
    if (!label.isEmpty())
        QVERIFY2(labelNames.contains(label), qPrintable(labelNames.join(", ")));
    const bool list = object->role() == QAccessible::ComboBox;
    QVERIFY(!list || !labels.isEmpty());
    QCOMPARE(list ? labels.first().first->text(QAccessible::Name) : object->text(QAccessible::Name),
             name);
}

void TestAccess::lampSaysWhetherThePortIsOpen()
{
    QWidget *lamp = Control("shpLight");
    const auto name = [lamp] {
        return QAccessible::queryAccessibleInterface(lamp)->text(QAccessible::Name);
    };
    QCOMPARE(name(), "Port closed");
    Button("btnOpen")->click();
    QCOMPARE(name(), "Port open");
    Button("btnOpen")->click();
    QCOMPARE(name(), "Port closed");
}

// Showing a block, typing into the field and DEFAULT while the key is masked: the line edit
// never holds the digits, so no accessibility event (which carries its text) and no query
// of the field can hold them either.
void TestAccess::maskedKeyIsNeverAnnounced()
{
    TParamBlock block = quorvane::GetDefaultParams();
    block.Encrypt = 1;
    block.Key.fill(0x5A);
    FModule->SetBlock(block);
    THexEdit *key = Hex("edtKey");
    QStringList held;
    connect(key, &QLineEdit::textChanged, this, [&held](const QString &text) { held << text; });
    Button("btnOpen")->click(); // READ shows the block
    QCOMPARE(key->EditText(), QString("5A").repeated(16));
    key->setFocus(Qt::OtherFocusReason);
    key->setCursorPosition(0);
    QTest::keyClicks(key, "C3C3");
    QCOMPARE(key->EditText().left(6), QString("C3C35A"));
    Button("btnDefault")->click();

    QAccessibleInterface *field = QAccessible::queryAccessibleInterface(key);
    held << field->text(QAccessible::Name) << field->text(QAccessible::Value)
         << field->textInterface()->text(0, field->textInterface()->characterCount());
    for (const QString &text : std::as_const(held))
        QVERIFY2(!text.contains("5A5A") && !text.contains("C3C3"), qPrintable(text));
}

// Orca takes a frame for a window of its own and drops the focus events of everything in
// one that is not active; the status is read as a status bar and spoken as a notification.
void TestAccess::noControlSitsInAFrame()
{
    for (QWidget *widget : FWindow->findChildren<QWidget *>()) {
        if (widget->isWindow())
            continue; // a list's popup, a window of its own
        const QAccessible::Role role = QAccessible::queryAccessibleInterface(widget)->role();
        QVERIFY2(role != QAccessible::Border && role != QAccessible::Window,
                 qPrintable(widget->objectName()));
    }
    QCOMPARE(QAccessible::queryAccessibleInterface(Control("Panel6"))->role(),
             QAccessible::StatusBar);
    QCOMPARE(QAccessible::queryAccessibleInterface(Control("lblStatus"))->role(),
             QAccessible::Notification);
}

void TestAccess::textQueriesEnd_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("revealed");
    for (const char *field : {"edtModel", "edtVer", "edtNetID", "edtNodeID", "edtFrequency"})
        QTest::newRow(field) << field << false;
    QTest::newRow("edtKey masked") << "edtKey" << false;
    QTest::newRow("edtKey revealed") << "edtKey" << true;
}

// The two queries Orca makes as the caret moves, on which Qt 6.4's own line edit searched
// for ever: the word at the start of an all-bullet text, the sentence at the end of a text.
void TestAccess::textQueriesEnd()
{
    QFETCH(QString, field);
    QFETCH(bool, revealed);
    OpenFound();
    if (revealed)
        Hex("edtKey")->SetRevealed(true);
    QAccessibleInterface *object = QAccessible::queryAccessibleInterface(Control(field));
    QAccessibleTextInterface *text = object->textInterface();
    QVERIFY(text);
    const int length = text->characterCount();
    QVERIFY(length > 0);
    QCOMPARE(object->state().passwordEdit, field == "edtKey" && !revealed);
    int start = -1;
    int end = -1;
    const QString word = text->textAtOffset(0, QAccessible::WordBoundary, &start, &end);
    QCOMPARE(start, 0);
    QVERIFY(end > 0 && end <= length);
    QCOMPARE(word, text->text(start, end));
    const QString sentence =
        text->textAtOffset(length, QAccessible::SentenceBoundary, &start, &end);
    QCOMPARE(std::pair(start, end), std::pair(0, length));
    QCOMPARE(sentence, text->text(0, length));
}

void TestAccess::textUnits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QAccessible::TextBoundaryType>("type");
    QTest::addColumn<QList<int>>("at"); // start and end of the unit at, before and after
    QTest::addColumn<QList<int>>("before");
    QTest::addColumn<QList<int>>("after");
    const QString bullets(32, QChar(0x2022));
    QTest::newRow("bullets, word at 0") << bullets << 0 << QAccessible::WordBoundary << QList{0, 32}
                                        << QList{0, 0} << QList{32, 32};
    QTest::newRow("word at the space") << "433.92 MHz" << 6 << QAccessible::WordBoundary
                                       << QList{6, 7} << QList{0, 6} << QList{7, 10};
    QTest::newRow("word at the end") << "433.92 MHz" << 10 << QAccessible::WordBoundary
                                     << QList{7, 10} << QList{6, 7} << QList{10, 10};
    QTest::newRow("sentence at the end") << "00000000" << 8 << QAccessible::SentenceBoundary
                                         << QList{0, 8} << QList{0, 0} << QList{8, 8};
    QTest::newRow("line past the end")
        << "0000" << 99 << QAccessible::LineBoundary << QList{0, 4} << QList{0, 0} << QList{4, 4};
    QTest::newRow("character") << "QRF433" << 2 << QAccessible::CharBoundary << QList{2, 3}
                               << QList{1, 2} << QList{3, 4};
    QTest::newRow("character at the end")
        << "QRF433" << 6 << QAccessible::CharBoundary << QList{6, 6} << QList{5, 6} << QList{6, 6};
    QTest::newRow("empty") << "" << 0 << QAccessible::WordBoundary << QList{0, 0} << QList{0, 0}
                           << QList{0, 0};
    QTest::newRow("before the start")
        << "V1.0" << -5 << QAccessible::CharBoundary << QList{0, 1} << QList{0, 0} << QList{1, 2};
}

void TestAccess::textUnits()
{
    QFETCH(QString, text);
    QFETCH(int, offset);
    QFETCH(QAccessible::TextBoundaryType, type);
    QFETCH(QList<int>, at);
    QFETCH(QList<int>, before);
    QFETCH(QList<int>, after);
    const auto pair = [](TTextUnit unit) { return QList{unit.Start, unit.End}; };
    QCOMPARE(pair(TextUnitAt(text, offset, type)), at);
    QCOMPARE(pair(TextUnitBefore(text, offset, type)), before);
    QCOMPARE(pair(TextUnitAfter(text, offset, type)), after);
}

namespace {

// The weakest of the four sides of `area`: on each, the best contrast between the two images
// one to three pixels inside the outline.
double EdgeContrast(const QImage &unfocused, const QImage &focused, const QRect &area)
{
    const QPoint middle = area.center();
    double weakest = 21;
    for (const auto &[side, inward] :
         {std::pair{QPoint(middle.x(), area.top()), QPoint(0, 1)},
          std::pair{QPoint(middle.x(), area.bottom()), QPoint(0, -1)},
          std::pair{QPoint(area.left(), middle.y()), QPoint(1, 0)},
          std::pair{QPoint(area.right(), middle.y()), QPoint(-1, 0)}}) {
        double best = 1;
        for (int depth = 1; depth <= 3; ++depth) {
            const QPoint at = side + inward * depth;
            best = std::max(best, Contrast(unfocused.pixelColor(at), focused.pixelColor(at)));
        }
        weakest = std::min(weakest, best);
    }
    return weakest;
}

} // namespace

void TestAccess::focusIsSeenOnEveryControl_data()
{
    QTest::addColumn<QString>("control");
    for (const char *control :
         {"cbxComm", "btnOpen", "edtNetID", "edtNodeID", "cbxMode", "rgMode:Node", "rgMode:Router",
          "cbxBaudRate", "cbxParity", "cbxDataBit", "cbxStop", "cbxBand", "cbxChannel",
          "edtFrequency", "cbxDataRate", "cbxPower", "btnSet", "btnRead", "btnDefault", "edtKey",
          "cbEnptMode", "cbIdleMode", "btnSetIdle", "btnReadIdle", "edtModel", "edtVer"})
        QTest::newRow(control) << control;
}

// Focused and unfocused, the control's edge differs by at least 3:1 (WCAG 1.4.11) on each of
// its four sides, a pixel or two inside its outline; read-only fields too, with nothing
// selected in them.
void TestAccess::focusIsSeenOnEveryControl()
{
    QFETCH(QString, control);
    FWindow->EnableParamPanels(true);
    Find<QCheckBox>(*FWindow, "cbEnptMode")->setChecked(true); // the key field takes focus
    Find<QComboBox>(*FWindow, "cbxMode")->setCurrentIndex(1);
    Find<TRadioGroup>(*FWindow, "rgMode")->setEnabled(true);
    QWidget *widget = Control(control);
    Control(control == "btnOpen" ? "edtNetID" : "btnOpen")->setFocus(Qt::TabFocusReason);
    const QImage unfocused = widget->grab().toImage();
    widget->setFocus(Qt::TabFocusReason);
    QVERIFY(widget->hasFocus());
    if (auto *field = qobject_cast<QLineEdit *>(widget); field && field->isReadOnly())
        field->deselect(); // End pressed: the selection gone, the focus must still show
    const QImage focused = widget->grab().toImage();
    const double contrast = EdgeContrast(unfocused, focused, unfocused.rect());
    QVERIFY2(contrast >= 3, qPrintable(QStringLiteral("%1: %2:1").arg(control).arg(contrast)));
}

void TestAccess::outOfSightButtonsShowWhereTheFocusIs_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("name");
    QTest::newRow("LBT SET") << "btnSetIdle" << "LBT SET";
    QTest::newRow("LBT READ") << "btnReadIdle" << "LBT READ";
}

// LBT SET and READ sit below their panel's visible area, as designed: while one has the
// focus the panel is ringed and the button's name shows beside it, so that Space never
// writes unseen; the focus gone, both go.
void TestAccess::outOfSightButtonsShowWhereTheFocusIs()
{
    QFETCH(QString, button);
    QFETCH(QString, name);
    FWindow->EnableParamPanels(true);
    auto *box = Find<QGroupBox>(*FWindow, "GroupBox5");
    const QRect panel = Find<QWidget>(*FWindow, "p6")->geometry();
    Control("cbIdleMode")->setFocus(Qt::TabFocusReason);
    const QImage unfocused = box->grab().toImage();
    Control(button)->setFocus(Qt::TabFocusReason);
    QVERIFY(Control(button)->hasFocus());
    const QImage focused = box->grab().toImage();
    const double contrast = EdgeContrast(unfocused, focused, panel);
    QVERIFY2(contrast >= 3, qPrintable(QStringLiteral("%1:1").arg(contrast)));
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), name);

    Control("cbIdleMode")->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(!QToolTip::isVisible());
    QCOMPARE(EdgeContrast(unfocused, box->grab().toImage(), panel), 1.0);
}

QTEST_MAIN(TestAccess)
#include "tst_access.moc"
