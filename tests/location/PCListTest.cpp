/*
 * Feeds reply texts to ParsePCList and checks the records, their count, the green flag and the
 * reasons for skipped lines, then checks how PCDisplayLine words one record. Each line that is
 * read takes a slot, with or without a record in it, so a slot index is the line number minus one.
 * Two kinds of bad input are kept apart: a wrong column count or state ends the parse with count
 * 0, while forbidden characters in a field drop just that record. A reply without the # marker
 * gives count -1 but keeps the records already read.
 */
#include "location/PCList.h"

#include <gtest/gtest.h>
#include <map>

namespace {

// Slot index -> name, for the slots that hold a record.
std::map<int, QString> names(const PCListParse &parse)
{
    // An empty Name marks an unused slot. Keeping the index in the map lets one comparison check
    // both which records were read and where they ended up.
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
    struct Row {
        const char *reply;
        // Not the same as the number of filled slots: it is -1 without a marker, and 0 after a
        // malformed record even if earlier records were stored.
        int count;
        // States 1 and 3 set this flag, but 5 and 7 do not, although they share the low bits.
        // PCDisplayLine does read those bits, so the two can differ for states above 3.
        bool green;
        std::map<int, QString> records;
        // Counts the marker's own slot and the empty piece after a final line feed: "\n\n#\n"
        // gives 4. Lines after the end marker are split into slots too, but their records are not
        // read.
        size_t slotCount;
    };
    const QString a = QStringLiteral("pc-a");
    const QString b = QStringLiteral("pc-b");
    // In the third row "x", the empty line and "y" leave slots 0 to 2 unused, the record lands in
    // slot 3 and the marker in slot 4: count 1, five slots. State 256 is refused because it is one
    // more than a byte can hold.
    const std::vector<Row> rows = {
        { "a1,PC-A,geen,2\na2,pc-b,jan,0\n#", 2, false, { { 0, a }, { 1, b } }, 3 },
        { "short\na1,pc-a,geen,2\na2,pc-b,jan,0\n#", 2, false, { { 1, a }, { 2, b } }, 4 },
        { "x\n\ny\na1,pc-a,geen,1\n#", 1, true, { { 3, a } }, 5 },
        { "#", 0, false, {}, 1 },
        { "\n\n#\n", 0, false, {}, 4 },
        { "a1,pc-a,geen,2\n#\na2,pc-b,jan,1", 1, false, { { 0, a } }, 3 },
        { "a1,pc-a,geen,2\na2,pc-b,jan,0", -1, false, { { 0, a }, { 1, b } }, 2 },
        { "a1,pc-a,geen,2\r\n#\r\n", 1, false, { { 0, a } },
            3 }, // "#\r" is no end, but is the marker
        { "a1,pc-a,geen,2\r\na2,pc-b,x,3\r\n#\r", 2, true, { { 0, a }, { 1, b } }, 3 },
        { "a1,pc-a,geen,5\na2,pc-b,x,7\n#", 2, false, { { 0, a }, { 1, b } }, 3 },
        { "a1,pc-a,geen,2,extra,cols\n#", 1, false, { { 0, a } }, 2 },
        { "a1,pc-a,geen,1\na2,pc-b,jan,256\n#", 0, true, { { 0, a } },
            3 }, // bad state ends the parse
        { "a1,pc-a,geen,1\na2,pc-b,jan\n#", 0, true, { { 0, a } }, 3 }, // too few columns
        { "a1,pc-a,geen,x2\n#", 0, false, {}, 2 },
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

// Only the name is lowered; the address and the user keep their case. The address is stored twice
// with the same value.
TEST(ParsePCList, FieldsOfARecord)
{
    const PCListParse parse = ParsePCList(QStringLiteral("00:1A:2B,LOKAAL12,Piet,3\n#"));
    // Stops the test here if no record was read, since the next line indexes the first slot.
    ASSERT_EQ(parse.count, 1);
    const PCEntry &e = parse.entries[0];
    EXPECT_EQ(e.MacAddress, QStringLiteral("00:1A:2B"));
    EXPECT_EQ(e.MacAddressCopy, QStringLiteral("00:1A:2B"));
    EXPECT_EQ(e.Name, QStringLiteral("lokaal12"));
    EXPECT_EQ(e.User, QStringLiteral("Piet"));
    EXPECT_EQ(e.State, 3);
}

// An address may be empty or use colons, dashes or dots. A name takes ASCII letters, digits, dash,
// underscore and dot, up to 255 characters. A user name may hold spaces and accented letters, but
// no control, text direction, line separator or zero-width characters, which could make the shown
// line misleading.
TEST(ParsePCList, RecordsWithBadFieldsAreSkippedWithAReason)
{
    struct Row {
        QString line;
        bool kept;
        // Word for the refused column that the skip message must contain; not looked at for kept
        // rows.
        const char *reason;
    };
    const std::vector<Row> rows = {
        { QStringLiteral("00:1a:2B:3c:4D:5e,pc-1_a.b,Jan de Vries,2"), true, "" },
        { QStringLiteral("00-1A-2B-3C-4D-5E,pc1,geen,2"), true, "" },
        { QStringLiteral("001a.2b3c.4d5e,pc1,Jos\u00e9,2"), true, "" },
        { QStringLiteral(",pc1,geen,2"), true, "" },
        { QStringLiteral("00:1A:2G,pc1,geen,2"), false, "MAC-adres" },
        { QStringLiteral("00:1A 2B,pc1,geen,2"), false, "MAC-adres" },
        { QStringLiteral("00:1A;rm,pc1,geen,2"), false, "MAC-adres" },
        { QStringLiteral("001A2B,pc 1,geen,2"), false, "naam" },
        { QStringLiteral("001A2B,pc/1,geen,2"), false, "naam" },
        { QStringLiteral("001A2B,<b>pc1</b>,geen,2"), false, "naam" },
        { QStringLiteral("001A2B,pc\u00e91,geen,2"), false, "naam" },
        { QStringLiteral("001A2B,pc1,jan\u202Egnp.exe,2"), false, "gebruiker" },
        { QStringLiteral("001A2B,pc1,jan\u2066x,2"), false, "gebruiker" },
        { QStringLiteral("001A2B,pc1,jan\x1b[31m,2"), false, "gebruiker" },
        { QStringLiteral("001A2B,pc1,jan\tx,2"), false, "gebruiker" },
        { QStringLiteral("001A2B,pc1,jan\u2028x,2"), false, "gebruiker" },
        { QStringLiteral("001A2B,pc1,jan\u200Bx,2"), false, "gebruiker" },
        { QStringLiteral("001A2B,") + QString(256, QLatin1Char('p')) + QStringLiteral(",geen,2"),
            false, "naam" },
        { QStringLiteral("001A2B,") + QString(255, QLatin1Char('p')) + QStringLiteral(",geen,2"),
            true, "" },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line.toStdString());
        // A good record after the checked one: a skip does not end the parse.
        const PCListParse parse
            = ParsePCList(row.line + QStringLiteral("\n001A2C,pc-next,geen,1\n#"));
        EXPECT_EQ(parse.count, row.kept ? 2 : 1);
        // A skipped record leaves an empty slot behind instead of closing the gap, so pc-next
        // stays in slot 1.
        EXPECT_EQ(parse.entries.at(0).Name.isEmpty() && parse.entries.at(0).MacAddress.isEmpty(),
            !row.kept);
        EXPECT_EQ(parse.entries.at(1).Name, QStringLiteral("pc-next"));
        EXPECT_TRUE(parse.anyCanPowerOn);
        if (row.kept) {
            EXPECT_TRUE(parse.skipped.isEmpty());
        } else {
            ASSERT_EQ(parse.skipped.size(), 1);
            EXPECT_TRUE(parse.skipped.at(0).contains(QLatin1String(row.reason)))
                << parse.skipped.at(0).toStdString();
            // The message counts lines from 1, while the slot of the same line is 0.
            EXPECT_TRUE(parse.skipped.at(0).contains(QLatin1String("regel 1")))
                << parse.skipped.at(0).toStdString();
        }
    }
}

TEST(ParsePCList, ReadsNoMoreThanTheLineCap)
{
    // Far more line feeds than the cap, then a record that must not be read.
    const QString flood = QString(kMaxPCListLines * 3, QLatin1Char('\n'));
    const PCListParse parse = ParsePCList(
        QStringLiteral("001A2B,pc1,geen,2\n") + flood + QStringLiteral("001A2C,pc2,geen,2\n#"));
    EXPECT_EQ(parse.entries.size(), static_cast<size_t>(kMaxPCListLines));
    // The # lies past the cap, yet the count is 1 and not -1: cutting the reply does not turn it
    // into one without a marker.
    EXPECT_EQ(parse.count, 1);
    EXPECT_EQ(parse.entries.at(0).Name, QStringLiteral("pc1"));
    ASSERT_EQ(parse.skipped.size(), 1);
    // The cut itself is reported among the skipped lines, with the cap in the text.
    EXPECT_TRUE(parse.skipped.at(0).contains(QString::number(kMaxPCListLines)));

    // Exactly at the cap nothing is cut.
    QString full = QStringLiteral("001A2B,pc1,geen,2")
        + QString(kMaxPCListLines - 2, QLatin1Char('\n')) + QStringLiteral("\n#");
    // The text holds cap - 2 line feeds plus the one before #, so cap - 1 in all, which splits
    // into exactly cap lines with the marker on the last.
    const PCListParse atCap = ParsePCList(full);
    EXPECT_EQ(atCap.entries.size(), static_cast<size_t>(kMaxPCListLines));
    EXPECT_EQ(atCap.count, 1);
    EXPECT_TRUE(atCap.skipped.isEmpty());
}

// The state is read as bits: 2 means on, and 1 means it can be switched on, which matters only
// when 2 is absent. So 7 (4+2+1) reads as on, and 5 (4+1) as off but able to start.
TEST(PCDisplayLine, Table)
{
    struct Row {
        const char *user;
        quint8 state;
        const char *line;
        // The call can change the record: "geen" becomes "niemand", but only for a machine that is
        // on and only in this exact spelling.
        const char *userAfter;
    };
    const Row rows[] = {
        { "geen", 2, "pc01 (staat aan, niemand aangemeld)", "niemand" },
        { "geen", 3, "pc01 (staat aan, niemand aangemeld)", "niemand" },
        { "jan", 2, "pc01 (staat aan, jan aangemeld)", "jan" },
        { "geen", 1, "pc01 (staat uit, kan aan)", "geen" },
        { "geen", 0, "pc01 (staat uit, kan niet aan)", "geen" },
        { "Geen", 2, "pc01 (staat aan, Geen aangemeld)", "Geen" },
        { "geen", 7, "pc01 (staat aan, niemand aangemeld)", "niemand" },
        { "geen", 5, "pc01 (staat uit, kan aan)", "geen" },
    };
    for (const Row &row : rows) {
        // Built anew for each row and not const, because PCDisplayLine may overwrite the user.
        PCEntry entry { QStringLiteral("m"), QStringLiteral("pc01"), QStringLiteral("m"),
            QLatin1String(row.user), row.state };
        EXPECT_EQ(PCDisplayLine(entry), QLatin1String(row.line)) << row.user << int(row.state);
        EXPECT_EQ(entry.User, QLatin1String(row.userAfter));
    }
}
