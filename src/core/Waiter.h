#pragma once

#include <QtGlobal>

// How a flow waits while the windows stay responsive. The program uses an
// event-loop waiter; tests pass a fake clock that jumps instead of sleeping.
class Waiter {
public:
    virtual ~Waiter() = default;

    // Monotonic milliseconds since some fixed start.
    virtual qint64 nowMs() = 0;
    // Runs the window events that are already queued, without sleeping.
    virtual void runPendingEvents() = 0;
    // Sleeps up to ms while window events run; may return early after one ran.
    virtual void sleepFor(int ms) = 0;
};

// Waits ms milliseconds; pending events run at least once.
void Pause(Waiter &waiter, int ms);
