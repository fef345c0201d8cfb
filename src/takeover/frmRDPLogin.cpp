#include "takeover/frmRDPLogin.h"

#include "ui/QtScreenFit.h"
#include "ui/QtWindowIcon.h"
#include "ui/QtWindowLook.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

frmRDPLogin::frmRDPLogin(QWidget *parent)
    : QDialog(parent,
        Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
            | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmRDPLogin"));
    SetWindowIcon(this);
    setWindowTitle(QStringLiteral("Aanmelden op werkstation"));
    setFont(windowFont());
    makeWhite(this);
    setFixedSize(px(4545), px(1800));
    KeepOnScreen(this, true);

    auto *userLabel = new QLabel(QStringLiteral("&Gebruikersnaam"), this);
    userLabel->setObjectName(QStringLiteral("lblGebruiker"));
    userLabel->setGeometry(px(120), px(120), px(4335), px(255));
    m_user = new QLineEdit(this);
    m_user->setObjectName(QStringLiteral("txtGebruiker"));
    m_user->setAccessibleName(QStringLiteral("Gebruikersnaam"));
    m_user->setFont(boxFont());
    m_user->setGeometry(px(120), px(375), px(4335), px(285));
    userLabel->setBuddy(m_user);

    auto *passwordLabel = new QLabel(QStringLiteral("&Wachtwoord"), this);
    passwordLabel->setObjectName(QStringLiteral("lblWachtwoord"));
    passwordLabel->setGeometry(px(120), px(720), px(4335), px(255));
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("txtWachtwoord"));
    m_password->setAccessibleName(QStringLiteral("Wachtwoord"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setFont(boxFont());
    m_password->setGeometry(px(120), px(975), px(4335), px(285));
    passwordLabel->setBuddy(m_password);

    auto *cmdAnnuleren
        = makeButton(this, "cmdAnnuleren", QStringLiteral("Annuleren"), 1800, 1380, 1215, 330);
    auto *cmdOk = makeButton(this, "cmdOk", QStringLiteral("Ok"), 3240, 1380, 1215, 330);
    cmdOk->setDefault(true);
    setTabOrder(m_user, m_password);
    setTabOrder(m_password, cmdOk);
    setTabOrder(cmdOk, cmdAnnuleren);

    connect(cmdOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(cmdAnnuleren, &QPushButton::clicked, this, &QDialog::reject);
}

std::optional<WorkstationLogin> frmRDPLogin::ask(const QString &lastUser)
{
    m_user->setText(lastUser);
    m_password->clear();
    // The name is usually known already: start where the typing is.
    if (lastUser.isEmpty())
        m_user->setFocus();
    else
        m_password->setFocus();
    const bool ok = exec() == QDialog::Accepted;
    std::optional<WorkstationLogin> login;
    if (ok)
        login = WorkstationLogin { m_user->text().trimmed(), m_password->text() };
    m_password->clear();
    return login;
}
