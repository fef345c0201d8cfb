#pragma once

#include "takeover/TakeoverView.h"

#include <functional>

class QWidget;
class frmConnectRDP;
class frmRDPLogin;

// The takeover's view of the workstation window and its dialogs.
class QtTakeoverView final : public TakeoverView {
public:
    // The windows are asked for when needed, so they are made on first use.
    QtTakeoverView(std::function<frmConnectRDP &()> workstations,
        std::function<QWidget &()> wakeUpDialog, std::function<frmRDPLogin &()> login);

    QString selectedLine() override;
    void showBusy(const QString &text) override;
    void hideBusy() override;
    void focusTakeOver() override;
    void placeWakeUpDialog() override;
    std::optional<WorkstationLogin> askWorkstationLogin(const LoginQuestion &question) override;
    bool loginToBeAsked() override;
    bool askTrustNewCertificate(const QString &text) override;
    void showLineNotice(const QString &text) override;
    ClientScreen clientScreen() override;

private:
    std::function<frmConnectRDP &()> m_workstations;
    std::function<QWidget &()> m_wakeUp;
    std::function<frmRDPLogin &()> m_login;
};
