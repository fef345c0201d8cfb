#pragma once

#include "location/ConnectView.h"

#include <QObject>
#include <functional>

class Waiter;
class frmConnectPCList;
class frmConnectRDP;
class frmPassword;

// The connect flow's view of the three windows it works with.
class QtConnectView final : public QObject, public ConnectView {
    Q_OBJECT

public:
    // The two other windows are asked for when needed, so they are made on first use.
    QtConnectView(frmConnectPCList &main, std::function<frmConnectRDP &()> workstations,
        std::function<frmPassword &()> password, Waiter &waiter);

    QString locationText() override;
    QStringList locationEntries() override;
    void setButtonsEnabled(bool enabled) override;
    void showBusyFrame() override;
    void hideBusyFrame() override;
    std::optional<MaskedSecret> askPassword() override;
    void hidePasswordWindow() override;
    void startProgress() override;
    void stopProgress() override;
    void showGreenBanner(bool green) override;
    void showWorkstations(const QStringList &lines, const QString &preselect) override;

    int progressStep() const { return m_step; }

private:
    void progressTick();

    frmConnectPCList &m_main;
    std::function<frmConnectRDP &()> m_workstations;
    std::function<frmPassword &()> m_password;
    Waiter &m_waiter;
    int m_step = 0;
};
