#pragma once

#include "core/ProgramStarter.h"

// The program's own starter: a detached process.
class DetachedProgramStarter final : public ProgramStarter {
public:
    bool start(const QStringList &command) override;
};
