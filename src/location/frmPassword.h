#pragma once

#include "core/MaskedSecret.h"

#include <QDialog>
#include <optional>

class QLineEdit;

// "Wachtwoord opgeven": asks for the location password. Only hidden between
// uses, so it opens with the last typed text (masked).
class frmPassword : public QDialog {
    Q_OBJECT

public:
    explicit frmPassword(QWidget *parent = nullptr);

    // Modal; the text on "Ok" (possibly empty), masked, nothing on "Annuleren".
    std::optional<MaskedSecret> ask();

    const MaskedSecret &wachtwoord() const { return m_wachtwoord; }

protected:
    bool event(QEvent *event) override;

private:
    QLineEdit *m_txtWachtwoord = nullptr;
    MaskedSecret m_wachtwoord;
};
