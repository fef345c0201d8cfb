#pragma once

// Where the password scrambler gets its chance from; tests pass a fixed one.
class RandomSource {
public:
    virtual ~RandomSource() = default;

    // A whole number from 0 to count - 1 (count >= 1), each equally likely.
    virtual int below(int count) = 0;
};

// Always the same pick (the last one when fewer are offered): a scrambled
// password that comes out the same on every run, for tests and benchmarks.
class FixedRandomSource final : public RandomSource {
public:
    explicit FixedRandomSource(int pick = 0)
        : pick(pick)
    {
    }
    int below(int count) override { return pick < count ? pick : count - 1; }

    int pick;
};
