#pragma once

#include <functional>
#include <memory>

// A repeating window timer as the dialogs use it: enabled or not, an interval
// in milliseconds, and a tick handler. Setting the interval of a running timer
// starts its count again, so the next tick comes a whole interval later.
// A tick never runs inside its own handler, also while that handler waits.
class Timer {
public:
    virtual ~Timer() = default;

    virtual void setInterval(int ms) = 0;
    virtual int interval() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;

    void setTickHandler(std::function<void()> handler) { m_tick = std::move(handler); }

protected:
    void tick()
    {
        if (m_tick)
            m_tick();
    }

private:
    std::function<void()> m_tick;
};

// Makes timers; the program's run on the event loop, tests' on a virtual clock.
class TimerFactory {
public:
    virtual ~TimerFactory() = default;
    virtual std::unique_ptr<Timer> createTimer() = 0;
};
