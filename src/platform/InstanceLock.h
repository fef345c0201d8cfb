#pragma once

#include <QString>

// "Is another copy of this program running?" A lock held for the life of the
// process in the user's runtime folder; the system drops it when a copy dies,
// so a crashed copy never blocks the next start. The lock file is opened
// without following a link and only counts when it is our own regular file:
// a file another user planted there cannot keep the program from starting.
class InstanceLock {
public:
    explicit InstanceLock(QString path = defaultPath());
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // True when this process now holds the lock (or already did).
    bool tryAcquire();
    void release();

    static QString defaultPath();
    // The rule behind it: the runtime folder, else Qt's per-user runtime
    // folder, else a name of this user's own in the temporary folder.
    static QString pathFor(
        const QString &runtimeDir, const QString &qtRuntimeDir, const QString &tempDir, uint uid);

private:
    QString m_path;
    int m_fd = -1;
};
