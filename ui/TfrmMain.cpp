// The main window's life: creation, destruction and the wiring of control events.

#include "TfrmMain.h"

#include "Accessibility.h"
#include "ButtonKeys.h"
#include "PortWatcher.h"
#include "TDropDownList.h"
#include "THexEdit.h"
#include "TKVComm.h"
#include "TShape.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace quorvane {

namespace {
// Room left around the window for the frame a window manager draws: a title bar above and
// borders, which cannot be measured before the window is shown.
const QSize kFrameAllowance(16, 48);
constexpr int kFrameBorder = 8;
constexpr int kStatusMargin = 8;
} // namespace

TfrmMain::TfrmMain(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    InstallAccessibleInterfaces();
    // A frame to Orca, which looks for the status bar and the default button in one.
    SetAccessibleRole(this, QAccessible::Window);
    BuildLayout();
    FPorts = new TPortWatcher(cbxComm->count(), this);
    ConnectHandlers();
    BuildCommands();
    WatchFieldsForChanges();
    FormCreate(this);
    FKVComm->SetPortWatcher(FPorts); // OPEN finds its port there, never on this thread
    PlaceOnScreen();
}

// Centred on the screen. At a large scale the designed size can exceed a laptop's screen:
// then the window shrinks to fit with its title bar on the screen, and the content scrolls.
void TfrmMain::PlaceOnScreen()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QSize room = available.size() - kFrameAllowance;
    QRect area = rect();
    if (area.width() > room.width() || area.height() > room.height()) {
        area.setSize(VisiblePart(size(), room));
        ScrollContent(area.size());
    }
    area.moveCenter(available.center());
    area.moveTop(std::max(area.top(), available.top() + kFrameAllowance.height() - kFrameBorder));
    area.moveLeft(std::max(area.left(), available.left() + kFrameBorder));
    setGeometry(area);
}

// As much of the page as the room shows, with room for a scroll bar beside the part cut
// short where there is any.
QSize TfrmMain::VisiblePart(QSize Page, QSize Room) const
{
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    QSize visible = Page.boundedTo(Room);
    if (visible.height() < Page.height())
        visible.setWidth(std::min(Room.width(), visible.width() + bar));
    if (visible.width() < Page.width())
        visible.setHeight(std::min(Room.height(), visible.height() + bar));
    return visible;
}

// Moves every control onto a page of the designed size inside a scroll area of this size.
void TfrmMain::ScrollContent(QSize Visible)
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("page"));
    page->setFixedSize(size());
    for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        child->setParent(page); // the focus chain stays: the window is the same
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus); // Tab reaches the controls, which scroll into view
    scroll->setWidget(page);
    setFixedSize(Visible);
    // Every outcome shows on the status line and the lamp: they stay in sight below the
    // page, the lamp at the status line's right end, however far the page is scrolled.
    const int strip = Panel6->height() + 2 * kStatusMargin;
    scroll->setGeometry(0, 0, width(), height() - strip);
    Panel6->setParent(this);
    Panel6->setGeometry(kStatusMargin, height() - strip + kStatusMargin,
                        width() - 2 * kStatusMargin, Panel6->height());
    Shape1->hide(); // the lamp's socket beside OPEN would look like a lamp gone grey
    shpLight->setParent(Panel6);
    shpLight->move(Panel6->width() - shpLight->width() - kStatusMargin,
                   (Panel6->height() - shpLight->height()) / 2);
    Panel6->show();
    shpLight->show();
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
    connect(cbxComm, &QComboBox::currentIndexChanged, this, &TfrmMain::ShowSelectedPortHelp);
    // Opening the list, hovering it or coming back to it looks again: an adapter plugged in
    // meanwhile is there, a module gone is gone.
    auto *ports = static_cast<TDropDownList *>(cbxComm);
    for (const auto signal : {&TDropDownList::PopupOpening, &TDropDownList::ToolTipRequested,
                              &TDropDownList::FocusArriving})
        connect(ports, signal, this, &TfrmMain::LookAtPortsAgain);
    connect(FPorts, &TPortWatcher::Changed, this, &TfrmMain::ShowPortHelp);
    auto *help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, &TfrmMain::ShowStatusHelp);
}

} // namespace quorvane
