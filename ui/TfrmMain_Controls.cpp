// The controls' own behaviour: the hex key filter, the role group that follows the mode,
// the key field that follows the encryption box, and the frequency.

#include "TfrmMain.h"

#include "THexEdit.h"
#include "TRadioGroup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>

namespace quorvane {

void TfrmMain::edtNetIDKeyPress(QObject *, char &Key)
{
    if (!IsHexDigit(static_cast<unsigned char>(Key)))
        Key = '\0';
}

void TfrmMain::cbxModeChange(QObject *)
{
    if (cbxMode->currentIndex() != 0) {
        rgMode->setEnabled(true);
    } else {
        rgMode->setEnabled(false);
        rgMode->SetItemIndex(0);
    }
}

void TfrmMain::cbEnptModeClick(QObject *)
{
    edtKey->setEnabled(cbEnptMode->isChecked());
}

void TfrmMain::cbxBandChange(QObject *)
{
    UpdateFrequency();
}

void TfrmMain::UpdateFrequency()
{
    edtFrequency->setText(FrequencyText());
}

QString TfrmMain::FrequencyText() const
{
    const auto mhz = FrequencyMHz(cbxBand->currentIndex(), cbxBand->currentText().toStdString(),
                                  cbxChannel->currentIndex());
    const QString separator = QLocale::system().decimalPoint();
    return QString::fromStdString(quorvane::FrequencyText(mhz, separator.toStdString()));
}

} // namespace quorvane
