/*
 * Pins down the rules for judging an update answer: the status line, the key=value body, the
 * version and link that make an offer, the message text and the address asked. The functions under
 * test take text and return a value, so the cases need no network and no order. Most are tables in
 * which the row's input is printed when it fails.
 */
#include "update/UpdateReply.h"

#include <gtest/gtest.h>

TEST(UpdateReply, ReadingRules)
{
    struct Row {
        const char *body;
        const char *versie;
        const char *melding;
        const char *link;
    };
    const Row rows[] = {
        { "versie=3.0\nmelding=Nieuw!\nlink=https://h/a.zip\n", "3.0", "Nieuw!",
            "https://h/a.zip" },
        // CR LF reads the same as LF.
        { "versie=3.0\r\nmelding=Nieuw!\r\nlink=https://h/a.zip\r\n", "3.0", "Nieuw!",
            "https://h/a.zip" },
        // A link with "=" is cut before its second "=".
        { "link=https://h/a.zip?x=1&y=2\n", "", "", "https://h/a.zip?x" },
        // Other case or a blank before "=": not the key.
        { "Versie=3.0\nversie =3.1\nLINK=https://h/a.zip\n", "", "", "" },
        // Spaces around the line go; a later line wins; other keys are ignored.
        { "   versie=3.0  \nversie=3.2\nfoo=bar\n\n   \nmelding=a b\n", "3.2", "a b", "" },
        // Spaces after "=" stay part of the value.
        { "versie= 3.0\n", " 3.0", "", "" },
        { "", "", "", "" },
    };
    for (const Row &row : rows) {
        const auto reply = ParseUpdateReply(QString::fromUtf8(row.body));
        // Finding no known key is still a valid reply with empty fields, as the last row shows; a
        // missing value is kept for the bare key lines tested below.
        ASSERT_TRUE(reply.has_value()) << row.body;
        EXPECT_EQ(reply->versie, QString::fromUtf8(row.versie)) << row.body;
        EXPECT_EQ(reply->melding, QString::fromUtf8(row.melding)) << row.body;
        EXPECT_EQ(reply->link, QString::fromUtf8(row.link)) << row.body;
    }
}

TEST(UpdateReply, KeyLineWithoutEqualsEndsTheCheck)
{
    // In the first body versie has already been read when the bare link line voids the whole
    // reply. In the second the CR after melding must not hide the key.
    for (const char *body :
        { "versie=3.0\nlink\nmelding=x\n", "melding\r\nversie=3.0\r\n", "versie\n" })
        EXPECT_FALSE(ParseUpdateReply(QString::fromUtf8(body)).has_value()) << body;
    // Other keys without "=" are passed over.
    const auto reply = ParseUpdateReply(QStringLiteral("foo\nsha256\nversie=3.0\n"));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->versie, QStringLiteral("3.0"));
}

TEST(UpdateReply, Sha256LineIsRead)
{
    // The value keeps its mixed case, while the CR before the line end is dropped.
    const auto reply = ParseUpdateReply(QStringLiteral("sha256=AbC1\r\nversie=3\n"));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->sha256, QStringLiteral("AbC1"));
}

TEST(UpdateReply, StatusLineMustEndInOk)
{
    // The first line alone decides: the 404 text ends in OK too, but in a header, and is refused.
    // A status line without a reason text, such as "HTTP/2 200", is refused as well.
    EXPECT_TRUE(StatusLineIsOk(QStringLiteral("HTTP/1.1 200 OK\r\nContent-Length: 3")));
    EXPECT_TRUE(StatusLineIsOk(QStringLiteral("HTTP/1.0 200 OK")));
    EXPECT_FALSE(StatusLineIsOk(QStringLiteral("HTTP/1.1 404 Not Found\r\nX: OK")));
    EXPECT_FALSE(StatusLineIsOk(QStringLiteral("HTTP/2 200")));
    EXPECT_FALSE(StatusLineIsOk(QString()));
}

TEST(UpdateReply, VersionsAreComparedAsPlainText)
{
    // The rows below are written against this value, so a new program version means changing them
    // too: the row with the same text is the one that must not be offered.
    EXPECT_EQ(OwnVersionText(), QStringLiteral("2.9"));
    struct Row {
        const char *versie;
        const char *link;
        bool offered;
    };
    // Any difference in text counts, not a higher number: 2.8 is offered to a 2.9 program, and so
    // is "2.9 " with its trailing blank. An empty version also differs but is refused. The later
    // rows keep 3.0, so there the link alone causes the refusal.
    const Row rows[] = {
        { "2.9", "https://h/a.zip", false },
        { "2.09", "https://h/a.zip", true },
        { "2.8", "https://h/a.zip", true },
        { "3.0", "https://h/a.zip", true },
        { "2.9 ", "https://h/a.zip", true },
        { "3.0", "", false },
        { "", "https://h/a.zip", false },
        // Only https links are offered.
        { "3.0", "http://h/a.zip", false },
        { "3.0", "ftp://h/a.zip", false },
        { "3.0", "https://user:pw@h/a.zip", false },
        { "3.0", "https://h/a b.zip", false },
        { "3.0", "https:///a.zip", false },
        { "3.0", "https://h/a\".zip", false },
    };
    for (const Row &row : rows) {
        UpdateReply reply;
        reply.versie = QString::fromUtf8(row.versie);
        reply.link = QString::fromUtf8(row.link);
        EXPECT_EQ(OffersUpdate(reply, OwnVersionText()), row.offered)
            << row.versie << " " << row.link;
    }
}

TEST(UpdateReply, UpdateHostSetting)
{
    struct Row {
        const char *host;
        const char *url;
    };
    // A blank setting falls back to the default host. A path is kept and its closing slash is not
    // doubled, so "/school/" gives "/school/public/...". A setting that is refused gives an empty
    // address, not the default one.
    const Row rows[] = {
        { "", "https://update.kovra.nl/public/abupdate/ab_update" },
        { "  ", "https://update.kovra.nl/public/abupdate/ab_update" },
        { "https://127.0.0.1:8443", "https://127.0.0.1:8443/public/abupdate/ab_update" },
        { "https://127.0.0.1:8443/school/",
            "https://127.0.0.1:8443/school/public/abupdate/ab_update" },
        { "http://127.0.0.1", "" },
        { "127.0.0.1", "" },
        { "https://127.0.0.1/?a=b", "" },
        { "https://u:p@127.0.0.1", "" },
        { "https://127.0.0.1/a b", "" },
    };
    for (const Row &row : rows)
        EXPECT_EQ(UpdateCheckUrl(QString::fromUtf8(row.host)), QString::fromUtf8(row.url))
            << row.host;
}

TEST(UpdateReply, MessageLosesControlCharactersAndIsCapped)
{
    // Control characters vanish without a blank in their place, so the tab joins "in" and "3.0".
    // Of the escape sequence just the escape character goes; the printable "[31m" stays.
    EXPECT_EQ(CleanUpdateMessage(QStringLiteral("Nieuw\x01 in\t3.0\x1b[31m")),
        QStringLiteral("Nieuw in3.0[31m"));
    EXPECT_EQ(CleanUpdateMessage(QString(5000, QLatin1Char('a'))).size(), 500);
    EXPECT_TRUE(CleanUpdateMessage(QStringLiteral("\x02\x03")).isEmpty());
}
