#pragma once

#include <QFont>
#include <QLineEdit>

#include <optional>

#include <functional>

namespace quorvane {

// A field of a fixed number of hexadecimal positions, edited in place: typing overwrites,
// Backspace and Delete blank without shifting, a blank shows and reads as 0. What it shows
// is always exactly what is read from it.
class THexEdit : public QLineEdit
{
    Q_OBJECT
public:
    // Runs before the field handles a typed character; setting it to 0 discards it.
    using TKeyPressEvent = std::function<void(QObject *Sender, char &Key)>;

    THexEdit(int positions, QWidget *parent = nullptr);

    int Positions() const { return FPositions; }
    // Right-aligned: a short text is filled with 0 in front, a long one keeps its last
    // positions; anything but a hex digit shows as 0.
    void SetText(const QString &text);
    // Always every position: digits, upper-case letters and 0 for each blank.
    QString EditText() const { return FDigits; }
    // Enters text from the cursor, one position per character; anything but a hex digit
    // becomes a blank at its own position.
    void PasteText(const QString &text);

    // A secret field shows a bullet per position until revealed; showing a text by code
    // hides it again. While hidden the digits are not the line edit's text at all, so
    // nothing that reads or watches the widget (accessibility included) can get them.
    // Revealed, its font shrinks as needed for every position to be seen at once.
    void SetSecret(bool secret);
    bool Revealed() const { return FRevealed; }
    // Shows bullets instead of its digits.
    bool Masked() const { return FSecret && !FRevealed; }
    void SetRevealed(bool revealed);

    // Where the position at the cursor is drawn; empty past the last position.
    QRect CursorCell() const;

    TKeyPressEvent OnKeyPress;

signals:
    // The digits changed, by the user or by code; also while masked, when the line edit's
    // own text does not.
    void DigitsChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void BlankPositions(int from, int count);
    void TypeCharacter(QChar character);
    void BlankBackward();
    void BlankForward();
    void PutText(const QString &text, int cursor);
    static bool IsNavigationKey(const QKeyEvent *event);
    void UpdateRevealAction();
    void FitFont();
    QFont FittingFont() const;
    void OpenMenuFromKeyboard();

    int FPositions;
    QString FDigits;
    std::optional<QFont> FDesignFont;
    bool FFitting = false;
    bool FSecret = false;
    bool FRevealed = false;
    QAction *FRevealAction = nullptr;
};

} // namespace quorvane
