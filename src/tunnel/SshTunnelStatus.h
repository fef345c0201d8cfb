#pragma once

#include <QString>
#include <mutex>

// What the tunnel's I/O thread reports to the thread that drives the tunnel:
// the last failure and whether it was a changed server key.
class SshTunnelStatus {
public:
    void setFailure(const QString &text, bool hostKeyChanged = false)
    {
        std::lock_guard lock(m_mutex);
        m_lastFailure = text;
        m_hostKeyChanged = hostKeyChanged;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lastFailure.clear();
        m_hostKeyChanged = false;
    }
    void loginSucceeded()
    {
        std::lock_guard lock(m_mutex);
        m_hostKeyChanged = false;
    }
    QString lastFailure() const
    {
        std::lock_guard lock(m_mutex);
        return m_lastFailure;
    }
    bool hostKeyChanged() const
    {
        std::lock_guard lock(m_mutex);
        return m_hostKeyChanged;
    }

private:
    mutable std::mutex m_mutex;
    QString m_lastFailure;
    bool m_hostKeyChanged = false;
};
