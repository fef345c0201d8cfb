#pragma once

#include "core/AppState.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

class Diagnostics;
class EventLoopWaiter;
class InstanceLock;
class MessageBoxes;
class PortMonitor;
class QtMessageBoxes;
class Startup;
class TcpTableSource;
class UserMessages;
class ConnectFlow;
class LazyPageFetcher;
class NetworkModule;
class FetchStateHistory;
class QtConnectView;
class TunnelManager;
class frmConnectPCList;
class frmConnectRDP;
class frmPassword;
class frmSockets;
class frmOptions;
class ProfileEditor;
class QtLocationBox;
class SystemRandomSource;
class Tunnel;
class ProgramStarter;
class TimerFactory;
class QtTakeoverView;
class TakeoverFlow;
class WakeUp;
class dlgWakeUp;
class frmAdvanced;
class frmRDPLogin;
class QUrl;
class RdpCertificateProbe;
class LoginKeyring;

// What a test may put in place of the real thing; empty members mean "the real one".
struct ProgramSeams {
    MessageBoxes *boxes = nullptr;
    TcpTableSource *tcpTable = nullptr;
    QString instanceLockPath;
    QStringList dataFolderCandidates;
    // Makes the tunnels; the program's own are SSH tunnels in this process.
    std::function<std::unique_ptr<Tunnel>(const AppState &)> makeTunnel;
    // Where the network module lies; the program's own folder when empty.
    QString networkModuleDir;
    // Ends the process; the program's own ends it at once.
    std::function<void(int)> exitProgram;
    // Starts the remote desktop client and a downloaded update; the program's
    // own starts real programs.
    ProgramStarter *starter = nullptr;
    // Where the RDP file lies; the program's own folder when empty.
    QString programDir;
    // Opens a web page in the user's browser and says whether that could be
    // done; the desktop's own (xdg-open) when empty.
    std::function<bool(const QUrl &)> openUrl;
    // Where a workstation login is remembered; the desktop's keyring when null.
    LoginKeyring *keyring = nullptr;
};

// The one application object: owns the program-wide state, the windows and
// the services, and wires the windows to the flows.
class Program : public QObject {
    Q_OBJECT

public:
    explicit Program(ProgramSeams seams = {});
    ~Program() override;

    // Why the help page did not open: no xdg-open, xdg-open found no browser
    // (its exit code 3), or the opening failed otherwise.
    enum class HelpFailure { NoOpener, NoBrowser, Failed };
    // Shown when no browser took the help page: the cause and the address, to open elsewhere.
    static QString helpNotOpenedText(const QUrl &page, HelpFailure why);

    // Runs the start-up; true when the main window is shown, false when the
    // program ends during start-up (exitProgram has then been called).
    bool start(const QStringList &arguments);

    AppState &state() { return m_state; }
    const Session &session() const { return m_session; }
    frmConnectPCList &mainWindow() { return *m_main; }
    frmSockets &socketsWindow();
    PortMonitor &ports() { return *m_ports; }
    UserMessages &messages() { return *m_messages; }
    TunnelManager &tunnels() { return *m_tunnels; }
    ConnectFlow &connectFlow() { return *m_connect; }
    frmConnectRDP &workstationWindow();
    frmPassword &passwordWindow();
    TakeoverFlow &takeoverFlow();
    WakeUp &wakeUp();
    dlgWakeUp &wakeUpWindow();
    frmAdvanced &advancedWindow();
    frmRDPLogin &loginWindow();
    frmOptions &optionsWindow();

    // "Help" on any window: the help page in the user's browser.
    void showHelp();
    // The box with helpNotOpenedText, when the page could not be opened.
    void helpNotOpened(const QUrl &page, HelpFailure why);

    // "Sluiten" on a window, Esc, or the main window's close box.
    void endProgram();
    // Ends the program without closing anything first.
    void exitNow();

private:
    // Start-up's update check; true when the program must end for an update.
    bool runUpdateCheck();
    ProgramStarter &programStarter();
    LoginKeyring &loginKeyring();

    AppState m_state;
    // The connection of the last "Verbinden"; only the connect flow writes it.
    Session m_session;
    ProgramSeams m_seams;
    std::unique_ptr<QtMessageBoxes> m_ownBoxes;
    MessageBoxes *m_boxes = nullptr;
    std::unique_ptr<TcpTableSource> m_ownTcpTable;
    std::unique_ptr<EventLoopWaiter> m_waiter;
    std::unique_ptr<Diagnostics> m_diagnostics;
    std::unique_ptr<InstanceLock> m_instanceLock;
    std::unique_ptr<PortMonitor> m_ports;
    std::unique_ptr<frmConnectPCList> m_main;
    std::unique_ptr<frmSockets> m_sockets;
    std::unique_ptr<UserMessages> m_messages;
    std::unique_ptr<frmConnectRDP> m_workstations;
    std::unique_ptr<frmPassword> m_password;
    std::unique_ptr<FetchStateHistory> m_history;
    std::unique_ptr<NetworkModule> m_network;
    std::unique_ptr<LazyPageFetcher> m_inet1;
    std::unique_ptr<LazyPageFetcher> m_inetDownload;
    std::unique_ptr<TunnelManager> m_tunnels;
    std::unique_ptr<QtConnectView> m_view;
    std::unique_ptr<ConnectFlow> m_connect;
    std::unique_ptr<TimerFactory> m_timers;
    std::unique_ptr<ProgramStarter> m_ownStarter;
    std::unique_ptr<dlgWakeUp> m_wakeUpWindow;
    std::unique_ptr<WakeUp> m_wakeUp;
    std::unique_ptr<frmRDPLogin> m_login;
    std::unique_ptr<frmAdvanced> m_advanced;
    std::unique_ptr<QtTakeoverView> m_takeoverView;
    std::unique_ptr<TakeoverFlow> m_takeover;
    std::unique_ptr<RdpCertificateProbe> m_certificates;
    std::unique_ptr<LoginKeyring> m_ownKeyring;
    std::unique_ptr<SystemRandomSource> m_random;
    std::unique_ptr<QtLocationBox> m_locationBox;
    std::unique_ptr<ProfileEditor> m_editor;
    std::unique_ptr<frmOptions> m_options;
};
