#include "takeover/ClientOutcome.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

using Kind = ClientOutcome::Kind;

// Standard error of xfreerdp 2.11 as captured against FreeRDP's shadow server.
QStringList captured(const char *name)
{
    QFile file(QStringLiteral(KOVRA_TEST_DATA_DIR "/rdp_client/") + QString::fromUtf8(name));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing fixture " << name;
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A line in the client's own form, for errors the test server cannot cause
// (a Windows workstation names them itself).
QStringList lastError(const char *function, const char *name)
{
    return { QStringLiteral("[10:00:00:000] [100:101] [ERROR][com.freerdp.core] - %1:"
                            "freerdp_set_last_error_ex %2 [0x0002000A]")
                 .arg(QString::fromUtf8(function), QString::fromUtf8(name)) };
}

} // namespace

TEST(ClientOutcome, CapturedClientOutputsTable)
{
    struct Row {
        const char *fixture;
        int exitCode;
        Kind kind;
        const char *reason;
    };
    const Row rows[] = {
        { "wrong-password-147.stderr", 147, Kind::LoginRefused,
            "ERRCONNECT_CONNECT_TRANSPORT_FAILED" },
        { "port-closed-147.stderr", 147, Kind::NotReachable,
            "ERRCONNECT_CONNECT_TRANSPORT_FAILED" },
        // A tunnel whose workstation does not answer: it takes the request and hangs up.
        { "dropped-before-answer-147.stderr", 147, Kind::NotReachable,
            "ERRCONNECT_CONNECT_TRANSPORT_FAILED" },
        { "nla-not-offered-133.stderr", 133, Kind::NlaNotOffered,
            "ERRCONNECT_SECURITY_NEGO_CONNECT_FAILED" },
        { "certificate-mismatch-143.stderr", 143, Kind::Certificate,
            "ERRCONNECT_TLS_CONNECT_FAILED" },
        { "certificate-changed-143.stderr", 143, Kind::Certificate,
            "ERRCONNECT_TLS_CONNECT_FAILED" },
        { "session-dropped-131.stderr", 131, Kind::Other, "ERRCONNECT_CONNECT_TRANSPORT_FAILED" },
        // The tunnel's session ended while the client was sending.
        { "session-dropped-writing-131.stderr", 131, Kind::Other,
            "ERRCONNECT_CONNECT_TRANSPORT_FAILED" },
        // Through our SSH tunnel, as the program reads them (the first line
        // follows the client's password prompt).
        { "tunnel-wrong-password-147.stderr", 147, Kind::LoginRefused,
            "ERRCONNECT_CONNECT_TRANSPORT_FAILED" },
        { "tunnel-nothing-behind-147.stderr", 147, Kind::NotReachable,
            "ERRCONNECT_CONNECT_TRANSPORT_FAILED" },
    };
    for (const Row &row : rows) {
        const ClientOutcome outcome
            = ClassifyClientOutcome(row.exitCode, false, captured(row.fixture));
        EXPECT_EQ(outcome.kind, row.kind) << row.fixture;
        EXPECT_EQ(outcome.reason, QString::fromUtf8(row.reason)) << row.fixture;
        // Only a session that broke off under the client is one to get back.
        EXPECT_EQ(outcome.sessionLost, row.exitCode == 131) << row.fixture;
    }
}

// Every ending produced with the installed client against the shadow server
// through a tunnel, the certificate pinned as the program pins it. These are
// the words only: the restart and the login count come from the program's
// own facts (ClientSession), whatever is printed here.
TEST(ClientOutcome, CapturedEndingsWithThePinnedCertificateTable)
{
    struct Row {
        const char *fixture;
        int exitCode;
        bool crashed;
        Kind kind;
        const char *reason;
        bool lost;
    };
    const Row rows[] = {
        { "close-box-0.stderr", 0, false, Kind::Ended, "ERRCONNECT_CONNECT_CANCELLED", false },
        { "sigterm-signal15.stderr", 15, true, Kind::Ended, "", false },
        { "server-stopped-131.stderr", 131, false, Kind::Other,
            "ERRCONNECT_CONNECT_TRANSPORT_FAILED", true },
        { "server-killed-131.stderr", 131, false, Kind::Other,
            "ERRCONNECT_CONNECT_TRANSPORT_FAILED", true },
        { "line-dropped-131.stderr", 131, false, Kind::Other, "ERRCONNECT_CONNECT_TRANSPORT_FAILED",
            true },
        // The user's WLOG_APPENDER=FILE: nothing to read but the code.
        { "line-dropped-wlog-file-131.stderr", 131, false, Kind::Other, "", false },
        // The shadow server hangs up on a wrong password without naming it.
        { "wrong-password-pinned-147.stderr", 147, false, Kind::LoginRefused,
            "ERRCONNECT_CONNECT_TRANSPORT_FAILED", false },
        // Reads the same as a refusal; the probe after it tells them apart.
        { "gone-before-login-147.stderr", 147, false, Kind::LoginRefused,
            "ERRCONNECT_CONNECT_TRANSPORT_FAILED", false },
        { "certificate-changed-pinned-143.stderr", 143, false, Kind::Certificate,
            "ERRCONNECT_TLS_CONNECT_FAILED", false },
        { "no-nla-tls-133.stderr", 133, false, Kind::NlaNotOffered,
            "ERRCONNECT_SECURITY_NEGO_CONNECT_FAILED", false },
        { "no-nla-rdp-133.stderr", 133, false, Kind::NlaNotOffered,
            "ERRCONNECT_SECURITY_NEGO_CONNECT_FAILED", false },
    };
    for (const Row &row : rows) {
        const ClientOutcome outcome
            = ClassifyClientOutcome(row.exitCode, row.crashed, captured(row.fixture), true);
        EXPECT_EQ(outcome.kind, row.kind) << row.fixture;
        EXPECT_EQ(outcome.reason, QString::fromUtf8(row.reason)) << row.fixture;
        EXPECT_EQ(outcome.sessionLost, row.lost) << row.fixture;
        // The close box and a signal say nothing; every other ending has its sentence.
        EXPECT_EQ(ClientOutcomeText(outcome).isEmpty(), row.kind == Kind::Ended) << row.fixture;
    }
}

TEST(ClientOutcome, OnlyABrokenOffSessionCountsAsLost)
{
    struct Row {
        int exitCode;
        bool crashed;
        QStringList lines;
        bool lost;
    };
    const Row rows[] = {
        { 131, false, lastError("transport_read_layer", "ERRCONNECT_CONNECT_TRANSPORT_FAILED"),
            true },
        // The same error before a session: the login or the connect failed.
        { 147, false, lastError("transport_read_layer", "ERRCONNECT_CONNECT_TRANSPORT_FAILED"),
            false },
        // The line broke while the client was sending: lost all the same.
        { 131, false, lastError("transport_write", "ERRCONNECT_CONNECT_TRANSPORT_FAILED"), true },
        { 131, false, lastError("nla_recv_pdu", "ERRCONNECT_LOGON_FAILURE"), false },
        { 131, false, {}, false },
        { 0, false, {}, false },
        // Killed from outside: someone ended it.
        { 131, true, lastError("transport_read_layer", "ERRCONNECT_CONNECT_TRANSPORT_FAILED"),
            false },
    };
    for (const Row &row : rows)
        EXPECT_EQ(
            ClassifyClientOutcome(row.exitCode, row.crashed, row.lines, true).sessionLost, row.lost)
            << row.exitCode << ' ' << row.lines.join(QLatin1Char('|')).toStdString();
}

TEST(ClientOutcome, ErrorNamesAndExitCodesTable)
{
    struct Row {
        int exitCode;
        QStringList lines;
        Kind kind;
    };
    const QString tls = QStringLiteral("[10:00:00:000] [100:101] [WARN][com.freerdp.crypto] - "
                                       "CN = pc-aan");
    const Row rows[] = {
        // The certificate check only after the prompt: the workstation still answered.
        { 147,
            { QStringLiteral("Password: ") + tls,
                lastError("transport_read_layer", "ERRCONNECT_CONNECT_TRANSPORT_FAILED")[0] },
            Kind::LoginRefused },
        { 147, lastError("transport_read_layer", "ERRCONNECT_CONNECT_TRANSPORT_FAILED"),
            Kind::NotReachable },
        { 134, lastError("nla_recv_pdu", "ERRCONNECT_LOGON_FAILURE"), Kind::LoginRefused },
        { 154, lastError("nla_recv_pdu", "ERRCONNECT_WRONG_PASSWORD"), Kind::LoginRefused },
        { 135, lastError("nla_recv_pdu", "ERRCONNECT_ACCOUNT_LOCKED_OUT"), Kind::AccountBlocked },
        { 148, lastError("nla_recv_pdu", "ERRCONNECT_PASSWORD_EXPIRED"), Kind::AccountBlocked },
        { 149, lastError("nla_recv_pdu", "ERRCONNECT_PASSWORD_MUST_CHANGE"), Kind::AccountBlocked },
        { 151, lastError("nla_recv_pdu", "ERRCONNECT_ACCOUNT_DISABLED"), Kind::AccountBlocked },
        { 141, lastError("freerdp_tcp_connect", "ERRCONNECT_CONNECT_FAILED"), Kind::NotReachable },
        { 140, lastError("freerdp_tcp_connect", "ERRCONNECT_DNS_NAME_NOT_FOUND"),
            Kind::NotReachable },
        { 138, lastError("rdp_client_connect", "ERRCONNECT_POST_CONNECT_FAILED"), Kind::Other },
        // The error name outweighs the code.
        { 131, lastError("nla_recv_pdu", "ERRCONNECT_LOGON_FAILURE"), Kind::LoginRefused },
        // No name: the exit code decides.
        { 134, {}, Kind::LoginRefused },
        { 135, {}, Kind::AccountBlocked },
        { 143, {}, Kind::Certificate },
        { 133, {}, Kind::NlaNotOffered },
        { 147, {}, Kind::NotReachable },
        { 131, {}, Kind::Other },
        { 255, {}, Kind::Other },
        // The account may not log on remotely: a matter of rights, not of the password.
        { 9, {}, Kind::NoRights },
        { 144, {}, Kind::NoRights },
        { 158, {}, Kind::NoRights },
        { 134, lastError("nla_recv_pdu", "ERRCONNECT_LOGON_TYPE_NOT_GRANTED"), Kind::NoRights },
        // The session's own ends stay silent: closed, logged off, "Verbinding verbreken".
        { 0, {}, Kind::Ended },
        { 2, {}, Kind::Ended },
        { 11, {}, Kind::Ended },
        { 12, {}, Kind::Ended },
        // Ends the workstation chose, each named.
        { 1, {}, Kind::Disconnected },
        { 3, {}, Kind::IdleLimit },
        { 4, {}, Kind::IdleLimit },
        { 5, {}, Kind::Replaced },
        { 1,
            { QStringLiteral("[10:00:00:000] [1:2] [INFO][com.freerdp.core] - "
                             "ERRINFO_RPC_INITIATED_DISCONNECT (0x00000001):The disconnection "
                             "was initiated by an administrative tool on the server.") },
            Kind::Disconnected },
        { 5,
            { QStringLiteral("[10:00:00:000] [1:2] [INFO][com.freerdp.core] - "
                             "ERRINFO_DISCONNECTED_BY_OTHERCONNECTION (0x00000005):Another user "
                             "connected to the server, forcing the disconnection.") },
            Kind::Replaced },
        { 3,
            { QStringLiteral("[10:00:00:000] [1:2] [INFO][com.freerdp.core] - "
                             "ERRINFO_IDLE_TIMEOUT (0x00000003):The session was idle.") },
            Kind::IdleLimit },
        { 2,
            { QStringLiteral(
                "[10:00:00:000] [1:2] [INFO][com.freerdp.core] - ERRINFO_LOGOFF_BY_USER "
                "(0x0000000C):The disconnection was initiated by the user.") },
            Kind::Ended },
        { 9,
            { QStringLiteral("[10:00:00:000] [1:2] [ERROR][com.freerdp.core.rdp] - "
                             "ERRINFO_SERVER_INSUFFICIENT_PRIVILEGES (0x00000009):The user "
                             "cannot connect.") },
            Kind::NoRights },
        // Names that the workstation could put in its certificate do not count.
        { 143,
            { QStringLiteral("[10:00:00:000] [1:2] [WARN][com.freerdp.crypto] - CN = "
                             "ERRCONNECT_SECURITY_NEGO_CONNECT_FAILED"),
                QStringLiteral("[10:00:00:000] [1:2] [WARN][com.freerdp.crypto] - "
                               "[com.freerdp.core] - x:freerdp_set_last_error_ex "
                               "ERRCONNECT_LOGON_FAILURE [0x0002000A]") },
            Kind::Certificate },
    };
    for (const Row &row : rows) {
        const ClientOutcome outcome = ClassifyClientOutcome(row.exitCode, false, row.lines);
        EXPECT_EQ(outcome.kind, row.kind)
            << row.exitCode << " " << row.lines.join(QString()).toStdString();
    }
    // A client that was ended from outside has nothing to report.
    EXPECT_EQ(ClassifyClientOutcome(134, true, lastError("x", "ERRCONNECT_LOGON_FAILURE")).kind,
        Kind::Ended);
}

// With a pinned certificate the client prints no check of its own; the
// takeover has seen the workstation answer, and says so.
TEST(ClientOutcome, AHangUpDuringTheLoginOfAWorkstationSeenToAnswerIsARefusedLogin)
{
    const QStringList hangUp
        = lastError("transport_read_layer", "ERRCONNECT_CONNECT_TRANSPORT_FAILED");
    EXPECT_EQ(ClassifyClientOutcome(147, false, hangUp, false).kind, Kind::NotReachable);
    EXPECT_EQ(ClassifyClientOutcome(147, false, hangUp, true).kind, Kind::LoginRefused);
    // A session that broke off stays that, and a failed connect is no refused login.
    EXPECT_EQ(ClassifyClientOutcome(131, false, hangUp, true).kind, Kind::Other);
    EXPECT_EQ(ClassifyClientOutcome(147, false,
                  lastError("freerdp_tcp_connect", "ERRCONNECT_CONNECT_TRANSPORT_FAILED"), true)
                  .kind,
        Kind::NotReachable);
}

TEST(ClientOutcome, EachOutcomeHasItsOwnDutchTextAndACodeOnlyInDebugMode)
{
    const Kind kinds[] = { Kind::LoginRefused, Kind::AccountBlocked, Kind::Certificate,
        Kind::NotReachable, Kind::NlaNotOffered, Kind::Other };
    QStringList texts;
    for (const Kind kind : kinds) {
        ClientOutcome outcome { kind, 147, QStringLiteral("ERRCONNECT_CONNECT_TRANSPORT_FAILED") };
        const QString plain = ClientOutcomeText(outcome);
        const QString debug = ClientOutcomeText(outcome, true);
        ASSERT_FALSE(plain.isEmpty());
        EXPECT_FALSE(texts.contains(plain)) << plain.toStdString();
        texts.append(plain);
        EXPECT_FALSE(plain.contains(QLatin1String("147"))) << plain.toStdString();
        EXPECT_FALSE(plain.contains(QLatin1String("ERRCONNECT"))) << plain.toStdString();
        EXPECT_TRUE(debug.startsWith(plain));
        EXPECT_TRUE(
            debug.contains(QLatin1String("foutcode 147, ERRCONNECT_CONNECT_TRANSPORT_FAILED")));
    }
    EXPECT_TRUE(ClientOutcomeText({ Kind::Ended, 0, {} }, true).isEmpty());
}
