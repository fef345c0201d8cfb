/*
 * Carries the takeover's requests to the workstation window, the wake-up dialog and the login
 * window, and hands back what was chosen there. Windows are reached through the stored functions
 * at the moment of use, so no reference to one is kept between calls. The certificate question is
 * the one dialog built here, and the client's size is worked out from the workstation window's
 * screen.
 */
#include "app/QtTakeoverView.h"

#include "takeover/frmConnectRDP.h"
#include "takeover/frmRDPLogin.h"
#include "ui/QtWindowLook.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

QtTakeoverView::QtTakeoverView(std::function<frmConnectRDP &()> workstations,
    std::function<QWidget &()> wakeUpDialog, std::function<frmRDPLogin &()> login)
    : m_workstations(std::move(workstations))
    , m_wakeUp(std::move(wakeUpDialog))
    , m_login(std::move(login))
{
}

QString QtTakeoverView::selectedLine()
{
    return m_workstations().cboPCSelect()->currentText();
}

void QtTakeoverView::showBusy(const QString &text)
{
    m_workstations().showBusy(text);
}

void QtTakeoverView::hideBusy()
{
    m_workstations().hideBusy();
}

void QtTakeoverView::focusTakeOver()
{
    m_workstations().focusTakeOver();
}

void QtTakeoverView::placeWakeUpDialog()
{
    m_wakeUp().move(frameCorner(m_workstations()) + besideOffset());
}

std::optional<WorkstationLogin> QtTakeoverView::askWorkstationLogin(const LoginQuestion &question)
{
    frmRDPLogin &login = m_login();
    // Placed before ask(), since its return value is already the answer.
    login.move(frameCorner(m_workstations()) + besideOffset());
    return login.ask(question);
}

bool QtTakeoverView::loginToBeAsked()
{
    // The modifiers of the click or key that pressed "Overnemen", which is being handled now.
    return QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier);
}

bool QtTakeoverView::askTrustNewCertificate(const QString &text)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Afstandsbediening"), text,
        QMessageBox::NoButton, &m_workstations());
    box.setObjectName(QStringLiteral("dlgCertificateChanged"));
    QPushButton *trust
        = box.addButton(QStringLiteral("Nieuw certificaat vertrouwen"), QMessageBox::AcceptRole);
    // The box owns both buttons, so these pointers hold until the function returns.
    QPushButton *stop = box.addButton(QStringLiteral("Stoppen"), QMessageBox::RejectRole);
    trust->setObjectName(QStringLiteral("cmdTrust"));
    stop->setObjectName(QStringLiteral("cmdStop"));
    // Only a deliberate choice replaces a pin: Enter and Esc both stop.
    box.setDefaultButton(stop);
    box.setEscapeButton(stop);
    box.exec();
    // Esc counts as a click on the escape button, so it gives false too.
    return box.clickedButton() == trust;
}

void QtTakeoverView::showLineNotice(const QString &text)
{
    m_workstations().showLineNotice(text);
}

ClientScreen QtTakeoverView::clientScreen()
{
    // The client opens where the workstation window is.
    QWidget &window = m_workstations();
    const QScreen *screen = window.screen();
    if (!screen)
        return {};
    const double ratio = screen->devicePixelRatio();
    // Its frame takes about as much as ours.
    const QSize room = screen->availableGeometry().size()
        - (window.frameGeometry().size() - window.geometry().size());
    // Qt's sizes are device-independent, so the ratio turns them into physical pixels: 1920x1040
    // available less a 2x30 frame is 1918x1010, which at 1.5 becomes 2877x1515. The casts drop any
    // fraction.
    return { ratio, static_cast<int>(room.width() * ratio),
        static_cast<int>(room.height() * ratio) };
}
