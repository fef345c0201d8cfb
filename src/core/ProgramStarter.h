#pragma once

#include <QStringList>

// Starts a program without waiting for it: the first element is the program,
// the rest its arguments, passed as they are (no shell). True when it started.
class ProgramStarter {
public:
    virtual ~ProgramStarter() = default;
    virtual bool start(const QStringList &command) = 0;
};
