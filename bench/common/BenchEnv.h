#pragma once

#include <QString>
#include <cstdio>
#include <cstdlib>

namespace bench {

// A variable the benchmark's run script sets; without it the benchmark stops.
inline QString env(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty()) {
        std::fprintf(stderr, "%s is not set: start the benchmark with its run script\n", name);
        std::exit(2);
    }
    return value;
}

} // namespace bench
