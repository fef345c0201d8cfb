#include "tunnel/SshTunnel.h"

#include "tunnel/SshTunnelStatus.h"
#include "tunnel/SshTunnelWorker.h"

#include <QDateTime>
#include <QDir>
#include <QSaveFile>
#include <QXmlStreamWriter>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace {

// StopListening waits this long for the I/O thread to close everything.
constexpr int kStopWaitMs = 3000;

std::string toUtf8(const QString &text)
{
    return text.toStdString();
}

Problem stillRunning()
{
    return { ProblemKind::Failed, QStringLiteral("De tunnel is nog niet gestopt.") };
}

// Remembers why, and says it.
Problem failed(SshTunnelStatus &status, const QString &why)
{
    status.setFailure(why);
    return { ProblemKind::Failed, why };
}

} // namespace

SshTunnel::SshTunnel(const QString &dataDir, SshTunnelTimings timings, SshTunnelServices services)
    : m_dataDir(dataDir)
    , m_timings(timings)
    , m_services(std::move(services))
    , m_status(std::make_shared<SshTunnelStatus>())
{
}

SshTunnel::~SshTunnel()
{
    endWorker(kStopWaitMs);
}

QString SshTunnel::knownHostsPath() const
{
    return QDir(m_dataDir).filePath(QStringLiteral("known_hosts"));
}

QString SshTunnel::LastFailureText()
{
    return m_status->lastFailure();
}

Done SshTunnel::WriteLastError(const QString &fileName)
{
    const QString path = QDir(m_dataDir).filePath(fileName);
    QSaveFile file(path);
    const Problem unwritten { ProblemKind::Failed,
        QStringLiteral("Kan %1 niet schrijven.").arg(QDir::toNativeSeparators(path)) };
    if (!file.open(QIODevice::WriteOnly))
        return unwritten;
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("LaatsteFoutmelding"));
    xml.writeTextElement(
        QStringLiteral("Tijd"), QDateTime::currentDateTime().toString(Qt::ISODate));
    xml.writeTextElement(QStringLiteral("Server"),
        m_request.server + QLatin1Char(':') + QString::number(m_request.sshPort));
    xml.writeTextElement(QStringLiteral("Doel"),
        m_request.targetHost + QLatin1Char(':') + QString::number(m_request.targetPort));
    xml.writeTextElement(QStringLiteral("Melding"), m_status->lastFailure());
    xml.writeEndElement();
    xml.writeEndDocument();
    if (xml.hasError() || !file.commit())
        return unwritten;
    return {};
}

bool SshTunnel::IsListening()
{
    return m_worker && m_worker->listening();
}

quint16 SshTunnel::ListeningPort()
{
    return IsListening() ? m_listeningPort : 0;
}

Done SshTunnel::StopListening()
{
    if (!m_worker)
        return {};
    m_worker->requestStop();
    if (!m_worker->waitStopped(kStopWaitMs))
        return stillRunning();
    return {};
}

Done SshTunnel::Shutdown(int waitLimitMs)
{
    if (!m_worker)
        return {};
    m_worker->requestStop();
    if (!m_worker->waitFinished(waitLimitMs))
        return stillRunning();
    endWorker(waitLimitMs);
    return {};
}

// The I/O thread never blocks, so it ends within a turn of its loop; should
// it not, it is let go rather than waited for, and ends on its own.
void SshTunnel::endWorker(int limitMs)
{
    if (m_worker) {
        m_worker->requestStop();
        if (m_thread.joinable()) {
            if (m_worker->waitFinished(limitMs))
                m_thread.join();
            else
                m_thread.detach();
        }
    }
    m_worker.reset();
}

QStringList SshTunnel::TakeNotices()
{
    return m_status->takeNotices();
}

Result<quint16> SshTunnel::StartListening(
    const TunnelRequest &request, const MaskedSecret &password)
{
    if (IsListening())
        return Problem { ProblemKind::Failed,
            QStringLiteral("De tunnel luistert al op poort %1.").arg(m_listeningPort) };
    // An earlier run that was told to stop; its thread ends on its own.
    endWorker(kStopWaitMs);
    m_status->clear();
    m_request = request;

    const quint16 localPort = request.localPort;
    if (localPort == 0)
        return failed(*m_status, QStringLiteral("Ongeldige lokale poort %1.").arg(localPort));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failed(*m_status,
            QStringLiteral("Kan geen socket maken: %1")
                .arg(QString::fromLocal8Bit(std::strerror(errno))));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(localPort);
    // Loopback only: nobody else on the user's network may use the tunnel.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::listen(fd, SOMAXCONN) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return failed(*m_status,
            QStringLiteral("Kan niet luisteren op 127.0.0.1:%1: %2").arg(localPort).arg(reason));
    }

    SshTunnelSettings settings;
    settings.server = toUtf8(request.server.trimmed());
    settings.serverPort = request.sshPort;
    settings.user = toUtf8(request.loginName);
    settings.password = password;
    settings.targetHost = toUtf8(request.targetHost.trimmed());
    settings.targetPort = request.targetPort;
    settings.knownHostsPath = toUtf8(knownHostsPath());
    settings.timings = m_timings;
    settings.services = m_services;

    auto worker = std::make_shared<SshTunnelWorker>(std::move(settings), fd, m_status);
    try {
        // The thread shares the worker, so a thread let go keeps what it uses.
        std::function<void()> body = [worker] { worker->run(); };
        m_thread = m_services.startThread ? m_services.startThread(std::move(body))
                                          : std::thread(std::move(body));
    } catch (const std::system_error &e) {
        // The worker closes the listener as it goes.
        return failed(*m_status,
            QStringLiteral("Kan de tunnel niet starten: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    m_worker = std::move(worker);
    m_listeningPort = localPort;
    return localPort;
}

bool SshTunnel::HostKeyChanged() const
{
    return m_status->hostKeyChanged();
}

bool SshTunnel::PasswordRefused() const
{
    return m_status->passwordRefused();
}

bool SshTunnel::SessionUp() const
{
    return m_status->sessionUp();
}

bool SshTunnel::LineWentSilent() const
{
    return m_status->lineWentSilent();
}

quint64 SshTunnel::SessionNumber() const
{
    return m_status->sessionNumber();
}

qint64 SshTunnel::LineAnsweredMsAgo() const
{
    return m_status->lineAnsweredMsAgo();
}

void SshTunnel::AllowConnections(int count)
{
    m_status->allowConnections(count);
}

quint64 SshTunnel::ConnectionsCarried() const
{
    return m_status->connectionsCarried();
}
