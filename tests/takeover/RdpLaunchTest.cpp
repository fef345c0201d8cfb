#include "takeover/RdpLaunch.h"

#include "takeover/DisplaySize.h"

#include <gtest/gtest.h>

TEST(RdpLaunch, WindowsCommandLineForSizeTwoInAppsWithPort40000)
{
    EXPECT_EQ(MstscCommandLine(getLatestRDPfile(QStringLiteral("C:\\Apps"))
                                   .replace(QLatin1Char('/'), QLatin1Char('\\')),
                  QStringLiteral("2"), 40000),
        QStringLiteral("mstsc.exe \"C:\\Apps\\Kovra.rdp\" -w:1024 -h:768  /v:localhost:40000"));
}

TEST(RdpLaunch, SizeTableForBothClients)
{
    struct Row {
        const char *resolution;
        const char *mstsc;
        QStringList xfreerdp;
    };
    const Row rows[] = {
        { "0", " -w:640 -h:480 ", { QStringLiteral("/w:640"), QStringLiteral("/h:480") } },
        { "1", " -w:800 -h:600 ", { QStringLiteral("/w:800"), QStringLiteral("/h:600") } },
        { "2", " -w:1024 -h:768 ", { QStringLiteral("/w:1024"), QStringLiteral("/h:768") } },
        { "3", " -w:1280 -h:960 ", { QStringLiteral("/w:1280"), QStringLiteral("/h:960") } },
        { "4", " /f ", { QStringLiteral("/f") } },
        // Nothing usable stored: the Windows switch is left out; FreeRDP opens
        // at the size the display size dialog shows for it.
        { "", " ", { QStringLiteral("/w:800"), QStringLiteral("/h:600") } },
        { " 2", " ", { QStringLiteral("/w:1024"), QStringLiteral("/h:768") } },
        { "02", " ", { QStringLiteral("/w:1024"), QStringLiteral("/h:768") } },
        { "5", " ", { QStringLiteral("/w:800"), QStringLiteral("/h:600") } },
        { "-1", " ", { QStringLiteral("/w:800"), QStringLiteral("/h:600") } },
        { "x", " ", { QStringLiteral("/w:800"), QStringLiteral("/h:600") } },
    };
    for (const Row &row : rows) {
        const QString resolution = QLatin1String(row.resolution);
        EXPECT_EQ(MstscSizeSwitch(resolution), QLatin1String(row.mstsc)) << row.resolution;
        EXPECT_EQ(XfreerdpSizeArguments(resolution), row.xfreerdp) << row.resolution;
        // What the client gets is what the dialog shows as chosen.
        const QStringList shown
            = ResolutionLabel(SliderPositionFor(resolution)).split(QStringLiteral(" x "));
        if (shown.size() == 2) {
            EXPECT_EQ(row.xfreerdp,
                (QStringList {
                    QStringLiteral("/w:") + shown[0], QStringLiteral("/h:") + shown[1] }))
                << row.resolution;
        }
    }
    // Full screen: one blank after the quote, two before "/v:".
    EXPECT_EQ(MstscCommandLine(QStringLiteral("K.rdp"), QStringLiteral("4"), 40001),
        QStringLiteral("mstsc.exe \"K.rdp\" /f  /v:localhost:40001"));
    EXPECT_EQ(MstscCommandLine(QStringLiteral("K.rdp"), QString(), 40001),
        QStringLiteral("mstsc.exe \"K.rdp\"  /v:localhost:40001"));
}

TEST(RdpLaunch, FreeRdpArgumentsKeepEachValueInItsOwnArgument)
{
    const QStringList args
        = XfreerdpArguments(QStringLiteral("/opt/kovra/Kovra.rdp"), QStringLiteral("4"), 40002,
            QStringLiteral("school\\juf anna"), QStringLiteral("pc01"), QStringLiteral("ab:cd"));
    // 127.0.0.1, never a name another listener could answer; NLA only; the pin and nothing else.
    EXPECT_EQ(args,
        (QStringList { QStringLiteral("/opt/kovra/Kovra.rdp"), QStringLiteral("/f"),
            QStringLiteral("/v:127.0.0.1:40002"), QStringLiteral("/u:school\\juf anna"),
            QStringLiteral("/from-stdin:force"), QStringLiteral("/sec:nla"),
            QStringLiteral("/cert:deny,fingerprint:sha256:ab:cd"),
            QStringLiteral("-auto-reconnect"), QStringLiteral("/t:pc01") }));
}

TEST(RdpLaunch, ValuesThatMayNotReachACommandLine)
{
    struct Row {
        const char *text;
        bool name;
        bool mac;
    };
    const Row rows[] = {
        { "pc01", true, false },
        { "PC_02.lokaal", true, false },
        { "pc-03", true, false },
        { "00:11:22:aa:BB:ff", false, true },
        { "00-11-22-33-44-55", true, true },
        { "", false, false },
        { "-pc", false, false },
        { "pc 01", false, false },
        { "pc;ls", false, false },
        { "pc,tofu", false, false },
        { "pc/../x", false, false },
        { "pc\u202e", false, false },
        { "00:11:22:33:44:55\n", false, false },
        { "0g:11", false, false },
    };
    for (const Row &row : rows) {
        const QString text = QString::fromUtf8(row.text);
        EXPECT_EQ(IsSafeWorkstationName(text), row.name) << row.text;
        EXPECT_EQ(IsSafeMacAddress(text), row.mac) << row.text;
    }
    EXPECT_TRUE(IsSafeLoginName(QStringLiteral("school\\juf anna")));
    EXPECT_FALSE(IsSafeLoginName(QString()));
    EXPECT_FALSE(IsSafeLoginName(QStringLiteral("juf\nanna")));
    EXPECT_FALSE(IsSafeLoginName(QStringLiteral("juf\x1b[2J")));
}

TEST(DisplaySize, PositionsWordsAndStoredValues)
{
    EXPECT_EQ(ResolutionLabel(0), QStringLiteral("640 x 480"));
    EXPECT_EQ(ResolutionLabel(1), QStringLiteral("800 x 600"));
    EXPECT_EQ(ResolutionLabel(2), QStringLiteral("1024 x 768"));
    EXPECT_EQ(ResolutionLabel(3), QStringLiteral("1280 x 960"));
    EXPECT_EQ(ResolutionLabel(4), QStringLiteral("Volledig scherm"));
    EXPECT_EQ(ResolutionLabel(5), QString());
    EXPECT_EQ(ResolutionLabel(-1), QString());

    struct Row {
        const char *stored;
        int position;
    };
    for (const Row row : { Row { "", 1 }, Row { "0", 0 }, Row { "3", 3 }, Row { "4", 4 },
             Row { "5", 1 }, Row { "-1", 1 }, Row { "abc", 1 }, Row { "2.5", 1 } }) {
        EXPECT_EQ(SliderPositionFor(QLatin1String(row.stored)), row.position) << row.stored;
    }
}
