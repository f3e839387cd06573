// The main window's controls: positions, texts, colours, fonts, lists and tab order.

#include "Accessibility.h"
#include "Fonts.h"
#include "OutOfSightFocus.h"
#include "TDropDownList.h"
#include "THexEdit.h"
#include "TRadioGroup.h"
#include "TShape.h"
#include "TfrmMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace quorvane {

namespace {

const QColor kWhite(255, 255, 255);
const QColor kSkyBlue(166, 202, 240);
const QColor kMidBlue(0, 128, 255);
const QColor kYellow(255, 255, 0);
const QColor kSilver(192, 192, 192);
const QColor kGrey(128, 128, 128);
const QColor kGreen(0, 128, 0);

constexpr int kListRowHeight = 16;
constexpr char kTabIndex[] = "tabIndex";

template <typename Widget> Widget *Named(Widget *widget, const char *name, int tab = -1)
{
    widget->setObjectName(QString::fromLatin1(name));
    if (tab >= 0)
        widget->setProperty(kTabIndex, tab);
    return widget;
}

void Fill(QWidget *widget, QPalette::ColorRole role, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(role, color);
    widget->setPalette(palette);
}

// Edit and hex fields stay white when disabled; their text greys and their border dots.
void KeepWhiteWhenDisabled(QWidget *field)
{
    QPalette palette = field->palette();
    palette.setColor(QPalette::Disabled, QPalette::Base, kWhite);
    field->setPalette(palette);
}

QFrame *MakePanel(QWidget *parent, const char *name, const QRect &geometry, const QColor &color,
                  int tab)
{
    auto *panel = Named(new QFrame(parent), name, tab);
    panel->setGeometry(geometry);
    panel->setFrameShape(QFrame::NoFrame);
    panel->setAutoFillBackground(true);
    Fill(panel, QPalette::Window, color);
    // A frame is a window to Orca, which then drops the focus events of everything inside.
    SetAccessibleRole(panel, QAccessible::Pane);
    return panel;
}

QGroupBox *MakeGroupBox(QWidget *parent, const char *name, const QRect &geometry,
                        const QString &title, int tab)
{
    auto *box = Named(new QGroupBox(title, parent), name, tab);
    box->setGeometry(geometry);
    box->setFont(SansSerifFont(13, true));
    box->setAutoFillBackground(true);
    Fill(box, QPalette::Window, kWhite);
    return box;
}

// Labels size themselves to their text.
QLabel *MakeLabel(QWidget *parent, const char *name, int left, int top, const QString &text,
                  bool bold = true)
{
    auto *label = Named(new QLabel(text, parent), name);
    label->setTextFormat(Qt::PlainText);
    label->setFont(SansSerifFont(13, bold));
    label->move(left, top);
    label->adjustSize();
    return label;
}

QLineEdit *MakeReadOnlyEdit(QWidget *parent, const char *name, const QRect &geometry, int tab)
{
    auto *edit = Named(new QLineEdit(parent), name, tab);
    edit->setGeometry(geometry);
    edit->setReadOnly(true);
    edit->setFont(SansSerifFont());
    KeepWhiteWhenDisabled(edit);
    SpeakWhenEmpty(edit);
    return edit;
}

THexEdit *MakeHexEdit(QWidget *parent, const char *name, const QRect &geometry, int positions,
                      int tab)
{
    auto *edit = Named(new THexEdit(positions, parent), name, tab);
    edit->setGeometry(geometry);
    edit->setFont(SansSerifFont());
    KeepWhiteWhenDisabled(edit);
    return edit;
}

QComboBox *MakeList(QWidget *parent, const char *name, const QRect &geometry,
                    const QStringList &items, int tab, const QColor &color = kWhite)
{
    // The font is the parent's: setting one on a list would build its popup.
    auto *list = Named(new TDropDownList(parent), name, tab);
    list->setGeometry(geometry);
    list->addItems(items);
    for (int i = 0; i < items.size(); ++i)
        list->setItemData(i, QSize(0, kListRowHeight), Qt::SizeHintRole);
    list->setMaxVisibleItems(8);
    Fill(list, QPalette::Button, color);
    Fill(list, QPalette::Base, color);
    return list;
}

QComboBox *MakeValueList(QWidget *parent, const char *name, const QRect &geometry,
                         const TValueList &values, int tab)
{
    QStringList items;
    for (const std::string_view text : values.Texts)
        items.append(QString::fromUtf8(text.data(), qsizetype(text.size())));
    return MakeList(parent, name, geometry, items, tab);
}

QPushButton *MakeButton(QWidget *parent, const char *name, const QRect &geometry,
                        const QString &text, int tab)
{
    auto *button = Named(new QPushButton(text, parent), name, tab);
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    return button;
}

QCheckBox *MakeCheckBox(QWidget *parent, const char *name, const QRect &geometry,
                        const QString &text, int tab)
{
    auto *box = Named(new QCheckBox(text, parent), name, tab);
    box->setGeometry(geometry);
    return box;
}

QStringList PortItems()
{
    // The case changes at the twentieth item; only the position decides the port.
    QStringList items;
    for (int port = 1; port <= 30; ++port)
        items.append(QStringLiteral("%1%2").arg(port < 20 ? "COM" : "Com").arg(port));
    return items;
}

// Focus moves through each container's children by their tab index, depth first.
void ChainTabOrder(QWidget *container, QWidget *&previous)
{
    QList<QWidget *> children = container->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    children.removeIf([](QWidget *child) { return !child->property(kTabIndex).isValid(); });
    std::stable_sort(children.begin(), children.end(), [](QWidget *a, QWidget *b) {
        return a->property(kTabIndex).toInt() < b->property(kTabIndex).toInt();
    });
    for (QWidget *child : children) {
        // Linked even without tab focus yet: a radio item becomes the group's tab stop
        // when it is checked.
        if (child->focusPolicy() != Qt::NoFocus) {
            if (previous)
                QWidget::setTabOrder(previous, child);
            previous = child;
        }
        ChainTabOrder(child, previous);
    }
}

} // namespace

void TfrmMain::BuildLayout()
{
    setObjectName(QStringLiteral("frmMain"));
    setFixedSize(654, 633);
    setFont(SansSerifFont());
    setAutoFillBackground(true);
    Fill(this, QPalette::Window, kWhite);

    Label18 = MakeLabel(this, "Label18", 512, 616, QStringLiteral("PC Version:V1.2"));
    Label18->setFont(SongtiFont(16, true));
    Fill(Label18, QPalette::WindowText, kSilver);
    Label18->adjustSize();

    p1 = MakePanel(this, "p1", {448, 120, 185, 97}, kSkyBlue, 0);
    Panel2 = MakePanel(this, "Panel2", {488, 16, 97, 73}, kMidBlue, 1);
    GroupBox1 = MakeGroupBox(this, "GroupBox1", {24, 16, 409, 161}, " Net Parameters ", 2);
    GroupBox2 = MakeGroupBox(this, "GroupBox2", {24, 192, 409, 105}, " Serial Parameters ", 3);
    GroupBox3 = MakeGroupBox(this, "GroupBox3", {24, 312, 409, 129}, " RF Parameters ", 4);
    Panel6 = MakePanel(this, "Panel6", {8, 576, 641, 33}, kMidBlue, 5);
    btnSet = MakeButton(this, "btnSet", {496, 320, 89, 33}, "SET", 6);
    btnRead = MakeButton(this, "btnRead", {496, 370, 89, 33}, "READ", 7);
    btnDefault = MakeButton(this, "btnDefault", {496, 429, 89, 33}, "DEFAULT", 8);
    GroupBox4 = MakeGroupBox(this, "GroupBox4", {24, 456, 409, 105}, "Encryption", 9);
    GroupBox5 = MakeGroupBox(this, "GroupBox5", {448, 232, 193, 73}, "LBT Option", 10);
    Timer1 = Named(new QTimer(this), "Timer1");
    Timer1->setInterval(2000);
    Timer1->setTimerType(Qt::PreciseTimer); // a coarse timer may drift by 5 %

    BuildModelPanel();
    BuildConnectionPanel();
    BuildNetGroup();
    BuildSerialGroup();
    BuildRfGroup();
    BuildStatusPanel();
    BuildEncryptionGroup();
    BuildLbtGroup();

    NameControlsForAssistiveTechnology();
    QWidget *previous = nullptr;
    ChainTabOrder(this, previous);
}

// A screen reader names a field by its label, without the leading and doubled spaces the
// labels are drawn with; the label's buddy gives the labelled-by relation too.
void TfrmMain::NameControlsForAssistiveTechnology()
{
    const std::pair<const char *, QWidget *> labelled[] = {
        {"Label1", edtModel},  {"Label2", edtVer},        {"Label3", edtNetID},
        {"Label4", edtNodeID}, {"Label15", cbxMode},      {"Label5", cbxBaudRate},
        {"Label6", cbxParity}, {"Label7", cbxDataBit},    {"Label8", cbxStop},
        {"Label9", cbxBand},   {"Label10", cbxChannel},   {"Label11", cbxDataRate},
        {"Label12", cbxPower}, {"Label13", edtFrequency}, {"Label24", edtKey}};
    for (const auto &[name, field] : labelled) {
        auto *label = findChild<QLabel *>(QString::fromLatin1(name));
        label->setBuddy(field);
        label->setAccessibleName(label->text().simplified());
        field->setAccessibleName(label->accessibleName());
    }
    // A list is named by the label it is labelled by (its own name is its value), and the
    // port list has none on screen: an unseen one names it.
    auto *portLabel = Named(new QLabel(QStringLiteral("Port"), Panel2), "lblPort");
    portLabel->setBuddy(cbxComm);
    portLabel->hide();
    cbxComm->setAccessibleName(portLabel->text());
    // Moving through a list says its new value, and where the value decides more than the
    // list shows, that too: the port what it reaches, the channel and band the frequency.
    const auto saying = [](QComboBox *list, std::function<QString()> more) {
        return [list, more = std::move(more)] {
            const QString told = more();
            return told.isEmpty() ? list->currentText()
                                  : list->currentText() + QStringLiteral(", ") + told;
        };
    };
    const auto frequency = [this] { return FrequencyText(); };
    for (QComboBox *list : findChildren<QComboBox *>()) {
        if (list == cbxComm)
            AnnounceValueChanges(list, saying(list, [this] { return FPortBrief; }));
        else if (list == cbxBand || list == cbxChannel)
            AnnounceValueChanges(list, saying(list, frequency));
        else
            AnnounceValueChanges(list);
    }
    // The same captions as the main SET and READ, so they need names of their own.
    btnSetIdle->setAccessibleName(QStringLiteral("LBT SET"));
    btnReadIdle->setAccessibleName(QStringLiteral("LBT READ"));
    shpLight->setAccessibleName(QStringLiteral("Port closed"));
    for (QGroupBox *box : {GroupBox1, GroupBox2, GroupBox3, GroupBox4, GroupBox5})
        box->setAccessibleName(box->title().simplified());
}

void TfrmMain::BuildModelPanel()
{
    MakeLabel(p1, "Label1", 8, 19, "Model");
    MakeLabel(p1, "Label2", 8, 59, " Version");
    edtModel = MakeReadOnlyEdit(p1, "edtModel", {72, 16, 105, 21}, 0);
    edtVer = MakeReadOnlyEdit(p1, "edtVer", {72, 56, 105, 21}, 1);
}

void TfrmMain::BuildConnectionPanel()
{
    Shape1 = Named(new TShape(Panel2), "Shape1");
    Shape1->setGeometry(72, 40, 17, 25);
    Shape1->SetBrushColor(kSilver);
    Shape1->SetPenColor(kSilver);
    shpLight = Named(new TShape(Panel2), "shpLight");
    shpLight->setGeometry(73, 44, 16, 17);
    shpLight->SetBrushColor(kGrey);
    shpLight->SetPenColor(kGreen);
    cbxComm = MakeList(Panel2, "cbxComm", {8, 8, 73, 24}, PortItems(), 0, kYellow);
    btnOpen = MakeButton(Panel2, "btnOpen", {8, 40, 57, 25}, "OPEN", 1);
}

void TfrmMain::BuildNetGroup()
{
    p2 = MakePanel(GroupBox1, "p2", {8, 18, 393, 135}, kSkyBlue, 0);
    p2->setFont(SansSerifFont()); // its lists' font; the caption's is the group's
    MakeLabel(p2, "Label3", 8, 11, "NET  ID");
    MakeLabel(p2, "Label4", 216, 11, " NODE  ID");
    MakeLabel(p2, "Label15", 8, 43, "Working Mode");
    edtNetID = MakeHexEdit(p2, "edtNetID", {88, 8, 89, 21}, 8, 0);
    edtNodeID = MakeHexEdit(p2, "edtNodeID", {304, 8, 81, 21}, 4, 1);
    cbxMode = MakeValueList(p2, "cbxMode", {120, 43, 89, 24}, MeshModeList, 2);
    cbxMode->setCurrentIndex(-1);
    // A single '&' would mark an accelerator; the role shows as Node&Router.
    rgMode = Named(new TRadioGroup("Mode", {"Node", "Router", "Node&&Router"}, 3, p2), "rgMode", 3);
    rgMode->setGeometry(8, 72, 377, 49);
    rgMode->setFont(SansSerifFont(13, true));
    for (int item = 0; item < 3; ++item) // the group's tab stop, inside its own place
        rgMode->Button(item)->setProperty(kTabIndex, item);
    rgMode->SetItemIndex(-1);
}

void TfrmMain::BuildSerialGroup()
{
    p3 = MakePanel(GroupBox2, "p3", {8, 18, 393, 79}, kSkyBlue, 0);
    p3->setFont(SansSerifFont()); // its lists' font
    MakeLabel(p3, "Label5", 5, 11, "Baud Rate");
    MakeLabel(p3, "Label6", 214, 11, "Parity");
    MakeLabel(p3, "Label7", 0, 46, " Data bit");
    MakeLabel(p3, "Label8", 214, 46, "Stop");
    cbxBaudRate = MakeValueList(p3, "cbxBaudRate", {83, 11, 89, 24}, BaudRateList, 0);
    cbxParity = MakeValueList(p3, "cbxParity", {291, 11, 89, 24}, ParityList, 1);
    cbxDataBit = MakeValueList(p3, "cbxDataBit", {83, 46, 89, 24}, DataBitsList, 2);
    cbxStop = MakeValueList(p3, "cbxStop", {291, 46, 89, 24}, StopBitsList, 3);
}

void TfrmMain::BuildRfGroup()
{
    p4 = MakePanel(GroupBox3, "p4", {8, 18, 393, 103}, kSkyBlue, 0);
    p4->setFont(SansSerifFont()); // its lists' font
    MakeLabel(p4, "Label9", 0, 11, " Band");
    MakeLabel(p4, "Label10", 4, 42, "Channel");
    MakeLabel(p4, "Label11", 198, 8, " Data Rate");
    MakeLabel(p4, "Label12", 201, 39, " Power");
    MakeLabel(p4, "Label13", 3, 73, "Frequency");
    cbxBand = MakeValueList(p4, "cbxBand", {88, 8, 81, 24}, BandList, 0);
    cbxChannel = MakeValueList(p4, "cbxChannel", {88, 39, 81, 24}, ChannelList, 1);
    cbxDataRate = MakeValueList(p4, "cbxDataRate", {288, 5, 89, 24}, DataRateList, 3);
    cbxDataRate->setCurrentIndex(-1);
    cbxPower = MakeValueList(p4, "cbxPower", {288, 37, 89, 24}, PowerList, 4);
    edtFrequency = MakeReadOnlyEdit(p4, "edtFrequency", {88, 72, 81, 20}, 2);
}

void TfrmMain::BuildStatusPanel()
{
    lblStatus = MakeLabel(Panel6, "lblStatus", 8, 8, "Device Not Found !", false);
    // Read on request as the window's status bar; spoken unasked as a notification.
    SetAccessibleRole(Panel6, QAccessible::StatusBar);
    Panel6->setAccessibleName(QStringLiteral("Status"));
    SetAccessibleRole(lblStatus, QAccessible::Notification);
    // What a long operation waits for, heard once and never drawn: the status line's own
    // text, read with it, would still be the last outcome.
    lblWaiting = Named(new QLabel(Panel6), "lblWaiting");
    lblWaiting->setGeometry(0, 0, 1, 1);
    SetAccessibleRole(lblWaiting, QAccessible::Notification);
}

void TfrmMain::BuildEncryptionGroup()
{
    p5 = MakePanel(GroupBox4, "p5", {8, 18, 393, 79}, kSkyBlue, 0);
    MakeLabel(p5, "Label24", 27, 44, "KEY");
    edtKey = MakeHexEdit(p5, "edtKey", {72, 42, 241, 21}, 32, 0);
    edtKey->SetSecret(true);
    edtKey->setEnabled(false);
    cbEnptMode = MakeCheckBox(p5, "cbEnptMode", {24, 8, 153, 25}, "Enable Encryption", 1);
}

void TfrmMain::BuildLbtGroup()
{
    p6 = MakePanel(GroupBox5, "p6", {8, 18, 177, 47}, kSkyBlue, 0);
    cbIdleMode = MakeCheckBox(p6, "cbIdleMode", {16, 14, 153, 25}, "LBT Enable", 0);
    // Below the panel's visible area, as designed: never seen, yet reachable by Tab.
    btnSetIdle = MakeButton(p6, "btnSetIdle", {8, 270, 73, 27}, "SET", 1);
    btnReadIdle = MakeButton(p6, "btnReadIdle", {96, 270, 65, 27}, "READ", 2);
    auto *outOfSight = new TOutOfSightFocus(p6);
    outOfSight->Watch(btnSetIdle);
    outOfSight->Watch(btnReadIdle);
}

} // namespace quorvane
