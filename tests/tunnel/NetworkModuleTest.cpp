/*
 * Checks how the tunnel and the page fetcher are obtained from a module directory, with and
 * without the module there. When it is missing, createPageFetcher() gives null, while
 * createTunnel() still gives an object that reports the failure on use. LazyPageFetcher wraps a
 * factory, calls it when a request first needs the real fetcher, and turns a null from it into an
 * ordinary failed fetch.
 */
#include "tunnel/NetworkModule.h"

#include "common/TestSupport.h"
#include "tunnel/Tunnel.h"

#include <gtest/gtest.h>

TEST(NetworkModule, LoadsTheTunnelAndTheFetcherFromTheModule)
{
    TestDir data;
    NetworkModule module { QStringLiteral(KOVRA_NETWORK_MODULE_DIR) };
    std::unique_ptr<PageFetcher> fetcher = module.createPageFetcher();
    ASSERT_NE(fetcher, nullptr) << module.loadError().toStdString();
    std::unique_ptr<Tunnel> tunnel = module.createTunnel(data.path());
    EXPECT_FALSE(tunnel->IsListening());
    EXPECT_TRUE(tunnel->LastFailureText().isEmpty());
    EXPECT_TRUE(tunnel->Shutdown(1000).ok());
}

TEST(NetworkModule, MissingModuleGivesATunnelThatNeverListensAndSaysWhy)
{
    TestDir empty;
    NetworkModule module { empty.path() };
    EXPECT_EQ(module.createPageFetcher(), nullptr);
    std::unique_ptr<Tunnel> tunnel = module.createTunnel(empty.path());
    const Result<quint16> started
        = tunnel->StartListening({ QStringLiteral("127.0.0.1"), 22, QStringLiteral("rdpuser"),
                                     QStringLiteral("localhost"), 80, 47900 },
            MaskedSecret(QStringLiteral("x")));
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.problem().kind, ProblemKind::Unavailable);
    // The same Dutch word is expected in the returned problem and in LastFailureText(), so either
    // route tells the user the reason.
    EXPECT_TRUE(started.problem().text.contains(QStringLiteral("netwerkonderdeel")));
    EXPECT_FALSE(tunnel->IsListening());
    EXPECT_TRUE(tunnel->LastFailureText().contains(QStringLiteral("netwerkonderdeel")));
}

TEST(LazyPageFetcher, WithoutTheModuleARequestFailsLikeARefusedConnection)
{
    LazyPageFetcher fetcher([] { return std::unique_ptr<PageFetcher>(); });
    std::vector<int> states;
    fetcher.setStateHandler([&states](int s) { states.push_back(s); });
    const Result<QString> page = fetcher.OpenURL(QStringLiteral("http://localhost:1/rdp/test.php"));
    // The same states as for a refused port, so a state handler needs no separate case for a
    // missing module.
    EXPECT_EQ(states, (std::vector<int> { 3, 9, 10, 11 }));
    ASSERT_FALSE(page.ok());
    EXPECT_FALSE(page.problem().text.isEmpty());
    EXPECT_FALSE(fetcher.StillExecuting());
}

TEST(LazyPageFetcher, MakesTheRealFetcherOnceAndPassesItsStatesAndTimeout)
{
    class Recording final : public PageFetcher {
    public:
        // The counter lives outside the object, so it counts constructions and not calls.
        explicit Recording(int *made) { ++*made; }
        Result<QString> OpenURL(const QString &url) override
        {
            // Noted at the moment of the call, which shows the timeout in force for that request.
            timeouts.push_back(RequestTimeout());
            reportState(3);
            reportState(8);
            if (url.endsWith(QLatin1String("bad")))
                return Problem { ProblemKind::Unreachable, QStringLiteral("kapot") };
            return QStringLiteral("ok");
        }
        bool StillExecuting() const override { return false; }
        std::vector<int> timeouts;
    };
    int made = 0;
    Recording *real = nullptr;
    LazyPageFetcher fetcher([&]() -> std::unique_ptr<PageFetcher> {
        auto r = std::make_unique<Recording>(&made);
        // Ownership goes to the LazyPageFetcher; this pointer is good for as long as that one
        // keeps the object.
        real = r.get();
        return r;
    });
    std::vector<int> states;
    fetcher.setStateHandler([&states](int s) { states.push_back(s); });
    // Set before the real fetcher exists, so the 30 has to be kept and handed over once it is
    // made. The later 15 has to reach the existing object.
    fetcher.setRequestTimeout(30);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(
        fetcher.OpenURL(QStringLiteral("http://x/good")).valueOr(QString()), QStringLiteral("ok"));
    fetcher.setRequestTimeout(15);
    const Result<QString> bad = fetcher.OpenURL(QStringLiteral("http://x/bad"));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.problem().text, QStringLiteral("kapot"));
    EXPECT_EQ(made, 1);
    EXPECT_EQ(real->timeouts, (std::vector<int> { 30, 15 }));
    // One 3, 8 pair per request: the failing second request passes its states on just like the
    // first.
    EXPECT_EQ(states, (std::vector<int> { 3, 8, 3, 8 }));
}
