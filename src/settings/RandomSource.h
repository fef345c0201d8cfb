#pragma once

// Where the password scrambler gets its chance from; tests pass a fixed one.
class RandomSource {
public:
    virtual ~RandomSource() = default;

    // A whole number from 0 to count - 1 (count >= 1), each equally likely.
    virtual int below(int count) = 0;
};
