#pragma once

// Timers on the fake clock of a FakeWaiter: time moves only when a test (or a
// fake request that "takes" time) advances it, and every tick that falls due
// on the way fires in time order, as on the real event loop.

#include "common/TestSupport.h"
#include "core/Timers.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

class FakeTimers final : public TimerFactory {
public:
    explicit FakeTimers(FakeWaiter &clock)
        : m_clock(clock)
    {
    }

    std::unique_ptr<Timer> createTimer() override
    {
        auto timer = std::make_unique<FakeTimer>(*this);
        m_timers->push_back(timer.get());
        return timer;
    }

    // Moves the clock ms ahead, firing every tick due on the way.
    void advanceBy(qint64 ms) { advanceTo(m_clock.nowMs() + ms); }

    void advanceTo(qint64 target)
    {
        for (;;) {
            FakeTimer *next = nullptr;
            for (FakeTimer *timer : *m_timers) {
                if (timer->enabled && !timer->inTick && timer->due <= target
                    && (!next || timer->due < next->due))
                    next = timer;
            }
            if (!next)
                break;
            if (next->due > m_clock.nowMs())
                m_clock.advance(next->due - m_clock.nowMs());
            next->fire();
        }
        if (target > m_clock.nowMs())
            m_clock.advance(target - m_clock.nowMs());
    }

    // Fires ticks until done() holds; false when limitMs of fake time pass first.
    bool runUntil(const std::function<bool()> &done, qint64 limitMs)
    {
        const qint64 end = m_clock.nowMs() + limitMs;
        while (!done()) {
            qint64 nextDue = -1;
            for (FakeTimer *timer : *m_timers) {
                if (timer->enabled && !timer->inTick && (nextDue < 0 || timer->due < nextDue))
                    nextDue = timer->due;
            }
            if (nextDue < 0 || nextDue > end)
                return false;
            advanceTo(nextDue);
        }
        return true;
    }

    qint64 now() const { return m_clock.nowMs(); }

private:
    struct FakeTimer final : Timer {
        explicit FakeTimer(FakeTimers &owner)
            : owner(owner)
            , timers(owner.m_timers)
        {
        }
        ~FakeTimer() override { std::erase(*timers, this); }

        void setInterval(int ms) override
        {
            interval_ = ms;
            if (enabled)
                due = owner.m_clock.nowMs() + ms;
        }
        int interval() const override { return interval_; }
        void setEnabled(bool on) override
        {
            if (on && !enabled)
                due = owner.m_clock.nowMs() + interval_;
            enabled = on;
        }
        bool isEnabled() const override { return enabled; }

        void fire()
        {
            due = owner.m_clock.nowMs() + interval_;
            inTick = true;
            tick();
            inTick = false;
        }

        FakeTimers &owner;
        std::shared_ptr<std::vector<FakeTimer *>> timers;
        int interval_ = 1000;
        bool enabled = false;
        bool inTick = false;
        qint64 due = 0;
    };

    FakeWaiter &m_clock;
    std::shared_ptr<std::vector<FakeTimer *>> m_timers
        = std::make_shared<std::vector<FakeTimer *>>();
};
