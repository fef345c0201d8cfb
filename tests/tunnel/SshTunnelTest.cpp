/*
 * Runs the tunnel end to end against an SSH server and an echo server, with small socket clients
 * at the local port, and checks both what the clients get back and what the tunnel reports. A
 * typical test builds a data folder and a tunnel on it, starts the tunnel through a setup object,
 * sends bytes, then stops listening before shutting down. Starting succeeds as soon as the port
 * listens; login results arrive later, so failures are waited for rather than read at once. The
 * known_hosts file in the data folder outlives a stop, which lets several tests restart the same
 * tunnel and compare that file byte for byte.
 */
#include "tunnel/SshTunnel.h"

#include "common/TestSupport.h"
#include "tunnel/SshTunnelLogin.h"
#include "tunnel/SshTunnelTestPeers.h"

#include <QFile>
#include <QXmlStreamReader>
#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>

using namespace tunneltest;

namespace {

// The local addresses listening on port, as /proc/net/tcp lists them ("0100007F" is 127.0.0.1).
QStringList listenAddresses(int port)
{
    // An unreadable table gives an empty list, which a caller that expects an address sees as a
    // mismatch. IPv6 listeners are in another table and do not show up here.
    QStringList addresses;
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return addresses;
    // The table writes ports as four upper-case hex digits, so port 2222 has to be looked up as
    // "08AE".
    const QString portHex = QStringLiteral("%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Field 1 is the local address with its port and field 3 the socket state, where "0A"
        // means listening. The size check skips the empty piece after the last newline, and the
        // heading row fails the state check. The colon before the port ties the match to the whole
        // port field; the eight characters in front are the IPv4 address.
        if (fields.size() > 3 && fields[3] == "0A" && fields[1].endsWith(":" + portHex.toLatin1()))
            addresses << QString::fromLatin1(fields[1].left(8));
    }
    return addresses;
}

} // namespace

// Covers both sides of trust on first use: the first login writes the server's key, and a restart
// on the same data folder accepts it without touching the file.
TEST(SshTunnel, ForwardsThroughTheServerAndRecordsItsKeyOnFirstUse)
{
    TestDir data;
    EchoServer echo;
    SshTunnel tunnel(data.path());
    TunnelSetup setup = configure(envSshPort(), echo.port());
    const int local = freePort();

    ASSERT_TRUE(setup.start(tunnel, local).ok());
    EXPECT_TRUE(tunnel.IsListening());
    EXPECT_EQ(
        roundTrip(local, QByteArrayLiteral("hallo school")), QByteArrayLiteral("hallo school"));

    const QByteArray knownHosts = readBytes(data.file(QStringLiteral("known_hosts")));
    // The bracketed form with a port is used only for ports other than 22, so this expects the
    // test server to run on another port.
    EXPECT_TRUE(knownHosts.contains("[127.0.0.1]:" + QByteArray::number(envSshPort())))
        << knownHosts.toStdString();
    EXPECT_FALSE(tunnel.HostKeyChanged());
    EXPECT_TRUE(tunnel.LastFailureText().isEmpty()) << tunnel.LastFailureText().toStdString();

    // The second run knows the key and goes on.
    EXPECT_TRUE(tunnel.StopListening().ok());
    EXPECT_TRUE(tunnel.Shutdown(1000).ok());
    ASSERT_TRUE(setup.start(tunnel, local).ok());
    EXPECT_EQ(roundTrip(local, QByteArrayLiteral("weer")), QByteArrayLiteral("weer"));
    // Equal bytes show that the second login neither added a duplicate entry nor rewrote the
    // first.
    EXPECT_EQ(readBytes(data.file(QStringLiteral("known_hosts"))), knownHosts);

    EXPECT_TRUE(tunnel.StopListening().ok());
    EXPECT_FALSE(tunnel.IsListening());
    EXPECT_TRUE(tunnel.Shutdown(1000).ok());
    EXPECT_EQ(connectTo(local), -1) << "the port still accepts connections after the stop";
}

TEST(SshTunnel, ListensOnLoopbackOnly)
{
    TestDir data;
    SshTunnel tunnel(data.path());
    TunnelSetup setup = configure(envSshPort(), 9);
    const int local = freePort();
    ASSERT_TRUE(setup.start(tunnel, local).ok());
    // Comparing the whole list also catches an extra listener: one on all IPv4 interfaces would
    // add "00000000" and make the lists differ.
    EXPECT_EQ(listenAddresses(local), QStringList { QStringLiteral("0100007F") });
    tunnel.StopListening();
    tunnel.Shutdown(1000);
}

// Clients may connect as soon as the port listens, so their bytes and their half-close must both
// be kept until the session is ready. Each client sends its own text, which would reveal answers
// that got swapped between connections.
TEST(SshTunnel, ConnectionsMadeBeforeTheLoginWaitForIt)
{
    EchoTunnel t;
    ASSERT_TRUE(t.listening);
    // Straight after the start, while the session still logs in.
    std::vector<int> fds;
    for (int i = 0; i < 5; ++i) {
        fds.push_back(connectTo(t.local));
        ASSERT_GE(fds.back(), 0);
        ASSERT_TRUE(sendAll(fds.back(), "vroeg " + QByteArray::number(i)));
        ::shutdown(fds.back(), SHUT_WR);
    }
    for (int i = 0; i < 5; ++i) {
        QByteArray back;
        EXPECT_TRUE(readToEnd(fds[static_cast<size_t>(i)], back, 20000));
        EXPECT_EQ(back, "vroeg " + QByteArray::number(i));
        ::close(fds[static_cast<size_t>(i)]);
    }
}

TEST(SshTunnel, HalfCloseCarriesTheReplyAfterTheClientFinishedSending)
{
    EchoTunnel t;
    ASSERT_TRUE(t.listening);

    // The echo server only ends its side after the client's end arrived, so
    // the whole reply has to travel after the client's half-close.
    QByteArray message(3 * 1024 * 1024 + 17, 'x');
    // Because 7 is odd, the pattern takes all 256 byte values before it repeats. Lost or shifted
    // data therefore shows up unless the shift is a multiple of 256, and the extra 17 bytes keep
    // the total of 3145745 off any round block size.
    for (qsizetype i = 0; i < message.size(); ++i)
        message[i] = static_cast<char>(i * 7);
    EXPECT_EQ(roundTrip(t.local, message), message);
    // With an empty message there is nothing to forward but the end of the stream, which must
    // still travel to the echo server and back.
    EXPECT_EQ(roundTrip(t.local, QByteArray()), QByteArray());
}

TEST(SshTunnel, KeyboardInteractiveLoginIsAnsweredWithThePassword)
{
    TestDir data;
    EchoServer echo;
    SshdInstance sshd(true);
    ASSERT_GT(sshd.port(), 0);
    SshTunnel tunnel(data.path());
    TunnelSetup setup = configure(sshd.port(), echo.port());
    const int local = freePort();
    ASSERT_TRUE(setup.start(tunnel, local).ok());
    EXPECT_EQ(roundTrip(local, QByteArrayLiteral("toetsenbord")), QByteArrayLiteral("toetsenbord"));
    EXPECT_TRUE(tunnel.LastFailureText().isEmpty()) << tunnel.LastFailureText().toStdString();
}

// One way for a login to fail, with a piece of the Dutch failure text that must result.
struct LoginFailureCase {
    // Becomes part of the test's name, so it may hold only letters and digits.
    const char *name;
    // The rows set at most one of the two flags. With both false, the tunnel is pointed at a port
    // where nothing listens.
    bool wrongPassword;
    bool silentServer; // accepts TCP and never speaks
    const char *expected;
};

class SshTunnelLoginFailure : public ::testing::TestWithParam<LoginFailureCase> { };

// Whatever the cause, a login failure must close the waiting client without sending it a byte,
// leave a readable reason, keep the listener open and not delay the stop.
TEST_P(SshTunnelLoginFailure, ClosesWaitingConnectionsAndSaysWhy)
{
    const LoginFailureCase &row = GetParam();
    TestDir data;
    EchoServer echo;
    int silentPort = 0;
    // The kernel completes TCP connections on a listening socket by itself, so the tunnel connects
    // but never receives an SSH greeting. The value -1 marks the rows without such a socket and
    // skips the close at the end.
    const int silentFd = row.silentServer ? listenOn(0, &silentPort) : -1;
    int sshPort = envSshPort();
    if (row.silentServer)
        sshPort = silentPort;
    else if (!row.wrongPassword)
        sshPort = freePort(); // nothing listens there

    // Only the silent server has to run into the login timeout; 1.5 s keeps that well inside the
    // waits below.
    SshTunnelTimings timings;
    if (row.silentServer)
        timings.loginTimeoutMs = 1500;
    SshTunnel tunnel(data.path(), timings);
    const QString password = row.wrongPassword ? QStringLiteral("fout-wachtwoord-123") : QString();
    TunnelSetup setup = configure(sshPort, echo.port(), password);
    const int local = freePort();
    // Succeeds in every row, since starting covers only the local port and not the login.
    ASSERT_TRUE(setup.start(tunnel, local).ok());

    const int fd = connectTo(local);
    ASSERT_GE(fd, 0);
    // The result is not checked, because the tunnel may already have closed the connection by the
    // time this is sent.
    sendAll(fd, QByteArrayLiteral("GET /rdp/test.php HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(closedWithoutData(fd));
    ::close(fd);

    // The client can see its connection close before the failure text is set, so the text is
    // polled for.
    ASSERT_TRUE(waitUntil([&] { return !tunnel.LastFailureText().isEmpty(); }, 10000));
    const QString text = tunnel.LastFailureText();
    EXPECT_TRUE(text.contains(QLatin1String(row.expected))) << text.toStdString();
    // Looks for the start of the wrong password used above, so a partly shown password is caught
    // too.
    EXPECT_FALSE(text.contains(QStringLiteral("fout-wachtwoord")))
        << "the password must never show";
    EXPECT_FALSE(tunnel.HostKeyChanged());
    // Must be true for the refused password only; an unreachable or silent server says nothing
    // about the password.
    EXPECT_EQ(tunnel.PasswordRefused(), row.wrongPassword);
    EXPECT_EQ(echo.accepted(), 0);

    // The listener stays and tries again for the next connection.
    EXPECT_TRUE(tunnel.IsListening());
    const int again = connectTo(local);
    ASSERT_GE(again, 0);
    EXPECT_TRUE(closedWithoutData(again));
    ::close(again);

    // Stopping and shutting down share one limit of 4 s, even after failed logins.
    const auto before = Clock::now();
    EXPECT_TRUE(tunnel.StopListening().ok());
    EXPECT_TRUE(tunnel.Shutdown(1000).ok());
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(4));
    if (silentFd >= 0)
        ::close(silentFd);
}

INSTANTIATE_TEST_SUITE_P(Cases, SshTunnelLoginFailure,
    ::testing::Values(LoginFailureCase { "WrongPassword", true, false, "wachtwoord is geweigerd" },
        LoginFailureCase {
            "NoServerListening", false, false, "Kan geen verbinding maken met de schoolserver" },
        LoginFailureCase { "ServerNeverAnswers", false, true, "time-out" }),
    [](const ::testing::TestParamInfo<LoginFailureCase> &info) {
        return std::string(info.param.name);
    });

// Uses a server of its own, because the test has to replace the host key.
TEST(SshTunnel, ChangedServerKeyIsRefusedWithBothFingerprints)
{
    TestDir data;
    EchoServer echo;
    SshdInstance sshd;
    ASSERT_GT(sshd.port(), 0);
    const QString oldPrint = sshd.fingerprint();
    // Also guards the check on the failure text below: every string contains an empty one, so a
    // missing fingerprint would pass unnoticed.
    ASSERT_TRUE(oldPrint.startsWith(QStringLiteral("SHA256:")));

    SshTunnel tunnel(data.path());
    TunnelSetup setup = configure(sshd.port(), echo.port());
    const int local = freePort();
    ASSERT_TRUE(setup.start(tunnel, local).ok());
    ASSERT_EQ(roundTrip(local, QByteArrayLiteral("eerste keer")), QByteArrayLiteral("eerste keer"));
    tunnel.StopListening();
    tunnel.Shutdown(1000);
    const QByteArray knownHosts = readBytes(data.file(QStringLiteral("known_hosts")));
    const int acceptedBefore = echo.accepted();

    // The server comes back on the same address with another key.
    const int port = sshd.port();
    sshd.stop();
    sshd.rekey();
    // The port has to be the same as before, since it is part of the known_hosts name. On another
    // port the server would count as unknown and its new key would simply be recorded.
    ASSERT_TRUE(sshd.start(port));
    const QString newPrint = sshd.fingerprint();
    ASSERT_NE(newPrint, oldPrint);

    ASSERT_TRUE(setup.start(tunnel, local).ok());
    const int fd = connectTo(local);
    ASSERT_GE(fd, 0);
    sendAll(fd, QByteArrayLiteral("geheim"));
    EXPECT_TRUE(closedWithoutData(fd));
    ::close(fd);
    ASSERT_TRUE(waitUntil([&] { return tunnel.HostKeyChanged(); }, 10000));

    const QString text = tunnel.LastFailureText();
    EXPECT_TRUE(text.contains(QStringLiteral("De identiteit van de schoolserver")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(oldPrint)) << text.toStdString();
    EXPECT_TRUE(text.contains(newPrint)) << text.toStdString();
    // The manager adds the advice to call the ICT staff; the tunnel does not say it twice.
    EXPECT_FALSE(text.contains(QStringLiteral("ict-er"))) << text.toStdString();
    EXPECT_EQ(echo.accepted(), acceptedBefore) << "nothing may pass a server with a changed key";
    // Rules out both replacing the old key and adding the new one beside it.
    EXPECT_EQ(readBytes(data.file(QStringLiteral("known_hosts"))), knownHosts)
        << "the recorded key must stay";

    const auto before = Clock::now();
    EXPECT_TRUE(tunnel.StopListening().ok());
    EXPECT_TRUE(tunnel.Shutdown(1000).ok());
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(4));
}

// Checks the naming rules directly, without a tunnel or server. Two spellings that gave different
// names would make a known server look new, and its key would be accepted as on first use.
TEST(SshTunnelKnownHosts, NameIsKeptInLowerCaseWithoutTrailingDots)
{
    struct Row {
        const char *server;
        int port;
        const char *name;
    };
    // Ports 22 and 0 give the bare name, any other port the bracketed form: "SCHOOL.NL.." with
    // 2222 becomes "[school.nl]:2222". The accented names are split into two literals because a
    // hex escape runs on through every hex digit, and the "c" or "C" that follows would be taken
    // into it.
    const Row rows[] = {
        { "school.nl", 22, "school.nl" },
        { "School.NL", 22, "school.nl" },
        { "school.nl.", 0, "school.nl" },
        { "SCHOOL.NL..", 2222, "[school.nl]:2222" },
        { "LocalHost", 22, "localhost" },
        { "127.0.0.1", 2200, "[127.0.0.1]:2200" },
        // Address literals in another spelling are the same address.
        { "127.1", 2200, "[127.0.0.1]:2200" },
        { "127.000.000.001", 22, "127.0.0.1" },
        { "0:0:0:0:0:0:0:1", 22, "::1" },
        { "[0:0:0:0:0:0:0:1]", 2200, "[::1]:2200" },
        { "FE80:0:0:0:0:0:0:A", 22, "fe80::a" },
        // An internationalised name, its punycode form and any case of either are one name.
        { "\xC3\x89"
          "cole.nl",
            22, "xn--cole-9oa.nl" },
        { "\xC3\xA9"
          "COLE.NL.",
            22, "xn--cole-9oa.nl" },
        { "XN--COLE-9OA.nl", 22, "xn--cole-9oa.nl" },
    };
    for (const Row &row : rows)
        EXPECT_EQ(KnownHostsName(row.server, row.port), row.name) << row.server;
    // The host field of the scanned line is replaced by the given name and the newline is dropped;
    // the key type and key stay as they were.
    EXPECT_EQ(KnownHostsLine("[school.nl]:2222", "[School.NL.]:2222 ssh-ed25519 AAAAC3\n"),
        QByteArray("[school.nl]:2222 ssh-ed25519 AAAAC3"));
    // Without a blank there is no host field to replace, and the result is empty.
    EXPECT_TRUE(KnownHostsLine("x", "no-blank").isEmpty());
}

// The same server typed in another spelling is the same server: a changed key
// is refused however the name is written, and the first entry is not added to.
TEST(SshTunnel, ChangedServerKeyIsRefusedWhateverTheSpellingOfTheName)
{
    TestDir data;
    EchoServer echo;
    SshdInstance sshd;
    ASSERT_GT(sshd.port(), 0);
    SshTunnelServices services;
    services.resolve = [](const std::string &, int port) {
        SshTunnelLookup lookup;
        SshTunnelAddress address;
        sockaddr_in a {};
        a.sin_family = AF_INET;
        // Port and address go into the structure in network byte order.
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::memcpy(&address.address, &a, sizeof a);
        // Tells how many bytes of the address field are in use, here those of an IPv4 address.
        address.length = sizeof a;
        lookup.addresses.push_back(address);
        return lookup;
    };
    SshTunnel tunnel(data.path(), {}, services);
    TunnelSetup setup = configure(sshd.port(), echo.port());
    setup.request.server = (QStringLiteral("School.Test."));
    const int local = freePort();
    ASSERT_TRUE(setup.start(tunnel, local).ok());
    ASSERT_EQ(roundTrip(local, QByteArrayLiteral("eerste")), QByteArrayLiteral("eerste"));
    tunnel.StopListening();
    tunnel.Shutdown(1000);
    const QByteArray knownHosts = readBytes(data.file(QStringLiteral("known_hosts")));
    // The blank at the end makes this match the complete host field, lower-cased and without the
    // final dot.
    EXPECT_TRUE(knownHosts.startsWith("[school.test]:" + QByteArray::number(sshd.port()) + " "))
        << knownHosts.toStdString();

    // Known in any spelling: no second entry.
    setup.request.server = (QStringLiteral("SCHOOL.test"));
    ASSERT_TRUE(setup.start(tunnel, local).ok());
    ASSERT_EQ(roundTrip(local, QByteArrayLiteral("tweede")), QByteArrayLiteral("tweede"));
    tunnel.StopListening();
    tunnel.Shutdown(1000);
    EXPECT_EQ(readBytes(data.file(QStringLiteral("known_hosts"))), knownHosts);

    const int port = sshd.port();
    sshd.stop();
    sshd.rekey();
    ASSERT_TRUE(sshd.start(port));
    const int acceptedBefore = echo.accepted();
    // Each round stops the tunnel again, so that the next spelling can start on the same local
    // port.
    for (const char *spelling : { "school.test", "School.Test", "SCHOOL.TEST.", "school.test.." }) {
        setup.request.server = (QLatin1String(spelling));
        ASSERT_TRUE(setup.start(tunnel, local).ok()) << spelling;
        const int fd = connectTo(local);
        ASSERT_GE(fd, 0);
        sendAll(fd, QByteArrayLiteral("geheim"));
        EXPECT_TRUE(closedWithoutData(fd)) << spelling;
        ::close(fd);
        EXPECT_TRUE(waitUntil([&] { return tunnel.HostKeyChanged(); }, 10000)) << spelling;
        tunnel.StopListening();
        tunnel.Shutdown(1000);
    }
    EXPECT_EQ(echo.accepted(), acceptedBefore) << "nothing may pass a server with a changed key";
    EXPECT_EQ(readBytes(data.file(QStringLiteral("known_hosts"))), knownHosts)
        << "a changed key must never be appended";
}

TEST(SshTunnel, RefusedForwardClosesThatConnectionAndSaysSo)
{
    TestDir data;
    EchoServer echo;
    SshTunnel tunnel(data.path());
    // The login itself works here; it is the server's connection to the target that fails. That
    // must cost only the one client its connection.
    TunnelSetup setup = configure(envSshPort(), freePort()); // nothing listens at the target
    const int local = freePort();
    ASSERT_TRUE(setup.start(tunnel, local).ok());

    // Repeated to show that a refusal does not keep later clients from being handled.
    for (int i = 0; i < 3; ++i) {
        const int fd = connectTo(local);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(closedWithoutData(fd));
        ::close(fd);
    }
    ASSERT_TRUE(waitUntil([&] { return !tunnel.LastFailureText().isEmpty(); }, 10000));
    EXPECT_TRUE(tunnel.LastFailureText().contains(QStringLiteral("weigerde de doorverbinding")))
        << tunnel.LastFailureText().toStdString();
    EXPECT_TRUE(tunnel.IsListening());
    EXPECT_TRUE(tunnel.StopListening().ok());
    EXPECT_TRUE(tunnel.Shutdown(1000).ok());
}

TEST(SshTunnel, WriteLastErrorWritesTheFailureAsXmlInTheDataFolder)
{
    TestDir data;
    SshTunnel tunnel(data.path());
    // A user name that libssh refuses puts markup characters into the failure.
    TunnelSetup setup = configure(envSshPort(), 9, QStringLiteral("niet-goed"));
    // These characters have a meaning in XML, so the file stays readable only if they are escaped.
    setup.request.loginName = (QStringLiteral("rdp<&>\"user"));
    const int local = freePort();
    ASSERT_TRUE(setup.start(tunnel, local).ok());
    // No client connects in this test: starting the tunnel is enough to set off the login that
    // fails.
    ASSERT_TRUE(waitUntil([&] { return !tunnel.LastFailureText().isEmpty(); }, 20000));

    const QString fileName = QStringLiteral("Laatste foutmelding.xml");
    EXPECT_TRUE(tunnel.WriteLastError(fileName).ok());
    const QByteArray bytes = readBytes(data.file(fileName));
    EXPECT_FALSE(bytes.contains("niet-goed")) << "the password must never be written";
    QXmlStreamReader xml(bytes);
    QString melding;
    // The loop also ends at malformed XML, because the reader then reports its end as well; the
    // error check after it tells the two apart.
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement
            && xml.name() == QLatin1String("Melding"))
            melding = xml.readElementText();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // The parsed text must equal the failure in memory, so escaping has lost or doubled nothing.
    EXPECT_EQ(melding, tunnel.LastFailureText());
    EXPECT_TRUE(melding.contains(QStringLiteral("rdp<&>\"user"))) << melding.toStdString();
    // Checks the raw bytes as well, to see the escapes as they stand in the file.
    EXPECT_TRUE(bytes.contains("rdp&lt;&amp;&gt;")) << bytes.toStdString();
    tunnel.StopListening();
    tunnel.Shutdown(1000);

    // A folder that cannot be written gives a failing status, not a crash.
    EXPECT_FALSE(tunnel.WriteLastError(QStringLiteral("geen/map/") + fileName).ok());
}

TEST(SshTunnel, PortInUseIsRefusedAndReported)
{
    TestDir data;
    int port = 0;
    // Port 0 lets the system pick a free port, which comes back through the pointer. The socket
    // stays open until the end of the test to keep that port taken.
    const int taken = listenOn(0, &port);
    ASSERT_GE(taken, 0);
    SshTunnel tunnel(data.path());
    TunnelSetup setup = configure(envSshPort(), 9);
    // Unlike a failed login, a port that cannot be opened is reported by the start itself, so the
    // failure text can be read without waiting.
    EXPECT_FALSE(setup.start(tunnel, port).ok());
    EXPECT_FALSE(tunnel.IsListening());
    EXPECT_TRUE(tunnel.LastFailureText().contains(QString::number(port)))
        << tunnel.LastFailureText().toStdString();
    // Stopping and shutting down must also succeed after a start that failed.
    EXPECT_TRUE(tunnel.StopListening().ok());
    EXPECT_TRUE(tunnel.Shutdown(1000).ok());
    ::close(taken);
}

// Callers may stop and shut down without knowing whether a start ever happened; neither call may
// fail or leave a failure text behind.
TEST(SshTunnel, StoppingATunnelThatNeverStartedIsHarmless)
{
    TestDir data;
    SshTunnel tunnel(data.path());
    EXPECT_FALSE(tunnel.IsListening());
    EXPECT_TRUE(tunnel.StopListening().ok());
    EXPECT_TRUE(tunnel.Shutdown(1000).ok());
    EXPECT_TRUE(tunnel.LastFailureText().isEmpty());
}
