// The main window's life: creation, destruction and the wiring of control events.

#include "TfrmMain.h"

#include "Accessibility.h"
#include "ButtonKeys.h"
#include "THexEdit.h"
#include "TKVComm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace quorvane {

TfrmMain::TfrmMain(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    InstallAccessibleInterfaces();
    // A frame to Orca, which looks for the status bar and the default button in one.
    SetAccessibleRole(this, QAccessible::Window);
    BuildLayout();
    ConnectHandlers();
    FormCreate(this);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TfrmMain::~TfrmMain()
{
    FormDestroy(this);
}

void TfrmMain::FormCreate(QObject *)
{
    FKVComm = std::make_unique<TKVComm>();
    LoadDefaultParams();
    LoadDefaultLbt();
    EnableParamPanels(false);
}

void TfrmMain::FormDestroy(QObject *)
{
    Timer1->stop(); // no tick may reach a freed link
    FKVComm.reset();
}

void TfrmMain::ConnectHandlers()
{
    const auto onClick = [this](QPushButton *button, void (TfrmMain::*handler)(QObject *)) {
        connect(button, &QPushButton::clicked, this,
                [this, button, handler] { (this->*handler)(button); });
    };
    onClick(btnOpen, &TfrmMain::btnOpenClick);
    onClick(btnRead, &TfrmMain::btnReadClick);
    onClick(btnSet, &TfrmMain::btnSetClick);
    onClick(btnDefault, &TfrmMain::btnDefaultClick);
    onClick(btnSetIdle, &TfrmMain::btnSetIdleClick);
    onClick(btnReadIdle, &TfrmMain::btnReadIdleClick);
    for (QPushButton *button : {btnOpen, btnRead, btnSet, btnDefault, btnSetIdle, btnReadIdle})
        PressOnEnter(button);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(Timer1); });

    for (THexEdit *field : {edtNetID, edtNodeID, edtKey}) {
        field->OnKeyPress = [this](QObject *Sender, char &Key) { edtNetIDKeyPress(Sender, Key); };
    }
    // Only a selection by the user runs these; selecting by code does not.
    connect(cbxMode, &QComboBox::activated, this, [this] { cbxModeChange(cbxMode); });
    connect(cbxBand, &QComboBox::activated, this, [this] { cbxBandChange(cbxBand); });
    connect(cbxChannel, &QComboBox::activated, this, [this] { cbxBandChange(cbxChannel); });
    // A check box runs its handler whenever its state changes, by the user or by code.
    connect(cbEnptMode, &QCheckBox::toggled, this, [this] { cbEnptModeClick(cbEnptMode); });
    connect(cbxComm, &QComboBox::currentIndexChanged, this, &TfrmMain::ShowPortHelp);
    ShowPortHelp();
}

} // namespace quorvane
