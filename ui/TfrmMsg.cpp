/*
 * Builds a fixed-size box with a centred, word-wrapped message and an OK button that ends the
 * dialog as accepted. The label starts empty, so its text must be set through the public pointer.
 */
#include "TfrmMsg.h"

#include "ButtonKeys.h"
#include "Fonts.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

namespace quorvane {

TfrmMsg::TfrmMsg(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmMsg"));
    setWindowTitle(QStringLiteral("frmMsg"));
    setFixedSize(362, 142);
    setFont(TahomaFont(16));

    lblMsg = new QLabel(this);
    lblMsg->setObjectName(QStringLiteral("lblMsg"));
    // No layout manages the children: the label ends at y = 16 + 65 = 81, above the button at 104,
    // so resizing one means checking the other.
    lblMsg->setGeometry(27, 16, 302, 65);
    lblMsg->setAlignment(Qt::AlignCenter);
    lblMsg->setWordWrap(true);
    // Keeps text that looks like HTML from being rendered as markup.
    lblMsg->setTextFormat(Qt::PlainText);
    lblMsg->setFont(TahomaFont(19));
    QPalette navy = lblMsg->palette();
    navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
    lblMsg->setPalette(navy);

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(128, 104, 75, 25);
    // QDialog's own Enter handling clicks a default button; with both flags off it finds none
    // here.
    Button1->setAutoDefault(false);
    Button1->setDefault(false);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    PressOnEnter(Button1);
}

// OK is not the cancel button: Escape does not close the window, OK or its close box do.
void TfrmMsg::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // This accepts the key event, not the dialog; passed on, the key would make QDialog call
        // reject().
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace quorvane
