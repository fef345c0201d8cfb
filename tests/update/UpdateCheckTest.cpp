#include "update/UpdateCheck.h"

#include "common/TestSupport.h"
#include "tunnel/PageFetcher.h"

#include <gtest/gtest.h>

namespace {

// Plays one scripted request: its states, headers and body, and how long it takes.
class ScriptedFetcher final : public PageFetcher {
public:
    explicit ScriptedFetcher(FakeWaiter &waiter)
        : m_waiter(waiter)
    {
    }
    QString OpenURL(const QString &url) override
    {
        urls << url;
        for (int state : states)
            reportState(state);
        m_waiter.advance(takesMs);
        setHeader(header);
        setLastError(error);
        return body;
    }
    bool StillExecuting() const override { return false; }

    std::vector<int> states { Connecting, Connected, ResponseReceived, ResponseCompleted,
        Disconnecting, Disconnected };
    QString header = QStringLiteral("HTTP/1.1 200 OK\r\nContent-Type: text/plain");
    QString body;
    QString error;
    qint64 takesMs = 20;
    QStringList urls;

private:
    FakeWaiter &m_waiter;
};

struct CheckRig {
    FakeWaiter waiter;
    ScriptedFetcher inet { waiter };
    UpdateCheck check { inet, waiter };
    QString host = QStringLiteral("https://127.0.0.1:8443");
    std::optional<UpdateReply> run() { return check.check(host); }
};

} // namespace

TEST(UpdateCheck, OfferAsksTheFixedPathWithFifteenSecondsOverHttpsOnly)
{
    CheckRig rig;
    rig.inet.body = QStringLiteral(
        "versie=3.0\r\nmelding=Nieuw\r\nlink=https://127.0.0.1:8443/files/u.zip\r\n");
    const auto offer = rig.run();
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->versie, QStringLiteral("3.0"));
    EXPECT_EQ(rig.inet.urls,
        QStringList { QStringLiteral("https://127.0.0.1:8443/public/abupdate/ab_update") });
    EXPECT_EQ(rig.inet.RequestTimeout(), 15);
    EXPECT_TRUE(rig.inet.httpsOnly());
    EXPECT_TRUE(rig.check.updateCheckReceived());
    EXPECT_TRUE(rig.waiter.sleeps.empty());
}

TEST(UpdateCheck, NothingOfferedForEachSilentFailure)
{
    struct Row {
        const char *name;
        const char *header;
        const char *body;
    };
    const Row rows[] = {
        { "404", "HTTP/1.1 404 Not Found", "versie=3.0\nlink=https://h/u.zip\n" },
        { "http2 status line", "HTTP/2 200", "versie=3.0\nlink=https://h/u.zip\n" },
        { "own version", "HTTP/1.1 200 OK", "versie=2.9\nlink=https://h/u.zip\n" },
        { "no link", "HTTP/1.1 200 OK", "versie=3.0\n" },
        { "empty link", "HTTP/1.1 200 OK", "versie=3.0\nlink=\n" },
        { "plain http link", "HTTP/1.1 200 OK", "versie=3.0\nlink=http://h/u.zip\n" },
        { "key without =", "HTTP/1.1 200 OK", "versie=3.0\nlink=https://h/u.zip\nmelding\n" },
    };
    for (const Row &row : rows) {
        CheckRig rig;
        rig.inet.header = QString::fromUtf8(row.header);
        rig.inet.body = QString::fromUtf8(row.body);
        EXPECT_FALSE(rig.run().has_value()) << row.name;
    }
}

TEST(UpdateCheck, RefusedRequestEndsAtOnce)
{
    CheckRig rig;
    rig.inet.states = { PageFetcher::Connecting, PageFetcher::Disconnecting,
        PageFetcher::Disconnected, PageFetcher::Error };
    rig.inet.error = QStringLiteral("Connection refused");
    rig.inet.takesMs = 1;
    EXPECT_FALSE(rig.run().has_value());
    EXPECT_TRUE(rig.waiter.sleeps.empty());
    EXPECT_FALSE(rig.check.updateCheckReceived());
}

TEST(UpdateCheck, ReplyWithoutResponseStateWaitsNoLongerThanTheBound)
{
    CheckRig rig;
    // The body came back but the response state was never reported.
    rig.inet.states
        = { PageFetcher::Connecting, PageFetcher::Disconnecting, PageFetcher::Disconnected };
    rig.inet.body = QStringLiteral("versie=3.0\nlink=https://h/u.zip\n");
    rig.inet.takesMs = 2000;
    const qint64 start = rig.waiter.nowMs();
    EXPECT_FALSE(rig.run().has_value());
    EXPECT_EQ(rig.waiter.nowMs() - start, 15000);
}

TEST(UpdateCheck, HostThatIsNotHttpsIsNeverAsked)
{
    CheckRig rig;
    rig.host = QStringLiteral("http://127.0.0.1:8080");
    EXPECT_FALSE(rig.run().has_value());
    EXPECT_TRUE(rig.inet.urls.isEmpty());
}
