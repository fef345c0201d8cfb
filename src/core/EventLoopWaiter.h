#pragma once

#include "core/Waiter.h"

#include <QElapsedTimer>

// The program's waiter: nested event loops that sleep until a timer fires.
class EventLoopWaiter final : public Waiter {
public:
    EventLoopWaiter();

    qint64 nowMs() override;
    void runPendingEvents() override;
    void sleepFor(int ms) override;

private:
    QElapsedTimer m_clock;
};
