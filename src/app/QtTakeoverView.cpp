#include "app/QtTakeoverView.h"

#include "takeover/frmConnectRDP.h"
#include "takeover/frmRDPLogin.h"
#include "ui/QtWindowLook.h"

#include <QComboBox>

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
    m_wakeUp().move(m_workstations().pos() + besideOffset());
}

std::optional<WorkstationLogin> QtTakeoverView::askWorkstationLogin(const QString &lastUser)
{
    frmRDPLogin &login = m_login();
    login.move(m_workstations().pos() + besideOffset());
    return login.ask(lastUser);
}
