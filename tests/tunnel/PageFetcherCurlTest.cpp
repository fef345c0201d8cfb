/*
 * Runs CurlPageFetcher against a scripted loopback server and checks the text, the error and the
 * states of a fetch. A typical test queues a reply, calls OpenURL(), which keeps the event loop
 * running until the request is over, and then compares what the fixture's state handler recorded.
 * A complete reply gives 3,4,8,12,9,10; a failed fetch ends in 11, and 4 is absent when no
 * connection was made. The recorded states pile up over fetches, so tests that compare them per
 * fetch clear them first. The two tables at RedirectRuleFor and MergedNoProxy need no server.
 */
#include "tunnel/CurlPageFetcher.h"
#include "tunnel/LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using Behaviour = LoopbackHttpServer::Behaviour;
using Reply = LoopbackHttpServer::Reply;

namespace {

// A loopback port that is bound but not listening: connecting to it is refused.
class RefusingPort {
public:
    // The socket stays open as long as the object lives, so the port cannot go to another listener
    // before the fetch. If a call fails, the port stays 0, which the caller can test for.
    RefusingPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(m_fd); }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    // Only the pointer to the name is kept, so the name must outlive the object, as a string
    // literal does.
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name)
    {
        // An unset variable leaves m_old without a value, which differs from a variable set to
        // empty text: the destructor removes the first and restores the second.
        if (qEnvironmentVariableIsSet(name))
            m_old = qgetenv(name);
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_old)
            qputenv(m_name, *m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    std::optional<QByteArray> m_old;
};

// Listing /proc/self/fd opens a descriptor of its own, so compare two counts rather than rely on a
// single one.
int entriesIn(const QString &dir)
{
    return static_cast<int>(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

// User plus system time of the whole process, the server's thread included. For example, 1 s and
// 250000 microseconds give 1.25.
double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool contains(const std::vector<int> &states, int state)
{
    return std::find(states.begin(), states.end(), state) != states.end();
}

// The body of a fetch, or the empty text when it failed.
QString bodyOf(const Result<QString> &page)
{
    return page.valueOr(QString());
}

// Why a fetch failed; empty after a success.
QString whyOf(const Result<QString> &page)
{
    return page ? QString() : page.problem().text;
}

} // namespace

// GoogleTest builds a new fixture for each test, so a test starts with its own server, an empty
// reply queue and no recorded states.
class PageFetcherCurlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fetcher.setRequestTimeout(20);
        fetcher.setStateHandler([this](int state) {
            states.push_back(state);
            // Once a state arrives on another thread this stays false, whatever thread the later
            // ones come on.
            onUiThread = onUiThread && QThread::currentThread() == qApp->thread();
        });
    }

    // One text instead of a vector, so a failed comparison prints the whole sequence: { 3, 9, 10,
    // 11 } becomes "3,9,10,11".
    std::string history() const
    {
        QStringList parts;
        for (const int state : states)
            parts << QString::number(state);
        return parts.join(QLatin1Char(',')).toStdString();
    }

    LoopbackHttpServer server;
    CurlPageFetcher fetcher;
    std::vector<int> states;
    bool onUiThread = true;
};

TEST_F(PageFetcherCurlTest, GoodReplyGivesBodyAndStatesInOrderOnTheUiThread)
{
    server.enqueue(Reply::answer("ok"));

    const Result<QString> page = fetcher.OpenURL(server.url(QStringLiteral("/rdp/test.php")));
    ASSERT_TRUE(page.ok()) << whyOf(page).toStdString();
    EXPECT_EQ(*page, QStringLiteral("ok"));

    EXPECT_EQ(history(), "3,4,8,12,9,10");
    EXPECT_TRUE(onUiThread);
    EXPECT_FALSE(fetcher.StillExecuting());
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(server.requests().first().startsWith("GET /rdp/test.php HTTP/1.1\r\n"));
}

TEST_F(PageFetcherCurlTest, BodiesAreDecodedAsUtf8OrWindows1252)
{
    struct Row {
        QByteArray body;
        QString text;
    };
    // The first two rows are the same text in two encodings. The byte e9 followed by a space is
    // not valid UTF-8, so the second body is read as Windows-1252, where 80 is the euro sign.
    const Row rows[] = {
        { QByteArray("msg,Caf\xc3\xa9 \xe2\x82\xac"), QStringLiteral(u"msg,Caf\u00e9 \u20ac") },
        { QByteArray("msg,Caf\xe9 \x80"), QStringLiteral(u"msg,Caf\u00e9 \u20ac") },
        // Spaces and line breaks are the caller's business.
        { QByteArray(" ok \r\n"), QStringLiteral(" ok \r\n") },
    };
    for (const Row &row : rows) {
        server.enqueue(Reply::answer(row.body));
        EXPECT_EQ(bodyOf(fetcher.OpenURL(server.url())), row.text) << row.body.toHex().constData();
    }
}

TEST_F(PageFetcherCurlTest, RefusedPortGoesFromConnectingStraightToDisconnecting)
{
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);

    QElapsedTimer clock;
    clock.start();
    const Result<QString> page
        = fetcher.OpenURL(QStringLiteral("http://127.0.0.1:%1/rdp/test.php").arg(refusing.port()));

    ASSERT_FALSE(page.ok());
    EXPECT_FALSE(whyOf(page).isEmpty());
    EXPECT_EQ(history(), "3,9,10,11");
    // Below the fixture's 20 s timeout, so a refusal that was only noticed by running into the
    // timeout would fail here.
    EXPECT_LT(clock.elapsed(), 15000);
}

TEST_F(PageFetcherCurlTest, AcceptedThenClosedWithoutReplyIsConnectedButNoResponse)
{
    // The system completes the TCP connection in both cases, so the fetcher reaches 4 whether or
    // not the server reads the request. No reply byte follows, so 8 and 12 stay away.
    for (const Behaviour behaviour : { Behaviour::CloseWithoutReply, Behaviour::CloseAtOnce }) {
        states.clear();
        server.enqueue(Reply::without(behaviour));

        const Result<QString> page = fetcher.OpenURL(server.url());

        EXPECT_EQ(history(), "3,4,9,10,11") << static_cast<int>(behaviour);
        EXPECT_FALSE(contains(states, PageFetcher::ResponseReceived));
        ASSERT_FALSE(page.ok());
        EXPECT_FALSE(whyOf(page).isEmpty());
    }
}

// The server would hold the connection for up to 120 s, so the 1 s timeout is what has to end the
// fetch. The lower bound of 900 ms leaves room for timer rounding, and the upper one for a busy
// machine.
TEST_F(PageFetcherCurlTest, TimeoutEndsASilentRequest)
{
    server.enqueue(Reply::without(Behaviour::NeverReply));
    fetcher.setRequestTimeout(1);

    QElapsedTimer clock;
    clock.start();
    const Result<QString> page = fetcher.OpenURL(server.url());
    const qint64 elapsed = clock.elapsed();

    ASSERT_FALSE(page.ok());
    EXPECT_TRUE(whyOf(page).contains(QStringLiteral("1 seconden"))) << whyOf(page).toStdString();
    EXPECT_EQ(history(), "3,4,9,10,11");
    EXPECT_GE(elapsed, 900);
    EXPECT_LT(elapsed, 20000);
}

TEST_F(PageFetcherCurlTest, SlowReplyWithinTheTimeoutArrives)
{
    // The delay of 1.5 s is well within the 30 s timeout, and waiting must not add or change a
    // state.
    server.enqueue(Reply::answer("late").after(1500));
    fetcher.setRequestTimeout(30);

    EXPECT_EQ(bodyOf(fetcher.OpenURL(server.url())), QStringLiteral("late"));
    EXPECT_EQ(history(), "3,4,8,12,9,10");
}

// The timer can only tick while OpenURL() runs the event loop, so each tick must see a request in
// progress. At 20 ms per tick, a 500 ms delay leaves room for about 25 ticks; asking for just one
// keeps a loaded machine from failing the test.
TEST_F(PageFetcherCurlTest, TimersRunAndSeeStillExecutingWhileTheReplyIsPending)
{
    server.enqueue(Reply::answer("ok").after(500));
    std::vector<bool> seen;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(
        &timer, &QTimer::timeout, &timer, [&] { seen.push_back(fetcher.StillExecuting()); });
    timer.start();

    const QString text = bodyOf(fetcher.OpenURL(server.url()));
    // Read before the event loop can run again, so ticks from after the request are not counted.
    const std::size_t ticksDuringRequest = seen.size();
    timer.stop();

    EXPECT_EQ(text, QStringLiteral("ok"));
    EXPECT_GE(ticksDuringRequest, 1u);
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool executing) { return executing; }));
    EXPECT_FALSE(fetcher.StillExecuting());
}

TEST_F(PageFetcherCurlTest, WaitingSleepsInsteadOfSpinning)
{
    server.enqueue(Reply::answer("ok").after(1500));

    // The server's thread is part of this measurement, but it sleeps in poll during the delay and
    // adds next to nothing.
    const double before = cpuSeconds();
    EXPECT_EQ(bodyOf(fetcher.OpenURL(server.url())), QStringLiteral("ok"));
    const double used = cpuSeconds() - before;

    // A polling wait would burn about the whole 1.5 s.
    EXPECT_LT(used, 0.5);
}

// The timer fires after 50 ms inside the event loop of the first OpenURL(), whose reply is held
// for 300 ms, so the second call is nested in the first. It must return an error at once, without
// reporting states of its own or opening a connection; the history and the connection count check
// that.
TEST_F(PageFetcherCurlTest, SecondRequestDuringARequestIsRefusedAndTheFirstGoesOn)
{
    server.enqueue(Reply::answer("first").after(300));
    // A start value that is not empty, so a timer that never fired cannot pass for a refused
    // request.
    QString nestedText = QStringLiteral("not called");
    QString nestedError;
    QTimer nested;
    nested.setSingleShot(true);
    QObject::connect(&nested, &QTimer::timeout, &nested, [&] {
        const Result<QString> page = fetcher.OpenURL(server.url(QStringLiteral("/other")));
        nestedText = bodyOf(page);
        nestedError = whyOf(page);
    });
    nested.start(50);

    const Result<QString> first = fetcher.OpenURL(server.url());
    ASSERT_TRUE(first.ok()) << whyOf(first).toStdString();
    EXPECT_EQ(*first, QStringLiteral("first"));

    EXPECT_TRUE(nestedText.isEmpty());
    EXPECT_FALSE(nestedError.isEmpty());
    EXPECT_EQ(history(), "3,4,8,12,9,10");
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(PageFetcherCurlTest, HeaderHasStatusLineFirstAndCrLfBetweenLines)
{
    server.enqueue(Reply::answer("missing", 404, "Not Found")
                       .header("X-Kovra", "yes")
                       .header("Content-Type", "text/plain"));

    // An error status is still a response: its body is the text.
    EXPECT_EQ(bodyOf(fetcher.OpenURL(server.url())), QStringLiteral("missing"));

    const QString header = fetcher.GetHeader();
    const QStringList lines = header.split(QStringLiteral("\r\n"));
    // The server sends five lines here: the status line, the two headers set above, Content-Length
    // and Connection.
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines.first(), QStringLiteral("HTTP/1.1 404 Not Found"));
    EXPECT_TRUE(lines.contains(QStringLiteral("X-Kovra: yes")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Content-Length: 7")));
    EXPECT_FALSE(header.endsWith(QStringLiteral("\r\n")));
    // A line break left at the end, or a doubled one, would show up as an empty line after the
    // split.
    for (const QString &line : lines) {
        EXPECT_FALSE(line.isEmpty());
        EXPECT_FALSE(line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r')))
            << line.toStdString();
    }
}

TEST_F(PageFetcherCurlTest, StatusLineOfAGoodReplyEndsInOk)
{
    server.enqueue(Reply::answer("versie=2.9"));
    ASSERT_TRUE(fetcher.OpenURL(server.url(QStringLiteral("/public/abupdate/ab_update"))).ok());
    // Section 0 is the text before the first line break, here the status line with the default
    // status 200 and reason OK.
    EXPECT_TRUE(
        fetcher.GetHeader().section(QStringLiteral("\r\n"), 0, 0).endsWith(QStringLiteral("OK")));
}

TEST_F(PageFetcherCurlTest, RedirectFromAPageOnThisMachineIsNotFollowed)
{
    // Through the tunnel a redirect could reach any other service here.
    RefusingPort other;
    // Three kinds of target: a full address on the same server, another port on this machine, and
    // a relative path.
    for (const QByteArray &location : { server.url(QStringLiteral("/final")).toLatin1(),
             "http://127.0.0.1:" + QByteArray::number(other.port()) + "/",
             QByteArrayLiteral("/relative") }) {
        states.clear();
        // The server keeps its requests over the rounds, so the check is on growth. Following
        // "/final" or "/relative" would reach this same server and add a second request.
        const qsizetype before = server.requests().size();
        server.enqueue(Reply::answer("moved", 302, "Found").header("Location", location));

        const Result<QString> page = fetcher.OpenURL(server.url(QStringLiteral("/start")));
        EXPECT_FALSE(page.ok()) << location.toStdString();
        EXPECT_TRUE(whyOf(page).contains(QStringLiteral("verwijst door")))
            << whyOf(page).toStdString();
        ASSERT_EQ(server.requests().size(), before + 1);
        EXPECT_TRUE(server.requests().back().startsWith("GET /start "));
        // A response came, hence 8, but there is no 12 as in a complete fetch, and the fetch ends
        // as an error.
        EXPECT_EQ(history(), "3,4,8,9,10,11");
    }
}

TEST_F(PageFetcherCurlTest, ReplyOverTheCapIsAFailedFetch)
{
    struct Row {
        qsizetype size;
        bool ok;
    };
    // Both sides of the limit: exactly kMaxPageBytes passes and one byte more fails. A reply that
    // is too large gives no text at all, not the first part of it.
    for (const Row row : { Row { kMaxPageBytes, true }, Row { kMaxPageBytes + 1, false },
             Row { 8 * kMaxPageBytes, false } }) {
        states.clear();
        server.enqueue(Reply::answer(QByteArray(row.size, '#')));
        const Result<QString> page
            = fetcher.OpenURL(server.url(QStringLiteral("/rdp/abpclist.php")));
        EXPECT_EQ(bodyOf(page).size(), row.ok ? row.size : 0) << row.size;
        EXPECT_EQ(page.ok(), row.ok) << whyOf(page).toStdString();
        EXPECT_EQ(states.back(), row.ok ? PageFetcher::Disconnected : PageFetcher::Error);
    }
}

TEST(RedirectRuleFor, Table)
{
    struct Row {
        const char *url;
        bool follow;
        const char *protocols;
    };
    const Row rows[] = {
        { "http://localhost:40001/rdp/test.php", false, "http,https" },
        { "http://LOCALHOST.:40001/rdp/", false, "http,https" },
        { "http://tunnel.localhost/", false, "http,https" },
        { "http://127.0.0.1:40001/", false, "http,https" },
        { "http://127.1.2.3/", false, "http,https" },
        { "http://[::1]:80/", false, "http,https" },
        { "http://[::ffff:127.0.0.1]/", false, "http,https" },
        { "not a url", false, "http,https" },
        { "https://update.kovra.example/versie", true, "https" },
        { "HTTPS://update.kovra.example/", true, "https" },
        { "http://update.kovra.example/", true, "http,https" },
        { "http://localhost.kovra.example/", true, "http,https" },
    };
    for (const Row &row : rows) {
        const RedirectRule rule = RedirectRuleFor(QLatin1String(row.url));
        EXPECT_EQ(rule.follow, row.follow) << row.url;
        EXPECT_EQ(rule.protocols, QByteArray(row.protocols)) << row.url;
    }
}

// The local names are added behind the user's own list, and a list of only spaces counts as empty.
// A lone "*" already exempts every host, so it stays as it is.
TEST(MergedNoProxy, Table)
{
    struct Row {
        const char *user;
        const char *merged;
    };
    const Row rows[] = {
        { "", "localhost,127.0.0.1,::1" },
        { "  ", "localhost,127.0.0.1,::1" },
        { "intranet.school,.lan", "intranet.school,.lan,localhost,127.0.0.1,::1" },
        { "*", "*" },
    };
    for (const Row &row : rows)
        EXPECT_EQ(MergedNoProxy(row.user), QByteArray(row.merged)) << row.user;
}

TEST_F(PageFetcherCurlTest, OnlyHttpAndHttpsAreFetchedOrFollowed)
{
    RefusingPort refusing;
    // The dict address points at the running server, so a fetcher that did try it would raise the
    // connection count checked below.
    for (const QString &url : { QStringLiteral("file:///etc/hostname"),
             QStringLiteral("ftp://127.0.0.1:%1/").arg(refusing.port()),
             QStringLiteral("dict://127.0.0.1:%1/").arg(server.port()) }) {
        states.clear();
        const Result<QString> page = fetcher.OpenURL(url);
        EXPECT_FALSE(page.ok()) << url.toStdString();
        EXPECT_FALSE(whyOf(page).isEmpty());
        // The same history as a refused port: nothing was connected, so there is no 4.
        EXPECT_EQ(history(), "3,9,10,11");
    }
    EXPECT_EQ(server.connectionCount(), 0);

    states.clear();
    // This time the first request is plain http and gets its reply; what must not happen is that
    // the file named in Location is read.
    server.enqueue(Reply::answer({}, 302, "Found").header("Location", "file:///etc/hostname"));
    const Result<QString> redirected = fetcher.OpenURL(server.url());
    EXPECT_FALSE(redirected.ok());
    EXPECT_FALSE(whyOf(redirected).isEmpty());
    EXPECT_EQ(states.back(), PageFetcher::Error);
}

TEST_F(PageFetcherCurlTest, ProxyFromTheEnvironmentIsNotUsedForTheLocalMachine)
{
    // Nothing listens on the proxy's port, so a fetch that went through it would fail. Getting
    // "ok" therefore shows a direct connection.
    RefusingPort proxy;
    const QByteArray proxyUrl = "http://127.0.0.1:" + QByteArray::number(proxy.port());
    const ScopedEnv http("http_proxy", proxyUrl);
    const ScopedEnv all("ALL_PROXY", proxyUrl);
    // Emptied so that an exception for local hosts already in the environment cannot make the test
    // pass; it has to come from the fetcher.
    const ScopedEnv none("no_proxy", QByteArray());

    // The exceptions are matched by host as written, so the name and the address are tried
    // separately.
    for (const QString &host : { QStringLiteral("localhost"), QStringLiteral("127.0.0.1") }) {
        server.enqueue(Reply::answer("ok"));
        const Result<QString> page = fetcher.OpenURL(
            QStringLiteral("http://%1:%2/rdp/test.php").arg(host).arg(server.port()));
        EXPECT_EQ(bodyOf(page), QStringLiteral("ok"))
            << host.toStdString() << ": " << whyOf(page).toStdString();
    }
}

TEST_F(PageFetcherCurlTest, HundredRequestsInARowLeakNeitherDescriptorsNorThreads)
{
    // The first fetch may set up things that stay for the life of the process. Counting after it
    // keeps those out of the comparison.
    server.enqueue(Reply::answer("warm-up"));
    ASSERT_EQ(bodyOf(fetcher.OpenURL(server.url())), QStringLiteral("warm-up"));
    const int descriptors = entriesIn(QStringLiteral("/proc/self/fd"));
    const int threads = entriesIn(QStringLiteral("/proc/self/task"));

    int matching = 0;
    for (int i = 0; i < 100; ++i) {
        const QByteArray body = "reply " + QByteArray::number(i);
        server.enqueue(Reply::answer(body));
        states.clear();
        if (bodyOf(fetcher.OpenURL(server.url())) == QString::fromLatin1(body)
            && history() == "3,4,8,12,9,10")
            ++matching;
    }

    EXPECT_EQ(matching, 100);
    // A leak of one descriptor per request would add 100, so the small margin hides no steady leak
    // while it allows for a few that come and go.
    EXPECT_LE(entriesIn(QStringLiteral("/proc/self/fd")), descriptors + 2);
    EXPECT_LE(entriesIn(QStringLiteral("/proc/self/task")), threads + 1);
}

// The timer ends the application's loops after 200 ms, while OpenURL() waits for a server that
// stays silent. The child's exit code carries the verdict: 0 only if the fetch failed with the
// text for an aborted request, nothing is still executing and it took under 20 s, far less than
// the 60 s timeout.
TEST(PageFetcherCurlDeathTest, ClosingTheProgramDuringARequestStopsItAtOnce)
{
    // In this style the child starts the test program afresh instead of going on from a bare fork,
    // which suits code that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in a child process: ending the application's loops cannot be undone.
    EXPECT_EXIT(
        {
            LoopbackHttpServer server;
            server.enqueue(Reply::without(Behaviour::NeverReply));
            CurlPageFetcher fetcher;
            fetcher.setRequestTimeout(60);
            QTimer::singleShot(200, qApp, [] { QCoreApplication::exit(0); });
            QElapsedTimer clock;
            clock.start();
            const Result<QString> page = fetcher.OpenURL(server.url());
            const bool stopped = !page.ok()
                && page.problem().text.contains(QStringLiteral("afgebroken"))
                && !fetcher.StillExecuting() && clock.elapsed() < 20000;
            std::_Exit(stopped ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
