#include "location/PCList.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Slot index -> name, for the slots that hold a record.
std::map<int, QString> names(const PCListParse &parse)
{
    std::map<int, QString> out;
    for (size_t i = 0; i < parse.entries.size(); ++i) {
        if (!parse.entries[i].Name.isEmpty())
            out[static_cast<int>(i)] = parse.entries[i].Name;
    }
    return out;
}

} // namespace

TEST(ParsePCList, Table)
{
    struct Row
    {
        const char *reply;
        int count;
        bool green;
        std::map<int, QString> records;
        size_t slotCount;
    };
    const QString a = QStringLiteral("pc-a");
    const QString b = QStringLiteral("pc-b");
    const std::vector<Row> rows = {
        {"m1,PC-A,geen,2\nm2,pc-b,jan,0\n#", 2, false, {{0, a}, {1, b}}, 3},
        {"short\nm1,pc-a,geen,2\nm2,pc-b,jan,0\n#", 2, false, {{1, a}, {2, b}}, 4},
        {"x\n\ny\nm1,pc-a,geen,1\n#", 1, true, {{3, a}}, 5},
        {"#", 0, false, {}, 1},
        {"\n\n#\n", 0, false, {}, 4},
        {"m1,pc-a,geen,2\n#\nm2,pc-b,jan,1", 1, false, {{0, a}}, 3},
        {"m1,pc-a,geen,2\nm2,pc-b,jan,0", -1, false, {{0, a}, {1, b}}, 2},
        {"m1,pc-a,geen,2\r\n#\r\n", 1, false, {{0, a}}, 3},     // "#\r" is no end, but is the marker
        {"m1,pc-a,geen,2\r\nm2,pc-b,x,3\r\n#\r", 2, true, {{0, a}, {1, b}}, 3},
        {"m1,pc-a,geen,5\nm2,pc-b,x,7\n#", 2, false, {{0, a}, {1, b}}, 3},
        {"m1,pc-a,geen,2,extra,cols\n#", 1, false, {{0, a}}, 2},
        {"m1,pc-a,geen,1\nm2,pc-b,jan,256\n#", 0, true, {{0, a}}, 3},  // bad state ends the parse
        {"m1,pc-a,geen,1\nm2,pc-b,jan\n#", 0, true, {{0, a}}, 3},      // too few columns
        {"m1,pc-a,geen,x2\n#", 0, false, {}, 2},
    };
    for (const Row &row : rows) {
        const PCListParse parse = ParsePCList(QString::fromLatin1(row.reply));
        SCOPED_TRACE(row.reply);
        EXPECT_EQ(parse.count, row.count);
        EXPECT_EQ(parse.anyCanPowerOn, row.green);
        EXPECT_EQ(names(parse), row.records);
        EXPECT_EQ(parse.entries.size(), row.slotCount);
    }
}

TEST(ParsePCList, FieldsOfARecord)
{
    const PCListParse parse = ParsePCList(QStringLiteral("00:1A:2B,LOKAAL12,Piet,3\n#"));
    ASSERT_EQ(parse.count, 1);
    const PCEntry &e = parse.entries[0];
    EXPECT_EQ(e.MacAddress, QStringLiteral("00:1A:2B"));
    EXPECT_EQ(e.MacAddressCopy, QStringLiteral("00:1A:2B"));
    EXPECT_EQ(e.Name, QStringLiteral("lokaal12"));
    EXPECT_EQ(e.User, QStringLiteral("Piet"));
    EXPECT_EQ(e.State, 3);
}

TEST(PCDisplayLine, Table)
{
    struct Row { const char *user; quint8 state; const char *line; const char *userAfter; };
    const Row rows[] = {
        {"geen", 2, "pc01 (staat aan, niemand aangemeld)", "niemand"},
        {"geen", 3, "pc01 (staat aan, niemand aangemeld)", "niemand"},
        {"jan", 2, "pc01 (staat aan, jan aangemeld)", "jan"},
        {"geen", 1, "pc01 (staat uit, kan aan)", "geen"},
        {"geen", 0, "pc01 (staat uit, kan niet aan)", "geen"},
        {"Geen", 2, "pc01 (staat aan, Geen aangemeld)", "Geen"},
        {"geen", 7, "pc01 (staat aan, niemand aangemeld)", "niemand"},
        {"geen", 5, "pc01 (staat uit, kan aan)", "geen"},
    };
    for (const Row &row : rows) {
        PCEntry entry {QStringLiteral("m"), QStringLiteral("pc01"), QStringLiteral("m"), QLatin1String(row.user), row.state};
        EXPECT_EQ(PCDisplayLine(entry), QLatin1String(row.line)) << row.user << int(row.state);
        EXPECT_EQ(entry.User, QLatin1String(row.userAfter));
    }
}
