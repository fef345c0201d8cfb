#pragma once

#include "takeover/TakeoverView.h"

#include <QDialog>
#include <optional>

class QCheckBox;
class QLineEdit;

// "Aanmelden op werkstation": the workstation's user name and password, asked
// just before the remote desktop starts. The password is not kept here; with
// "Wachtwoord onthouden" ticked, the takeover has the desktop's keyring keep it.
class frmRDPLogin final : public QDialog {
    Q_OBJECT

public:
    explicit frmRDPLogin(QWidget *parent = nullptr);

    // Modal; the login on "Ok", nothing on "Annuleren" or Esc.
    std::optional<WorkstationLogin> ask(const LoginQuestion &question);

private:
    QCheckBox *m_remember = nullptr;
    QLineEdit *m_user = nullptr;
    QLineEdit *m_password = nullptr;
};
