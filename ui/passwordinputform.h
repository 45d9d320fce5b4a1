#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// Asks for the password of a protected file.
class TPasswordInputForm : public QDialog {
    Q_OBJECT

public:
    explicit TPasswordInputForm(QWidget* parent = nullptr);
    ~TPasswordInputForm() override;

    QLabel* sLabel1 = nullptr;
    QLineEdit* sEdit1 = nullptr;
    QPushButton* sButton1 = nullptr; // "OK"
    QPushButton* sButton2 = nullptr; // "Cancel"

    // The file asked for; the window takes the size its text needs at once, so it can be placed.
    void SetPdfName(const QString& name);
    bool IsConfirmed() const { return Confirmed; }
    // The typed password, which the box then forgets.
    QString TakePassword();

public slots:
    void FormShow();
    void sButton1Click();
    void sButton2Click();

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    QString PdfName;
    bool Confirmed = false;
};

extern TPasswordInputForm* PasswordInputForm;
