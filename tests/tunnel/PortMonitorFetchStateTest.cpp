#include "tunnel/FetchStateHistory.h"

#include <gtest/gtest.h>
#include <vector>

TEST(FetchStateHistory, KeepsTheStatesOfTheCurrentFetch)
{
    struct Case {
        std::vector<int> states;
        const char *tag;
        bool received;
    };
    const Case cases[] = {
        { { 3, 9, 10 }, "3,9,10", false },
        { { 3, 4, 5, 6, 7, 8, 12 }, "3,4,5,6,7,8,12", true },
        // A new connection starts a new history and forgets the earlier reply.
        { { 3, 4, 5, 6, 7, 8, 12, 3, 4, 5 }, "3,4,5", false },
        { { 3, 8, 3, 8, 11 }, "3,8,11", true },
        // States before the first connection are appended to the empty history.
        { { 9 }, ",9", false },
    };
    for (const Case &c : cases) {
        FetchStateHistory history;
        for (const int state : c.states)
            history.onStateChanged(state);
        EXPECT_EQ(history.Tag, QString::fromLatin1(c.tag));
        EXPECT_EQ(history.inet1Received, c.received) << c.tag;
        EXPECT_EQ(history.inet1State, c.states.back()) << c.tag;
    }
}

TEST(FetchStateHistory, TheTunnelCheckSeesTheFirstThreeCharacters)
{
    FetchStateHistory history;
    for (const int state : { 3, 9, 10 })
        history.onStateChanged(state);
    EXPECT_EQ(history.Tag.left(3), QStringLiteral("3,9"));
}
