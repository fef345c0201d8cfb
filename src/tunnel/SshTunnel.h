#pragma once

#include "tunnel/Tunnel.h"

#include <memory>
#include <thread>

class SshTunnelStatus;
class SshTunnelWorker;

// Waits and intervals of the I/O thread; tests shorten them.
struct SshTunnelTimings {
    int loginTimeoutMs = 20000; // connect, key check and login together
    int keepaliveIntervalMs = 30000; // an idle session sends a keepalive this often
};

// The tunnel on libssh. StartListening binds 127.0.0.1:<port> at once and
// hands the listener to a new I/O thread, which logs in and forwards every
// accepted connection over its own direct-tcpip channel. The server's key is
// checked against "<data folder>/known_hosts": recorded on first use, refused
// when it changed. When the session drops, the listener stays and the next
// accepted connection logs in again.
//
//     SshTunnel tunnel(dataDir);
//     tunnel.TargetPort(80); tunnel.TargetHost("localhost");
//     tunnel.SshServer(server); tunnel.SshServerPort(22);
//     tunnel.LoginName("rdpuser"); tunnel.LoginPassword(password);
//     tunnel.StartListening(8080);
class SshTunnel final : public Tunnel {
public:
    explicit SshTunnel(const QString &dataDir, SshTunnelTimings timings = {});
    ~SshTunnel() override;

    SshTunnel(const SshTunnel &) = delete;
    SshTunnel &operator=(const SshTunnel &) = delete;

    QString LastFailureText() override;
    int WriteLastError(const QString &fileName) override;
    void LoginName(const QString &name) override;
    void LoginPassword(const QString &password) override;
    void TargetHost(const QString &host) override;
    void SshServer(const QString &server) override;
    void SshServerPort(int port) override;
    void TargetPort(int port) override;
    int IsListening() override;
    int Shutdown(int waitLimitMs) override;
    int StopListening() override;
    int StartListening(int localPort) override;

    bool HostKeyChanged() const override;

    QString knownHostsPath() const;

private:
    void endWorker();

    QString m_dataDir;
    SshTunnelTimings m_timings;
    QString m_loginName;
    QString m_password;
    QString m_targetHost;
    QString m_sshServer;
    int m_sshServerPort = 22;
    int m_targetPort = 0;

    std::unique_ptr<SshTunnelStatus> m_status;
    std::unique_ptr<SshTunnelWorker> m_worker;
    std::thread m_thread;
};
