#pragma once

#include "Profile.h"

#include <QGroupBox>
#include <QJsonObject>
#include <QPointer>
#include <QSettings>
#include <QThread>

#include <cstdint>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPrinter;
class QPushButton;

namespace quorvane::station {

// The station's settings (the label printer, the sockets' names and use, the lock): kept with
// the user's, not asked every shift.
QSettings StationSettings();

// A push button the tests and the window find by its object name.
QPushButton *MakeButton(QWidget *parent, const char *name, const QString &text);

// Makes a missing labels folder (its parent must take it) and checks that it takes files:
// empty, or why not, in words for the set-up.
QString PrepareLabelsFolder(const QString &folder);

// What the command line fills in: a line's launcher starts the window ready, only Start
// left to press.
struct TStationArguments {
    QString Profile;
    QString Journal;
    QString Station;
    QString NodeId; // hex, as typed
    QStringList Ports;
    QString Labels;
    bool RewriteElsewhere = false;
};

// The set-up of a shift, in one form: the profile (from a file or read off a module), the
// journal, the station, the operator, the first NODE ID, the labels and the lock. Its fields
// are the window's to read, as a form's components are.
class TSetupForm : public QGroupBox
{
    Q_OBJECT
public:
    explicit TSetupForm(const TStationArguments &arguments, QWidget *parent = nullptr);
    ~TSetupForm() override;

    const std::optional<line::TProfile> &Profile() const { return FProfile; }
    // Its file's name, or the port it was read on.
    const QString &ProfileName() const { return FProfileName; }
    // `confirm`: the operator chose it, and hears what it holds.
    bool LoadProfile(const QString &path, bool confirm);
    bool Reading() const { return FReading != nullptr; }
    // The printer labels go to, as chosen and kept in the settings.
    QPrinter &LabelPrinter();
    void SetPrinting(bool printing);
    // Shown under the fields and given to `field` (which takes the focus) as its description,
    // until mended; nothing: every problem mended.
    void ShowSetupProblem(QWidget *field, const QString &problem);
    QString SetupProblem() const;
    // The ports whose module may be read, refilled only when they changed.
    void ListPortsToReadFrom(const QStringList &ports);
    // What decides what is written and where it is kept, for the journal and the lock.
    QJsonObject InUse() const;
    void Restore(const QJsonObject &setup);

    QLineEdit *edtProfile;
    QLabel *lblProfile;
    QComboBox *cbReadPort;
    QPushButton *btnReadProfile;
    QLineEdit *edtJournal;
    QLineEdit *edtStation;
    QLineEdit *edtOperator;
    QLineEdit *edtNodeId;
    QLineEdit *edtLabels;
    QCheckBox *chkRewrite;
    QCheckBox *chkPrint;
    QLabel *lblPrinter;
    QCheckBox *chkLock;
    QLabel *lblSetupProblem;

signals:
    // For the screen reader, once.
    void Said(const QString &news);

private:
    void OpenProfileClick();
    void ChooseJournalClick();
    void ChooseLabelsClick();
    void ChoosePrinterClick();
    void ChooseLockPasswordClick();
    // The profile as the module on the chosen port has it: a module set up by hand becomes
    // the line's pattern.
    void ReadProfileClick();
    void TakeReadProfile(const QString &port, const std::optional<line::TProfile> &profile,
                         const QString &what);
    void ShowProfile(const line::TProfile &profile);
    void ShowPrinter();

    std::optional<line::TProfile> FProfile;
    QString FProfileName;
    std::unique_ptr<QThread> FReading;  // a profile read from a module, beside the window
    std::unique_ptr<QPrinter> FPrinter; // made when first needed: it asks the print system
    QPointer<QWidget> FProblemField;    // where the set-up's problem is shown
    bool FMovingToProblem = false;
};

} // namespace quorvane::station
