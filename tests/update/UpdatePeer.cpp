/*
 * Gives tests an https server to talk to: one already running, named by environment variables, or
 * one launched through a shell script. The first call of get() builds the single instance, and its
 * constructor settles which case applies. Replies and files reach the server through the directory
 * m_dir, which both sides share.
 */
#include "update/UpdatePeer.h"

#include "common/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

UpdatePeer &UpdatePeer::get()
{
    static UpdatePeer peer;
    return peer;
}

UpdatePeer::UpdatePeer()
{
    m_dir = qEnvironmentVariable("KOVRA_TEST_UPDATE_DIR");
    if (!m_dir.isEmpty()) {
        m_port = qEnvironmentVariableIntValue("KOVRA_TEST_UPDATE_PORT");
        return;
    }
    QTemporaryDir dir;
    // The directory has to outlive this local object, because the server goes on using it.
    dir.setAutoRemove(false);
    m_dir = dir.path();
    QProcess start;
    start.start(
        QStringLiteral(KOVRA_FIXTURES_DIR "/update_peer.sh"), { QStringLiteral("start"), m_dir });
    // Rebuilding the trusted authorities takes a while on a busy machine.
    if (!start.waitForFinished(180000) || start.exitCode() != 0) {
        m_error = QString::fromLocal8Bit(start.readAllStandardError());
        start.kill();
        return;
    }
    m_own = true;
    // Text that is not a number becomes 0, which ok() reports as failure.
    m_port = QString::fromLatin1(start.readAllStandardOutput()).trimmed().toInt();
}

UpdatePeer::~UpdatePeer()
{
    // A server found through the environment belongs to whoever started it.
    if (!m_own)
        return;
    QProcess::execute(
        QStringLiteral(KOVRA_FIXTURES_DIR "/update_peer.sh"), { QStringLiteral("stop"), m_dir });
    QDir(m_dir).removeRecursively();
}

QString UpdatePeer::base() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(m_port);
}

QString UpdatePeer::scriptReply(const QString &name, const QByteArray &reply) const
{
    writeBytes(m_dir + QLatin1Char('/') + name + QStringLiteral(".reply"), reply);
    return base() + QLatin1Char('/') + name;
}

void UpdatePeer::putFile(const QString &name, const QByteArray &bytes) const
{
    QDir().mkpath(m_dir + QStringLiteral("/files"));
    writeBytes(m_dir + QStringLiteral("/files/") + name, bytes);
}
