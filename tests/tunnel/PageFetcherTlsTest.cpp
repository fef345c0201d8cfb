/*
 * Makes a self-signed certificate with the openssl program, serves it over https on loopback and
 * expects the fetch to fail with a message about the certificate. The order matters: the key and
 * certificate must exist before the server starts, and the server must have printed its port
 * before the fetch can be aimed at it.
 */
#include "common/TestSupport.h"
#include "tunnel/CurlPageFetcher.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

// An https server on loopback whose certificate no authority signed: the
// fetcher must refuse it rather than read the page.
TEST(PageFetcherTls, UntrustedCertificateIsRefused)
{
    TestDir dir;
    const QString key = dir.file(QStringLiteral("key.pem"));
    const QString cert = dir.file(QStringLiteral("cert.pem"));
    QProcess make;
    // The alternative names include the address fetched below, so the host matches and the missing
    // trust is left as the reason to refuse. With -nodes the key has no passphrase, so openssl
    // does not stop to ask for one.
    make.start(QStringLiteral("openssl"),
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
            QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
            QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
            QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"), QStringLiteral("-days"),
            QStringLiteral("2"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert });
    ASSERT_TRUE(make.waitForFinished(30000)) << "openssl is part of scripts/install-deps";
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().constData();

    QProcess server;
    // With both streams in one, the ACCEPT line is found whichever it is written to, and error
    // text shows up in the failure message.
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral("openssl"),
        { QStringLiteral("s_server"), QStringLiteral("-accept"), QStringLiteral("127.0.0.1:0"),
            QStringLiteral("-cert"), cert, QStringLiteral("-key"), key, QStringLiteral("-www") });
    ASSERT_TRUE(server.waitForStarted(10000));
    QByteArray output;
    const QRegularExpression accept(QStringLiteral("ACCEPT 127\\.0\\.0\\.1:(\\d+)"));
    QRegularExpressionMatch match;
    // The line can arrive in pieces, so the output is collected and matched as a whole. Forty
    // rounds of at most 500 ms limit the wait to about 20 s.
    for (int i = 0; i < 40 && !match.hasMatch(); ++i) {
        server.waitForReadyRead(500);
        output += server.readAll();
        match = accept.match(QString::fromLatin1(output));
    }
    ASSERT_TRUE(match.hasMatch()) << output.constData();

    CurlPageFetcher fetcher;
    fetcher.setRequestTimeout(20);
    QStringList states;
    fetcher.setStateHandler([&](int state) { states << QString::number(state); });

    const Result<QString> page
        = fetcher.OpenURL(QStringLiteral("https://127.0.0.1:%1/").arg(match.captured(1)));

    // Stopped before the checks, because a failing ASSERT leaves the test at once.
    server.kill();
    server.waitForFinished(5000);
    ASSERT_FALSE(page.ok());
    EXPECT_TRUE(page.problem().text.contains(QStringLiteral("certificate")))
        << page.problem().text.toStdString();
    // The TCP connection was made; the handshake then failed, so no response.
    EXPECT_EQ(states.join(QLatin1Char(',')).toStdString(), "3,4,9,10,11");
}
