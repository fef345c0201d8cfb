#include "common/TestSupport.h"
#include "tunnel/SshTunnel.h"
#include "tunnel/SshTunnelTestPeers.h"

#include <gtest/gtest.h>

using namespace tunneltest;

TEST(SshTunnelLoad, OneGibibyteArrivesIntact)
{
    EchoTunnel t;
    ASSERT_TRUE(t.listening);

    const qint64 size = qint64(1) << 30;
    const std::vector<EchoResult> results = runEchoClients(t.local, 1, size, 400000);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].sent, size);
    EXPECT_EQ(results[0].received, size);
    EXPECT_EQ(results[0].receivedHash.toHex(), results[0].sentHash.toHex());
    EXPECT_TRUE(results[0].ended);
}

TEST(SshTunnelLoad, FiftyConnectionsAtOnce)
{
    EchoTunnel t;
    ASSERT_TRUE(t.listening);

    const qint64 each = 4 * 1024 * 1024;
    const std::vector<EchoResult> results = runEchoClients(t.local, 50, each, 300000);
    int good = 0;
    for (const EchoResult &r : results)
        good += r.ok() && r.received == each ? 1 : 0;
    EXPECT_EQ(good, 50);
    EXPECT_EQ(t.echo.accepted(), 50);
}

// The tunnel hands its pump buffer back whenever its last connection ends and
// takes a new one with the next: every round after an idle spell must still
// carry bulk data whole, both ways, on several connections at once.
TEST(SshTunnelLoad, BulkTransfersAfterTheTunnelWentIdleArriveWhole)
{
    EchoTunnel t;
    ASSERT_TRUE(t.listening);
    ASSERT_EQ(roundTrip(t.local, QByteArrayLiteral("warm")), QByteArrayLiteral("warm"));
    ASSERT_TRUE(waitUntil([&] { return t.echo.accepted() == 1; }, 5000));
    const int fdsIdle = openDescriptors();

    const qint64 each = 24 * 1024 * 1024;
    for (int round = 0; round < 3; ++round) {
        const std::vector<EchoResult> results = runEchoClients(t.local, 3, each, 120000);
        ASSERT_EQ(results.size(), 3u);
        for (const EchoResult &r : results) {
            EXPECT_TRUE(r.ok()) << "round " << round << ": " << r.received << " of " << r.sent
                                << " bytes came back";
            EXPECT_EQ(r.received, each);
        }
        ASSERT_TRUE(waitUntil([&] { return openDescriptors() <= fdsIdle; }, 10000))
            << "round " << round << ": the tunnel still holds its connections";
    }
    EXPECT_EQ(t.echo.accepted(), 10);
}

TEST(SshTunnelLoad, ServerKilledMidTransferThenTheNextConnectionLogsInAgain)
{
    TestDir data;
    EchoServer echo;
    SshdInstance sshd;
    ASSERT_GT(sshd.port(), 0);
    SshTunnel tunnel(data.path());
    TunnelSetup setup = configure(sshd.port(), echo.port());
    const int local = freePort();
    ASSERT_TRUE(setup.start(tunnel, local).ok());

    // Kill the server (with its session processes) once 16 MiB came back.
    bool killed = false;
    const qint64 size = qint64(4) << 30;
    const std::vector<EchoResult> results
        = runEchoClients(local, 1, size, 120000, [&](qint64 received) {
              if (!killed && received > 16 * 1024 * 1024) {
                  killed = true;
                  sshd.kill();
              }
          });
    ASSERT_TRUE(killed);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].ended) << "the broken connection must be closed, not left hanging";
    EXPECT_LT(results[0].received, size);
    ASSERT_TRUE(waitUntil(
        [&] { return tunnel.LastFailureText().contains(QStringLiteral("verbroken")); }, 10000))
        << tunnel.LastFailureText().toStdString();
    EXPECT_TRUE(tunnel.IsListening());

    // While the server is away a connection is closed; once it is back, the
    // next connection gets a fresh login.
    const int fd = connectTo(local);
    ASSERT_GE(fd, 0);
    QByteArray nothing;
    EXPECT_TRUE(readToEnd(fd, nothing, 30000));
    ::close(fd);

    ASSERT_TRUE(sshd.start(sshd.port()));
    EXPECT_EQ(
        roundTrip(local, QByteArrayLiteral("weer verbonden")), QByteArrayLiteral("weer verbonden"));
    EXPECT_TRUE(tunnel.StopListening().ok());
    EXPECT_TRUE(tunnel.Shutdown(1000).ok());
}

TEST(SshTunnelLoad, ThousandConnectionsLeakNeitherDescriptorsNorThreads)
{
    TestDir data;
    EchoServer echo;
    const int fdsBefore = openDescriptors();
    const int threadsBefore = threadCount();
    {
        SshTunnel tunnel(data.path());
        TunnelSetup setup = configure(envSshPort(), echo.port());
        const int local = freePort();
        ASSERT_TRUE(setup.start(tunnel, local).ok());
        ASSERT_EQ(roundTrip(local, QByteArrayLiteral("warm")), QByteArrayLiteral("warm"));
        ASSERT_TRUE(waitUntil([&] { return echo.accepted() == 1; }, 5000));
        // The tunnel's own descriptors (listener, session, wake-up) and its thread.
        const int fdsRunning = openDescriptors();
        const int threadsRunning = threadCount();

        int good = 0;
        for (int batch = 0; batch < 100; ++batch) {
            // Ten at a time, each with its own message.
            const std::vector<EchoResult> results = runEchoClients(local, 10, 64 + batch, 60000);
            for (const EchoResult &r : results)
                good += r.ok() ? 1 : 0;
        }
        EXPECT_EQ(good, 1000);
        EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= fdsRunning; }, 10000))
            << openDescriptors() << " descriptors open, " << fdsRunning
            << " before the connections";
        EXPECT_EQ(threadCount(), threadsRunning);
        EXPECT_TRUE(tunnel.StopListening().ok());
        EXPECT_TRUE(tunnel.Shutdown(1000).ok());
    }
    // A worker that did not end within Shutdown's wait is let go and closes its
    // own descriptors as it ends (slow under the sanitizers): give it that time.
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= fdsBefore; }, 10000))
        << openDescriptors() << " descriptors open, " << fdsBefore << " before the tunnel";
    EXPECT_TRUE(waitUntil([&] { return threadCount() <= threadsBefore; }, 10000))
        << threadCount() << " threads, " << threadsBefore << " before the tunnel";
}

// A remote desktop's traffic is many small messages on a few connections at
// once, each waiting for its answer. libssh may take one connection's answer
// off the socket while serving another, so the pump must find it without a
// new socket event: every answer comes back whole and at once (a miss shows
// as an answer that waits for the next keepalive, seconds later).
class SshTunnelSmallMessages : public ::testing::TestWithParam<SshdInstance::Kind> { };

TEST_P(SshTunnelSmallMessages, AnswersInLockstepOnSeveralConnectionsComeBackWholeAndAtOnce)
{
    EchoTunnelVia t(GetParam());
    ASSERT_TRUE(t.start());

    constexpr int kConnections = 6;
    constexpr int kRounds = 150;
    std::vector<int> fds;
    for (int i = 0; i < kConnections; ++i) {
        const int fd = connectTo(t.local);
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
    }
    for (int round = 0; round < kRounds; ++round) {
        std::vector<QByteArray> sent;
        for (int i = 0; i < kConnections; ++i) {
            // 1 to 300 bytes, different on every connection and round.
            const int length = 1 + (round * 37 + i * 53) % 300;
            sent.push_back(QByteArray(length, char('a' + (round + i) % 26)));
            ASSERT_TRUE(sendAll(fds[size_t(i)], sent.back()));
        }
        // Well under the keepalive's 10 s: an answer left in libssh's buffer
        // would wait for that.
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        std::vector<QByteArray> got(kConnections);
        for (int i = 0; i < kConnections; ++i) {
            while (got[size_t(i)].size() < sent[size_t(i)].size()) {
                const auto left
                    = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                          .count();
                pollfd p { fds[size_t(i)], POLLIN, 0 };
                ASSERT_GT(::poll(&p, 1, int(std::max<qint64>(0, left))), 0)
                    << "round " << round << ", connection " << i << ": " << got[size_t(i)].size()
                    << " of " << sent[size_t(i)].size() << " bytes came back";
                char buffer[512];
                const ssize_t n = ::recv(fds[size_t(i)], buffer, sizeof buffer, 0);
                ASSERT_GT(n, 0) << "round " << round << ", connection " << i << " ended";
                got[size_t(i)].append(buffer, n);
            }
            ASSERT_EQ(got[size_t(i)], sent[size_t(i)]) << "round " << round << ", connection " << i;
        }
    }
    for (const int fd : fds)
        ::close(fd);
    EXPECT_EQ(t.echo.accepted(), kConnections);
}

INSTANTIATE_TEST_SUITE_P(Servers, SshTunnelSmallMessages, bothServers(), serverName);
