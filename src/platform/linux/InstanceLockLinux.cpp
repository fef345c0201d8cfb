#include "platform/InstanceLock.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

InstanceLock::InstanceLock(QString path)
    : m_path(std::move(path))
{
}

InstanceLock::~InstanceLock()
{
    release();
}

QString InstanceLock::pathFor(
    const QString &runtimeDir, const QString &qtRuntimeDir, const QString &tempDir, uint uid)
{
    if (!runtimeDir.isEmpty())
        return runtimeDir + QStringLiteral("/kovra.lock");
    if (!qtRuntimeDir.isEmpty())
        return qtRuntimeDir + QStringLiteral("/kovra.lock");
    // Shared by every user: one fixed name would let anyone hold it for all.
    return tempDir + QStringLiteral("/kovra-%1.lock").arg(uid);
}

QString InstanceLock::defaultPath()
{
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && !QDir(runtime).exists())
        runtime.clear();
    const QString qtRuntime = runtime.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
        : QString();
    return pathFor(runtime, qtRuntime, QDir::tempPath(), ::geteuid());
}

bool InstanceLock::tryAcquire()
{
    if (m_fd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(m_path);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return true; // no runtime folder, or a link there: better to start than to refuse forever
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        // Someone else's file: whoever holds it says nothing about our copies.
        ::close(fd);
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void InstanceLock::release()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}
