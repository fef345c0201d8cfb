#pragma once

#include "takeover/TakeoverView.h"

#include <QDialog>
#include <optional>

class QLineEdit;

// "Aanmelden op werkstation": the workstation's user name and password, asked
// just before the remote desktop starts. The password is not kept.
class frmRDPLogin final : public QDialog {
    Q_OBJECT

public:
    explicit frmRDPLogin(QWidget *parent = nullptr);

    // Modal; the login on "Ok", nothing on "Annuleren" or Esc.
    std::optional<WorkstationLogin> ask(const QString &lastUser);

private:
    QLineEdit *m_user = nullptr;
    QLineEdit *m_password = nullptr;
};
