#pragma once

#include "Beside.h"
#include "History.h"
#include "ParamBlock.h"
#include "Profile.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;

namespace quorvane {

class TChangeMarks;
class TInputHold;
class TPortWatcher;
class TKVComm;
class THexEdit;
class TRadioGroup;
class TShape;

// The main window: every control the user works with, the connection to the module and
// the user's operations on its parameters.
class TfrmMain : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmMain(QWidget *parent = nullptr);
    ~TfrmMain() override;

    // Connection
    void btnOpenClick(QObject *Sender);
    void Timer1Timer(QObject *Sender);
    void CloseDevice();
    void IdentifyDevice();
    void DeviceNotFound();
    void EnableParamPanels(bool V);

    // Parameter operations
    void ShowMsg(const QString &Text);
    void ShowFailed();
    void ShowParams(const TParamBlock &Block);
    TParamBlock CollectParams() const;
    TParamBlock GetDefaultParams() const;
    void LoadDefaultParams();
    void ShowLbt(std::uint8_t Value);
    std::uint8_t GetDefaultLbt() const;
    void LoadDefaultLbt();
    std::uint8_t LbtChecked() const;
    void btnReadClick(QObject *Sender);
    void btnSetClick(QObject *Sender);
    void btnDefaultClick(QObject *Sender);
    void btnSetIdleClick(QObject *Sender);
    void btnReadIdleClick(QObject *Sender);

    // Control behaviour
    void edtNetIDKeyPress(QObject *Sender, char &Key);
    void cbxModeChange(QObject *Sender);
    void cbEnptModeClick(QObject *Sender);
    void cbxBandChange(QObject *Sender);
    void UpdateFrequency();
    // The frequency the selected band and channel give, as the window shows it.
    QString FrequencyText() const;

    // The window's safety net: profiles, what SET will change, undo, history, compare.
    void OpenProfileClick();
    // Fills the fields from a profile file, read beside the window; nothing is written.
    void OpenProfileFile(const QString &Path);
    void SaveProfileClick(bool WithKey);
    void UndoLastWriteClick();
    void HistoryClick();
    void CompareClick();
    // What the fields hold, as SET would write it.
    line::TProfile ShownProfile() const;
    // What the module holds as last read or written here; nothing while no module is.
    std::optional<line::TProfile> HeldProfile() const;
    QMenu *CommandMenu() const { return FMenu; }
    const TChangeMarks &ChangeMarks() const { return *FMarks; }

    TKVComm &KVComm() const { return *FKVComm; }
    bool DeviceFound() const { return FDeviceFound; }
    bool PortOpened() const { return FPortOpened; }

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void FormCreate(QObject *Sender);
    void FormDestroy(QObject *Sender);

    void PlaceOnScreen();
    QSize VisiblePart(QSize Page, QSize Room) const;
    void ScrollContent(QSize Visible);
    void BuildLayout();
    void BuildModelPanel();
    void BuildConnectionPanel();
    void BuildNetGroup();
    void BuildSerialGroup();
    void BuildRfGroup();
    void BuildStatusPanel();
    void BuildEncryptionGroup();
    void BuildLbtGroup();
    void ConnectHandlers();
    // The two directions of btnOpen.
    void OpenByUser();
    void WaitForPortLookUp();
    void CloseByUser();

    // The frame every operation shares: nothing at all while the link is busy; otherwise its
    // own button stays disabled for the run, keeps the keyboard focus it had, and is
    // enabled again on every way out while the panels are.
    void RunOperation(QPushButton *OwnButton, const QString &WaitingFor,
                      const std::function<void()> &Steps);
    // The user's input to this window is dropped while the steps run, and assistive
    // technology hears that the window is busy; OPEN's own reads share OPEN's hold.
    void RunHoldingInput(const QString &WaitingFor, const std::function<void()> &Steps);
    bool Acknowledged(bool Replied) const;
    // What the selected port reaches, as last looked up; with a new selection the status
    // line's tooltip is its own too.
    void ShowPortHelp();
    void LookAtPortsAgain();
    void ShowSelectedPortHelp();
    void ShowStatusHelp();
    // One exchange each, its answer shown; false when none came. The messages are the
    // caller's: the user's operations show them, the poll does not.
    bool ReadParamsIntoWindow();
    bool ReadLbtIntoWindow();
    // The reads after a poll found a module: no message window, whatever happens.
    void ReadFoundModule();
    void SetLamp(bool Open);
    void AnnounceConnection();
    // Tells a screen reader the outcome of an operation that shows none but its values.
    void AnnounceOutcome(const QString &Outcome);
    // The status line's description is always the last outcome, also one that a message
    // window speaks: "read status bar" must not report an older one.
    void KeepOutcome(const QString &Outcome);
    void AnnounceWaiting(const QString &WaitingFor);
    // Where the focus is on nothing or on a disabled control, it goes to OPEN/CLOSE.
    void KeepFocusOnAControl();
    void ShowIdentity(const QString &Model, const QString &Version);
    void NameControlsForAssistiveTechnology();

    // The safety net's parts.
    void BuildCommands();
    void RefreshRecentProfiles();
    void RememberProfile(const QString &Path);
    void ShowCommandMenu();
    void KeepHeldBlock(const TParamBlock &Block);
    void KeepHeldLbt(std::uint8_t Lbt);
    void ForgetHeld();
    void WatchFieldsForChanges();
    QString ShowChangeMarks();
    // Keeps a write made here in the history of writes, beside the window.
    void KeepWrite(const QString &Action, const std::optional<line::TProfile> &Before);
    // Chosen in a file dialog, written beside the window, the outcome told; with the key
    // only where asked.
    void SaveProfileAs(const QString &Title, const line::TProfile &Profile, bool WithKey);
    void ApplyOpenedProfile(const QString &Path, const line::TProfileResult &Result);
    // Fills the fields with `profile`: the NODE ID and the key kept where asked. Says what
    // the window shows otherwise than the profile has it (a role without a mesh mode).
    QString FillFields(const line::TProfile &Profile, bool KeepNodeId, bool KeepKey);
    void UndoWrite(const std::optional<line::THistoryEntry> &Last);
    bool NeedsModule(const QString &Command);
    // Runs `Step` once no exchange or operation is under way: a result arriving in the middle
    // of one (the poll's, say) would open its dialog or write inside it.
    void WhenIdle(std::function<void()> Step);
    // A command given while the poll's exchange runs is carried out once it has ended, not
    // lost unsaid; one at a time, so a key pressed twice meanwhile does not act twice.
    bool DeferredWhileBusy(std::function<void()> Command);
    // Work beside the window (files, other ports); its outcome handled when the window is idle.
    template <typename Work, typename Done> void RunBesideThenIdle(Work Beside, Done Then)
    {
        using TResult = decltype(Beside());
        RunBeside(this, std::move(Beside), [this, Then = std::move(Then)](const TResult &Result) {
            WhenIdle([Then, Result] { Then(Result); });
        });
    }
    QString PortName() const;

    std::unique_ptr<TKVComm> FKVComm;
    TPortWatcher *FPorts = nullptr; // what each COMn entry reaches, for the list's tooltip
    QString FPortBrief;             // the same in a few words, spoken with the entry
    bool FDeviceFound = false;
    bool FPortOpened = false;
    bool FPanelsEnabled = false;
    QPointer<TInputHold> FInputHold;
    bool FCommandWaiting = false;
    std::optional<TParamBlock> FHeldBlock;
    std::optional<std::uint8_t> FHeldLbt;
    TChangeMarks *FMarks = nullptr;
    QTimer *FMarksDue = nullptr; // many fields change at once: marked once they have
    QMenu *FMenu = nullptr;
    QMenu *FRecentMenu = nullptr;

    QLabel *Label18 = nullptr;
    QFrame *p1 = nullptr;
    QFrame *Panel2 = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    QGroupBox *GroupBox3 = nullptr;
    QFrame *Panel6 = nullptr;
    QPushButton *btnSet = nullptr;
    QPushButton *btnRead = nullptr;
    QPushButton *btnDefault = nullptr;
    QGroupBox *GroupBox4 = nullptr;
    QGroupBox *GroupBox5 = nullptr;
    QTimer *Timer1 = nullptr;

    QLineEdit *edtModel = nullptr;
    QLineEdit *edtVer = nullptr;
    TShape *Shape1 = nullptr;
    TShape *shpLight = nullptr;
    QComboBox *cbxComm = nullptr;
    QPushButton *btnOpen = nullptr;

    QFrame *p2 = nullptr;
    THexEdit *edtNetID = nullptr;
    THexEdit *edtNodeID = nullptr;
    QComboBox *cbxMode = nullptr;
    TRadioGroup *rgMode = nullptr;

    QFrame *p3 = nullptr;
    QComboBox *cbxBaudRate = nullptr;
    QComboBox *cbxParity = nullptr;
    QComboBox *cbxDataBit = nullptr;
    QComboBox *cbxStop = nullptr;

    QFrame *p4 = nullptr;
    QComboBox *cbxBand = nullptr;
    QComboBox *cbxChannel = nullptr;
    QComboBox *cbxDataRate = nullptr;
    QComboBox *cbxPower = nullptr;
    QLineEdit *edtFrequency = nullptr;

    QLabel *lblStatus = nullptr;
    QLabel *lblWaiting = nullptr;

    QFrame *p5 = nullptr;
    THexEdit *edtKey = nullptr;
    QCheckBox *cbEnptMode = nullptr;

    QFrame *p6 = nullptr;
    QCheckBox *cbIdleMode = nullptr;
    QPushButton *btnSetIdle = nullptr;
    QPushButton *btnReadIdle = nullptr;
};

// Switches a control and its direct children, labels included; grandchildren are not visited.
void SetTreeEnabled(QWidget *C, bool V);

} // namespace quorvane
