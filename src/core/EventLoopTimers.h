#pragma once

#include "core/Timers.h"

// Timers on the Qt event loop (QTimer).
class EventLoopTimers final : public TimerFactory {
public:
    std::unique_ptr<Timer> createTimer() override;
};
