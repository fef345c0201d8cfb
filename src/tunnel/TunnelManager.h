#pragma once

#include <QString>
#include <functional>
#include <memory>

struct AppState;
struct Session;
class Diagnostics;
class FetchStateHistory;
class PageFetcher;
class PortMonitor;
class Tunnel;
class UserMessages;
class Waiter;

// Owns the web tunnel and the RDP tunnel of a connection, starts and stops
// them, and judges whether they work (the web tunnel against the server's
// test page), telling the user when they do not.
class TunnelManager {
public:
    using TunnelFactory = std::function<std::unique_ptr<Tunnel>()>;

    // The tunnels log in with the session's server, port and password.
    TunnelManager(const AppState &state, const Session &session, PortMonitor &ports,
        PageFetcher &inet1, FetchStateHistory &history, Waiter &waiter, Diagnostics &diagnostics,
        UserMessages &messages, TunnelFactory factory);
    ~TunnelManager();

    // Created on first use.
    Tunnel &WebTunnel();
    Tunnel &RDPTunnel();

    // The checks ask the tunnel on which port it listens.
    void StartPHPTunnel(quint16 localPort);
    void StartRDPTunnel(quint16 localPort, const QString &workstationIp);
    void OpenTunnel(
        Tunnel &tunnel, const QString &targetHost, quint16 targetPort, quint16 localPort);
    // Where the RDP tunnel listens, for the client; 0 when it does not.
    quint16 RDPPort();
    void CloseTunnel(Tunnel &tunnel);
    // Closes the tunnels that were made; quitting makes none just to close it.
    void CloseExistingTunnels();

    // Empty when the tunnel may be used; otherwise the user has been told.
    QString CheckTunnel(const QString &kind);
    QString CheckPHPTunnel();
    QString CheckRDPTunnel();

    static QString TunnelFailureText();
    static QString closingAdvice();
    static QString missingFilesText();
    static QString offDefaultText();
    static QString blockedText();
    // The whole text when the server refused the password; stored: it came from the location.
    static QString passwordRefusedText(bool stored);

private:
    void showNotices(Tunnel &tunnel);
    QString webFailureText(const Tunnel &tunnel) const;

    const AppState &m_state;
    const Session &m_session;
    PortMonitor &m_ports;
    PageFetcher &m_inet1;
    FetchStateHistory &m_history;
    Waiter &m_waiter;
    Diagnostics &m_diagnostics;
    UserMessages &m_messages;
    TunnelFactory m_factory;
    std::unique_ptr<Tunnel> m_webTunnel;
    std::unique_ptr<Tunnel> m_rdpTunnel;
};
