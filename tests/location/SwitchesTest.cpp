#include "location/Switches.h"

#include <gtest/gtest.h>

TEST(ParseSwitches, Table)
{
    struct Row { const char *line; bool debug; const char *altPath; };
    const Row rows[] = {
        {"", false, ""},
        {"-d", true, ""},
        {"-a", false, "test/"},
        {"-a -d", true, "test/"},
        {"-d -a", true, "test/"},
        {"-d -d", true, ""},
        {"-D", false, ""},
        {"-A", false, ""},
        {"-d  -a", true, "test/"},
        {"x -dx -a-d", false, ""},
        {"foo -a bar", false, "test/"},
        {" -d ", true, ""},
    };
    for (const Row &row : rows) {
        const Switches s = ParseSwitches(QString::fromLatin1(row.line));
        EXPECT_EQ(s.debugmode, row.debug) << row.line;
        EXPECT_EQ(s.altPath, QString::fromLatin1(row.altPath)) << row.line;
    }
}

TEST(CommandLineText, LeavesOutTheProgramPath)
{
    EXPECT_EQ(CommandLineText({QStringLiteral("/usr/bin/kovra"), QStringLiteral("-a"), QStringLiteral("-d")}),
              QStringLiteral("-a -d"));
    EXPECT_EQ(CommandLineText({QStringLiteral("/usr/bin/kovra")}), QString());
}
