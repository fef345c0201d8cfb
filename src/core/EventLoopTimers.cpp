#include "core/EventLoopTimers.h"

#include <QTimer>

namespace {

class EventLoopTimer final : public Timer {
public:
    EventLoopTimer()
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { onTimeout(); });
    }

    void setInterval(int ms) override
    {
        m_interval = ms;
        if (m_timer.isActive())
            m_timer.start(ms);
    }
    int interval() const override { return m_interval; }
    void setEnabled(bool enabled) override
    {
        if (enabled && !m_timer.isActive())
            m_timer.start(m_interval);
        else if (!enabled)
            m_timer.stop();
    }
    bool isEnabled() const override { return m_timer.isActive(); }

private:
    void onTimeout()
    {
        // Qt does not fire a timer again while its handler runs a nested loop,
        // but a guard keeps that promise whatever the event dispatcher does.
        if (m_inTick)
            return;
        m_inTick = true;
        tick();
        m_inTick = false;
    }

    QTimer m_timer;
    int m_interval = 1000;
    bool m_inTick = false;
};

} // namespace

std::unique_ptr<Timer> EventLoopTimers::createTimer()
{
    return std::make_unique<EventLoopTimer>();
}
