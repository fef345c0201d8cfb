#pragma once

#include <QString>

// "Is another copy of this program running?" A lock held for the life of the
// process in the user's runtime folder; the system drops it when a copy dies,
// so a crashed copy never blocks the next start.
class InstanceLock
{
public:
    explicit InstanceLock(QString path = defaultPath());
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // True when this process now holds the lock (or already did).
    bool tryAcquire();
    void release();

    static QString defaultPath();

private:
    QString m_path;
    int m_fd = -1;
};
