/*
 * Feeds byte strings to decodePageBody() and compares the text. A body that is valid UTF-8 from
 * start to end is read as UTF-8, without its byte order mark; any other body is read as
 * Windows-1252.
 */
#include "tunnel/PageFetcher.h"

#include <gtest/gtest.h>

TEST(PageFetcherDecode, Utf8WhenValidElseWindows1252)
{
    struct Row {
        const char *name;
        QByteArray bytes;
        QString text;
    };
    // The choice holds for the whole body: in "mixed", c3 a9 alone would be one letter, but the
    // stray e9 turns all three bytes into separate characters.
    const Row rows[] = {
        { "empty", QByteArray(), QString() },
        { "ascii", QByteArray("ok"), QStringLiteral("ok") },
        { "utf-8", QByteArray("Caf\xc3\xa9 \xe2\x82\xac"), QStringLiteral(u"Caf\u00e9 \u20ac") },
        { "utf-8 byte order mark", QByteArray("\xef\xbb\xbfok"), QStringLiteral("ok") },
        { "windows-1252", QByteArray("Caf\xe9 \x80"), QStringLiteral(u"Caf\u00e9 \u20ac") },
        { "windows-1252 quotes", QByteArray("\x93msg\x94"), QStringLiteral(u"\u201cmsg\u201d") },
        // A cut-off UTF-8 sequence is not UTF-8: every byte keeps its 1252 meaning.
        { "cut-off utf-8", QByteArray("abc\xc3"), QStringLiteral(u"abc\u00c3") },
        { "mixed", QByteArray("\xc3\xa9\xe9"), QStringLiteral(u"\u00c3\u00a9\u00e9") },
        { "line breaks kept", QByteArray(" ok\r\n"), QStringLiteral(" ok\r\n") },
    };
    for (const Row &row : rows)
        EXPECT_EQ(decodePageBody(row.bytes), row.text) << row.name;
}
