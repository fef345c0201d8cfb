/*
 * Checks the ordering of the location lists at three levels: SortArray orders a list in place and
 * keeps each item, SortedComboLines returns an ordered copy without the empty lines, and
 * SortComboList applies that to a combo box and selects the first line. The order follows
 * Windows-1252 character codes, so capitals come before small letters and digits compare as text.
 */
#include "location/SortedList.h"

#include "location/QtComboLists.h"

#include <QComboBox>
#include <gtest/gtest.h>

namespace {

// Decodes UTF-8, so an escaped byte sequence in the tables, such as the two bytes of é, becomes
// one character.
QStringList L(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *item : items)
        out.append(QString::fromUtf8(item));
    return out;
}

} // namespace

TEST(SortedComboLines, Table)
{
    struct Row {
        QStringList in;
        QStringList out;
    };
    // Empty lines go, duplicates stay. "10" comes before "9" because '1' is lower than '9', and a
    // text comes before a longer one that starts with it.
    const std::vector<Row> rows = {
        { L({}), L({}) },
        { L({ "only" }), L({ "only" }) },
        { L({ "b", "A", "a" }), L({ "A", "a", "b" }) },
        { L({ "9", "10" }), L({ "10", "9" }) },
        { L({ "same", "same" }), L({ "same", "same" }) },
        { L({ "x", "", "a" }), L({ "a", "x" }) },
        { L({ "amsterdam", "Zwolle" }), L({ "Zwolle", "amsterdam" }) },
        { L({ "ab", "a" }), L({ "a", "ab" }) },
        { L({ "b1", "b", "a9", "a10" }), L({ "a10", "a9", "b", "b1" }) },
        // Windows-1252: the euro sign (0x80) sorts after 'z', 'é' (0xE9) after it.
        { L({ "\xc3\xa9", "\xe2\x82\xac", "z" }), L({ "z", "\xe2\x82\xac", "\xc3\xa9" }) },
    };
    for (const Row &row : rows)
        EXPECT_EQ(SortedComboLines(row.in), row.out) << row.in.join(QLatin1Char('|')).toStdString();
}

TEST(SortArray, KeepsEveryItemAndOrdersAscending)
{
    QStringList items = L({ "delta", "Alpha", "charlie", "", "bravo", "Alpha", "10", "9" });
    const QStringList before = items;
    SortArray(items);
    ASSERT_EQ(items.size(), before.size());
    // Asks only that no item comes after its right neighbour, so the two equal "Alpha" texts may
    // stand side by side.
    for (qsizetype i = 1; i < items.size(); ++i)
        EXPECT_FALSE(ComesAfter(items[i - 1], items[i])) << i;
    // Sorting both copies the same way removes the order from the comparison, leaving whether an
    // item was lost, added or changed.
    QStringList a = items, b = before;
    a.sort();
    b.sort();
    EXPECT_EQ(a, b);
}

TEST(SortArray, SameOrderAsTheExchangeSort)
{
    // The exchange sort the lists were first ordered by, as the reference.
    const auto exchangeSort = [](QStringList items) {
        // Each pass leaves the last-ordered item of 0..j at place j, so everything from j onwards
        // is final. An empty list starts at -1 and does no pass.
        for (qsizetype j = items.size() - 1; j >= 0; --j) {
            for (qsizetype i = 1; i <= j; ++i) {
                if (ComesAfter(items[i - 1], items[j]))
                    items.swapItemsAt(i - 1, j);
            }
        }
        return items;
    };
    // Short texts from a small alphabet, so equal texts and prefixes are common;
    // it holds capitals, digits, code page and non-code page characters.
    const QString alphabet = QStringLiteral("aAzZ09\u20ac\u00e9\u0081\u0100\u4e2d");
    // A fixed seed gives the same lists on every run, so a failing round can be repeated.
    quint32 seed = 12345;
    const auto next = [&seed] {
        // Unsigned arithmetic wraps by definition, which this generator relies on. The upper bits
        // are used because the low ones repeat after short cycles.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int round = 0; round < 200; ++round) {
        QStringList items;
        // Gives 0 to 39 items of 0 to 3 characters, so empty lists and empty texts take part too.
        const int count = static_cast<int>(next() % 40);
        for (int i = 0; i < count; ++i) {
            QString item;
            const int length = static_cast<int>(next() % 4);
            for (int k = 0; k < length; ++k)
                item.append(alphabet.at(next() % alphabet.size()));
            items.append(item);
        }
        QStringList sorted = items;
        SortArray(sorted);
        // Compares the exact sequence, so different texts that ranked as equal would also have to
        // come out in the same order.
        ASSERT_EQ(sorted, exchangeSort(items)) << items.join(QLatin1Char('|')).toStdString();
    }
}

TEST(SortComboList, SortsTheBoxAndSelectsTheFirstLine)
{
    QComboBox box;
    box.setEditable(true);
    box.addItems(L({ "b", "", "A", "a" }));
    box.setEditText(QStringLiteral("typed"));
    SortComboList(&box);
    // Three lines remain of the four, since the empty one is dropped.
    ASSERT_EQ(box.count(), 3);
    EXPECT_EQ(box.itemText(0), QStringLiteral("A"));
    EXPECT_EQ(box.itemText(2), QStringLiteral("b"));
    EXPECT_EQ(box.currentIndex(), 0);
    // Selecting the first line replaces the text that was typed in the box.
    EXPECT_EQ(box.currentText(), QStringLiteral("A"));
}

TEST(SortComboList, EmptyBoxStaysEmpty)
{
    QComboBox box;
    SortComboList(&box);
    EXPECT_EQ(box.count(), 0);
    // An index of -1 is how Qt says that nothing is selected; there is no first line to choose.
    EXPECT_EQ(box.currentIndex(), -1);
}
