// The user's operations on the module's parameters, and moving a block to and from the
// controls.

#include "TfrmMain.h"

#include "Accessibility.h"
#include "ButtonKeys.h"
#include "Commands.h"
#include "InputHold.h"
#include "THexEdit.h"
#include "TKVComm.h"
#include "TRadioGroup.h"
#include "TfrmMsg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace quorvane {

namespace {

// The position in the value list is taken as the row in the combo box, so a box has to be filled
// in the order of its list.
void SelectValue(QComboBox *list, const TValueList &values, std::uint8_t value)
{
    list->setCurrentIndex(values.IndexOf(value)); // -1 leaves no selection
}

std::uint8_t SelectedValue(const QComboBox *list, const TValueList &values)
{
    return values.ValueOf(list->currentIndex());
}

template <std::size_t N> QString HexText(const std::array<std::uint8_t, N> &bytes)
{
    return QString::fromStdString(BufToHex(bytes));
}

template <std::size_t N> void DecodeHex(const THexEdit *field, std::array<std::uint8_t, N> &bytes)
{
    HexToBuf(field->EditText().toStdString(), bytes);
}

} // namespace

// The message is modal: exec() returns once the user has closed it, and timers and other events
// are served meanwhile, so the state of the window may have changed when a caller goes on.
void TfrmMain::ShowMsg(const QString &Text)
{
    TfrmMsg frmMsg(this);
    frmMsg.lblMsg->setText(Text);
    // Screen readers read a dialog's own short text only as its description; the label
    // itself, once wrapped over two lines, they would read again.
    frmMsg.setAccessibleDescription(Text);
    HideFromScreenReaders(frmMsg.lblMsg);
    frmMsg.setWindowTitle(edtModel->text());
    KeepOutcome(Text);
    if (FInputHold)
        FInputHold->StopWaiting();
    // Centred over this window by hand: Qt would centre a frame it guesses and cannot see.
    QRect area(QPoint(), frmMsg.size());
    // Example: a window at x = 100 and 600 wide has its centre at 399, so a message 200 wide
    // starts at 300.
    area.moveCenter(geometry().center());
    frmMsg.setGeometry(area);
    frmMsg.exec();
}

void TfrmMain::ShowFailed()
{
    ShowMsg(QStringLiteral("Operation failed!"));
}

void TfrmMain::ShowParams(const TParamBlock &Block)
{
    edtNetID->SetText(HexText(Block.NetID));
    edtNodeID->SetText(HexText(Block.NodeID));
    edtKey->SetText(HexText(Block.Key));
    // Just the value 1 counts as encrypted: a block with 2 here clears the box, and CollectParams
    // then gives 0.
    const bool encrypted = Block.Encrypt == 1;
    edtKey->setEnabled(encrypted);
    cbEnptMode->setChecked(encrypted);
    SelectValue(cbxMode, MeshModeList, Block.MeshMode);
    // With MeshMode 0 the role in the block is not looked at: NodeRole 2 still shows item 0.
    // FillFields compares afterwards to find such a difference.
    if (Block.MeshMode == 0) {
        rgMode->setEnabled(false);
        rgMode->SetItemIndex(0);
    } else {
        rgMode->setEnabled(true);
        rgMode->SetItemIndex(Block.NodeRole);
    }
    SelectValue(cbxBaudRate, BaudRateList, Block.BaudRate);
    SelectValue(cbxParity, ParityList, Block.Parity);
    SelectValue(cbxDataBit, DataBitsList, Block.DataBits);
    SelectValue(cbxStop, StopBitsList, Block.StopBits);
    SelectValue(cbxBand, BandList, Block.Band);
    SelectValue(cbxChannel, ChannelList, Block.Channel);
    SelectValue(cbxDataRate, DataRateList, Block.DataRate);
    SelectValue(cbxPower, PowerList, Block.Power);
    UpdateFrequency();
}

// The block starts as zeros and is filled from the controls alone, so a value they cannot show is
// not carried over from the block last read.
TParamBlock TfrmMain::CollectParams() const
{
    TParamBlock block{};
    block.Channel = SelectedValue(cbxChannel, ChannelList);
    block.Band = SelectedValue(cbxBand, BandList);
    block.DataRate = SelectedValue(cbxDataRate, DataRateList);
    block.Power = SelectedValue(cbxPower, PowerList);
    block.BaudRate = SelectedValue(cbxBaudRate, BaudRateList);
    block.DataBits = SelectedValue(cbxDataBit, DataBitsList);
    block.StopBits = SelectedValue(cbxStop, StopBitsList);
    block.Parity = SelectedValue(cbxParity, ParityList);
    DecodeHex(edtNetID, block.NetID);
    DecodeHex(edtNodeID, block.NodeID);
    block.MeshMode = SelectedValue(cbxMode, MeshModeList);
    block.NodeRole = NodeRoleList.ValueOf(rgMode->ItemIndex());
    block.Encrypt = cbEnptMode->isChecked() ? 1 : 0;
    DecodeHex(edtKey, block.Key); // also while the field is disabled
    return block;
}

TParamBlock TfrmMain::GetDefaultParams() const
{
    // The qualified name picks the free function; without it the method would call itself without
    // end.
    return quorvane::GetDefaultParams();
}

void TfrmMain::LoadDefaultParams()
{
    ShowParams(GetDefaultParams());
}

void TfrmMain::ShowLbt(std::uint8_t Value)
{
    cbIdleMode->setChecked(Value == 1);
}

std::uint8_t TfrmMain::GetDefaultLbt() const
{
    return 0;
}

void TfrmMain::LoadDefaultLbt()
{
    ShowLbt(GetDefaultLbt());
}

std::uint8_t TfrmMain::LbtChecked() const
{
    return cbIdleMode->isChecked() ? 1 : 0;
}

// A click during an exchange is dropped, not put off as DeferredWhileBusy does for the menu
// commands.
void TfrmMain::RunOperation(QPushButton *OwnButton, const QString &WaitingFor,
                            const std::function<void()> &Steps)
{
    if (FKVComm->FBusy())
        return;
    RunHoldingInput(WaitingFor, [&] {
        // Afterwards the button follows the panels: a module lost meanwhile (a poll behind a
        // message window) leaves it disabled with them.
        const TButtonHold hold(OwnButton, [this] { return FPanelsEnabled; });
        Steps();
    });
    // The button's hold has ended here, and the input's too unless an outer call owns it, so the
    // focus is settled after the button has its final state.
    KeepFocusOnAControl();
}

void TfrmMain::RunHoldingInput(const QString &WaitingFor, const std::function<void()> &Steps)
{
    // An operation started inside another runs under the outer hold, and its own waiting text is
    // not used. A second TInputHold would also replace the pointer by which the outer one is
    // known.
    if (FInputHold) {
        Steps();
        return;
    }
    TInputHold hold(this, WaitingFor, [this](const QString &text) { AnnounceWaiting(text); });
    FInputHold = &hold;
    Steps();
}

// The send is the argument, so it has ended before the body runs and GetReplyText gives the reply
// to that same command. A reply that is no acknowledgement fails just like no reply.
bool TfrmMain::Acknowledged(bool Replied) const
{
    return Replied && IsAcknowledgement(FKVComm->GetReplyText());
}

// The fields and the held block are touched after a successful exchange alone, so a failure leaves
// both as they were.
bool TfrmMain::ReadParamsIntoWindow()
{
    if (!FKVComm->SendCommand(CommandFrame(cmdReadParams)))
        return false;
    const TParamBlock block = FKVComm->GetReplyBlock();
    ShowParams(block);
    KeepHeldBlock(block);
    return true;
}

bool TfrmMain::ReadLbtIntoWindow()
{
    if (!FKVComm->SendCommand(CommandFrame(cmdReadLbt)))
        return false;
    const std::uint8_t lbt = FKVComm->GetReplyByte();
    ShowLbt(lbt);
    KeepHeldLbt(lbt);
    return true;
}

void TfrmMain::btnReadClick(QObject *Sender)
{
    RunOperation(btnRead, QStringLiteral("Reading the module."), [this, Sender] {
        // If the parameters cannot be read, LBT is not asked for; if LBT alone fails, the
        // parameters just read stay in the fields although the failure is shown.
        if (!ReadParamsIntoWindow() || !ReadLbtIntoWindow())
            ShowFailed();
        else if (Sender == btnRead) // OPEN's own read is told by the connection's news
            AnnounceOutcome(QStringLiteral("Parameters read."));
    });
}

void TfrmMain::btnSetClick(QObject *)
{
    RunOperation(btnSet, QStringLiteral("Writing to the module."), [this] {
        const TParamBlock block = CollectParams();
        const std::uint8_t lbt = LbtChecked();
        // Taken before the first write: KeepHeldBlock overwrites the held block, and the history
        // needs what the module held until now.
        const std::optional<line::TProfile> before = HeldProfile();
        if (!Acknowledged(FKVComm->SendCommandBlock(CommandFrame(cmdWriteParams), block))) {
            ShowFailed();
            return;
        }
        // The block is the module's now, whatever becomes of the LBT write.
        KeepHeldBlock(block);
        const bool lbtWritten =
            Acknowledged(FKVComm->SendCommandByte(CommandFrame(cmdWriteLbt), lbt));
        if (lbtWritten)
            KeepHeldLbt(lbt);
        // KeepWrite records the held state, so it comes after both Keep calls. It also runs when
        // LBT failed, since the block has been written; the entry then has the LBT flag held
        // before, or the check box's if none was read.
        KeepWrite(QStringLiteral("write"), before);
        if (!lbtWritten) {
            ShowFailed();
            return;
        }
        ShowMsg(QStringLiteral("Successfully set!"));
    });
}

void TfrmMain::btnDefaultClick(QObject *)
{
    RunOperation(btnDefault, QStringLiteral("Restoring the module's defaults."), [this] {
        if (!Acknowledged(FKVComm->SendCommand(CommandFrame(cmdDefaultParams)))) {
            ShowFailed();
            return;
        }
        const std::optional<line::TProfile> before = HeldProfile();
        // The module is not read back: after its acknowledgement the program's own default block
        // is shown and kept as held. LBT is left alone in the fields and in the held state.
        LoadDefaultParams();
        KeepHeldBlock(GetDefaultParams());
        KeepWrite(QStringLiteral("default"), before);
        ShowMsg(QStringLiteral("Default parameters successfully!"));
    });
}

void TfrmMain::btnSetIdleClick(QObject *)
{
    RunOperation(btnSetIdle, QStringLiteral("Writing LBT to the module."), [this] {
        const std::uint8_t lbt = LbtChecked();
        if (!Acknowledged(FKVComm->SendCommandByte(CommandFrame(cmdWriteLbt), lbt))) {
            ShowFailed();
            return;
        }
        KeepHeldLbt(lbt);
        ShowMsg(QStringLiteral("Successfully set!"));
    });
}

void TfrmMain::btnReadIdleClick(QObject *Sender)
{
    RunOperation(btnReadIdle, QStringLiteral("Reading LBT from the module."), [this, Sender] {
        if (!ReadLbtIntoWindow()) {
            ShowFailed();
            return;
        }
        ReadLbtIntoWindow(); // the second answer, when there is one, is the one shown
        // The check box changes silently while the focus is on the button: say what it shows.
        // OPEN's own read is told by the connection's news.
        if (Sender == btnReadIdle)
            AnnounceOutcome(cbIdleMode->isChecked() ? QStringLiteral("LBT read: on.")
                                                    : QStringLiteral("LBT read: off."));
    });
}

} // namespace quorvane
