#pragma once

#include <QDialog>
#include <optional>

class QLineEdit;

// "Wachtwoord opgeven": asks for the location password. Only hidden between
// uses, so it opens with the last typed text (masked).
class frmPassword : public QDialog {
    Q_OBJECT

public:
    explicit frmPassword(QWidget *parent = nullptr);

    // Modal; the text on "Ok" (possibly empty), nothing on "Annuleren".
    std::optional<QString> ask();

    QString wachtwoord() const { return m_wachtwoord; }

protected:
    bool event(QEvent *event) override;

private:
    QLineEdit *m_txtWachtwoord = nullptr;
    QString m_wachtwoord;
};
