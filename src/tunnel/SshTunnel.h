#pragma once

#include "tunnel/SshTunnelSettings.h"
#include "tunnel/Tunnel.h"

#include <memory>
#include <thread>

class SshTunnelStatus;
class SshTunnelWorker;

// The tunnel on libssh. StartListening binds 127.0.0.1:<port> at once and
// hands the listener to a new I/O thread, which logs in and forwards every
// accepted connection over its own direct-tcpip channel. The server's key is
// checked against "<data folder>/known_hosts": recorded on first use, refused
// when it changed. When the session drops, the listener stays and the next
// accepted connection logs in again; after a refused password it stops trying
// until it is started again. Only connections from programs of this user's
// own account are carried. No call waits for a name lookup or a login.
//
//     SshTunnel tunnel(dataDir);
//     tunnel.StartListening({ server, 22, "rdpuser", "localhost", 80, 8080 }, password);
class SshTunnel final : public Tunnel {
public:
    explicit SshTunnel(
        const QString &dataDir, SshTunnelTimings timings = {}, SshTunnelServices services = {});
    ~SshTunnel() override;

    SshTunnel(const SshTunnel &) = delete;
    SshTunnel &operator=(const SshTunnel &) = delete;

    QString LastFailureText() override;
    Done WriteLastError(const QString &fileName) override;
    bool IsListening() override;
    Done Shutdown(int waitLimitMs) override;
    Done StopListening() override;
    Result<quint16> StartListening(
        const TunnelRequest &request, const MaskedSecret &password) override;
    quint16 ListeningPort() override;

    bool HostKeyChanged() const override;
    bool PasswordRefused() const override;
    bool SessionUp() const override;
    bool LineWentSilent() const override;
    quint64 SessionNumber() const override;
    qint64 LineAnsweredMsAgo() const override;
    void AllowConnections(int count) override;
    quint64 ConnectionsCarried() const override;
    QStringList TakeNotices() override;

    QString knownHostsPath() const;

private:
    void endWorker(int limitMs);

    QString m_dataDir;
    SshTunnelTimings m_timings;
    // The last start's, for the error file.
    TunnelRequest m_request;
    quint16 m_listeningPort = 0;

    SshTunnelServices m_services;
    // Shared with the I/O thread, which may outlive this object by a moment
    // when it is let go instead of waited for.
    std::shared_ptr<SshTunnelStatus> m_status;
    std::shared_ptr<SshTunnelWorker> m_worker;
    std::thread m_thread;
};
