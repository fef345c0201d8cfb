#pragma once

#include "core/MaskedSecret.h"
#include "core/Result.h"

#include <QString>
#include <QStringList>

// Where a tunnel logs in and what it carries each connection to. The password
// travels beside it, masked, to the one place that needs it clear.
struct TunnelRequest {
    QString server; // the SSH server
    quint16 sshPort = 22;
    QString loginName;
    QString targetHost; // as seen from the SSH server
    quint16 targetPort = 0;
    quint16 localPort = 0; // on 127.0.0.1
};

// A local port forwarder: listens on a port of this machine and carries every
// accepted connection, through a login on an SSH server, to a target host and
// port as seen from that server. The operations and their order are those the
// tunnel manager drives.
class Tunnel {
public:
    virtual ~Tunnel() = default;

    virtual QString LastFailureText() = 0;
    // Writes the last failure as a small XML file; a relative name lands in
    // the tunnel's data folder.
    virtual Done WriteLastError(const QString &fileName) = 0;
    virtual bool IsListening() = 0;
    // The local port it listens on; 0 when it does not listen.
    virtual quint16 ListeningPort() = 0;
    virtual Done Shutdown(int waitLimitMs) = 0;
    virtual Done StopListening() = 0;
    // Listens on the request's local port and answers with it; the login and
    // the connections follow on the tunnel's own time.
    virtual Result<quint16> StartListening(
        const TunnelRequest &request, const MaskedSecret &password)
        = 0;

    // True when the last login was refused because the server's key changed.
    virtual bool HostKeyChanged() const = 0;

    // True when the server refused the login password since the last start.
    virtual bool PasswordRefused() const { return false; }

    // Whether the tunnel is logged in on the SSH server now; false from the
    // moment its session was lost or a login failed until a login succeeds.
    virtual bool SessionUp() const { return true; }
    // Whether the last session ended after the server had left our data
    // unanswered for long (the line gone), rather than closed or reset.
    virtual bool LineWentSilent() const { return false; }
    // The number of the SSH session the tunnel is logged in with, counted from
    // its start; 0 while none is up. Another number than before: the session
    // in between was lost.
    virtual quint64 SessionNumber() const { return SessionUp() ? 1 : 0; }
    // How long ago the server last acknowledged our data, as the kernel saw it
    // (checked every few seconds while a session is up; the last check stays
    // after a loss). An idle session sends a keepalive, so a line that works
    // shows a figure of seconds.
    virtual qint64 LineAnsweredMsAgo() const { return 0; }
    // How many more local connections the tunnel carries to its target; -1
    // for any number, as after each start. One beyond is closed at once.
    // Each connection of a remote desktop client carries a login: this is
    // how the logins sent are bounded, whatever the client tries by itself.
    virtual void AllowConnections(int count) { Q_UNUSED(count); }
    // The connections carried since the tunnel was made.
    virtual quint64 ConnectionsCarried() const { return 0; }

    // What the tunnel noticed since the last call and debug mode shows (a
    // connection it turned away, for one); the list empties.
    virtual QStringList TakeNotices() { return {}; }
};
