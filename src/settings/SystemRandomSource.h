#pragma once

#include "settings/RandomSource.h"

#include <QRandomGenerator>

// RandomSource over a generator seeded from the system's entropy.
class SystemRandomSource final : public RandomSource {
public:
    SystemRandomSource();

    int below(int count) override;

private:
    QRandomGenerator m_generator;
};
