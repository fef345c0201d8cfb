/*
 * Checks the text and argument lists built for the two remote desktop clients, mstsc on Windows
 * and FreeRDP, and the filters for names and addresses, without starting a client. A stored
 * resolution string is the shared input: one path turns it into an mstsc switch, another into
 * FreeRDP arguments, and a third into the slider position and label of the dialog. The tests
 * compare these paths with each other, so a change to one size or fallback has to be carried
 * through the others. Expected values are exact, down to blanks and argument order.
 */
#include "takeover/RdpLaunch.h"

#include "takeover/DisplaySize.h"

#include <cmath>
#include <gtest/gtest.h>

TEST(RdpLaunch, WindowsCommandLineForSizeTwoInAppsWithPort40000)
{
    // The slashes are turned into backslashes first, so the expected text holds whichever
    // separator getLatestRDPfile puts before the file name.
    EXPECT_EQ(MstscCommandLine(getLatestRDPfile(QStringLiteral("C:\\Apps"))
                                   .replace(QLatin1Char('/'), QLatin1Char('\\')),
                  QStringLiteral("2"), 40000),
        QStringLiteral("mstsc.exe \"C:\\Apps\\Kovra.rdp\" -w:1024 -h:768  /v:localhost:40000"));
}

// The two clients read the stored value differently. The mstsc switch needs an exact match, so "
// 2" and "02" give no size, while FreeRDP takes both as 2 and opens at 1024 x 768.
TEST(RdpLaunch, SizeTableForBothClients)
{
    struct Row {
        const char *resolution;
        // The blanks around the switch are part of the result: the command line puts it directly
        // after the closing quote, so without the leading blank the two would run together.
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
        // Full screen has a label without " x ", so the split gives one piece and there is no
        // width and height to compare; such a row rests on the two checks above.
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
    // With nothing stored the switch is a single blank, and "/v:" brings its own, hence two blanks
    // after the quote.
    EXPECT_EQ(MstscCommandLine(QStringLiteral("K.rdp"), QString(), 40001),
        QStringLiteral("mstsc.exe \"K.rdp\"  /v:localhost:40001"));
}

TEST(RdpLaunch, FreeRdpArgumentsKeepEachValueInItsOwnArgument)
{
    // The login holds a blank and a backslash yet needs no quoting, because it stays one element
    // of the list. The password is no parameter here; "/from-stdin:force" makes the client read it
    // from standard input.
    const QStringList args
        = XfreerdpArguments(QStringLiteral("/opt/kovra/Kovra.rdp"), QStringLiteral("4"), 40002,
            QStringLiteral("school\\juf anna"), QStringLiteral("pc01"), QStringLiteral("ab:cd"));
    // 127.0.0.1, never a name another listener could answer; NLA only; the pin and nothing else.
    EXPECT_EQ(args,
        (QStringList { QStringLiteral("/opt/kovra/Kovra.rdp"), QStringLiteral("/f"),
            QStringLiteral("/v:127.0.0.1:40002"), QStringLiteral("/u:school\\juf anna"),
            QStringLiteral("/from-stdin:force"), QStringLiteral("/sec:nla"),
            QStringLiteral("/cert:deny,fingerprint:sha256:ab:cd"),
            QStringLiteral("-auto-reconnect"), QStringLiteral("/gfx:avc420"),
            QStringLiteral("/t:pc01") }));
}

// The sizes of "Geavanceerd" are what the teacher sees: at a ratio above 1
// the client gets the physical size and the workstation renders at that scale.
TEST(RdpLaunch, SizeFollowsTheScreensScaleAndFitsTheRoom)
{
    struct Row {
        const char *resolution;
        // Pixel ratio, then the width and height of the room in physical pixels; 0 for both means
        // the room is unknown and nothing is shrunk.
        ClientScreen screen;
        QStringList expected;
    };
    const QString w = QStringLiteral("/w:%1"), h = QStringLiteral("/h:%1");
    // Builds the expected list in the order the code must keep: width, height, then any scale
    // switches. arg() returns a new string, so the two patterns can be used again for each row.
    const auto sized = [&](int width, int height, QStringList scale = {}) {
        return QStringList { w.arg(width), h.arg(height) } + scale;
    };
    const QString full = QStringLiteral("/f");
    // The size is multiplied by the ratio first and then fitted to the room. For "3" at 2.0, 1280
    // x 960 becomes 2560 x 1920; a room 1500 high shrinks it by 1500/1920 to 2000 x 1500. The
    // scale switches stay at 200 and 180, since shrinking the window does not change the ratio. At
    // 6.0 the ratio is capped before multiplying, so 640 x 480 gives 3200 x 2400.
    const Row rows[] = {
        // No scale, or a ratio that is no scale at all.
        { "2", { 1.0, 0, 0 }, sized(1024, 768) },
        { "2", { 0.5, 0, 0 }, sized(1024, 768) },
        { "2", { std::nan(""), 0, 0 }, sized(1024, 768) },
        { "2", { 1.0, 1920, 1080 }, sized(1024, 768) },
        // 125 %: the device scale stays at its lowest step.
        { "1", { 1.25, 0, 0 }, sized(1000, 750, { QStringLiteral("/scale-desktop:125") }) },
        // 140 % and 180 %: one switch sets both scales.
        { "0", { 1.4, 0, 0 }, sized(896, 672, { QStringLiteral("/scale:140") }) },
        { "1", { 1.8, 0, 0 }, sized(1440, 1080, { QStringLiteral("/scale:180") }) },
        { "1", { 1.5, 0, 0 },
            sized(1200, 900,
                { QStringLiteral("/scale-desktop:150"), QStringLiteral("/scale-device:140") }) },
        { "2", { 2.0, 3840, 2100 },
            sized(2048, 1536,
                { QStringLiteral("/scale-desktop:200"), QStringLiteral("/scale-device:180") }) },
        // Larger than the room: shrunk with its proportions, not cut off.
        { "3", { 1.0, 1366, 700 }, sized(933, 700) },
        { "3", { 2.0, 2560, 1500 },
            sized(2000, 1500,
                { QStringLiteral("/scale-desktop:200"), QStringLiteral("/scale-device:180") }) },
        { "3", { 2.0, 2400, 2000 },
            sized(2400, 1800,
                { QStringLiteral("/scale-desktop:200"), QStringLiteral("/scale-device:180") }) },
        { "2", { 1.0, 1024, 768 }, sized(1024, 768) },
        // Full screen stays full screen, rendered at the scale.
        { "4", { 1.0, 1920, 1080 }, { full } },
        { "4", { 2.0, 3840, 2100 },
            { full, QStringLiteral("/scale-desktop:200"), QStringLiteral("/scale-device:180") } },
        { "4", { 1.4, 0, 0 }, { full, QStringLiteral("/scale:140") } },
        // Windows takes at most 500 %.
        { "0", { 6.0, 0, 0 },
            sized(3200, 2400,
                { QStringLiteral("/scale-desktop:500"), QStringLiteral("/scale-device:180") }) },
        // Nothing usable stored: the dialog's 800 x 600, scaled.
        { "x", { 1.5, 0, 0 },
            sized(1200, 900,
                { QStringLiteral("/scale-desktop:150"), QStringLiteral("/scale-device:140") }) },
    };
    for (const Row &row : rows) {
        // Names the row in a failure message, as several rows share a resolution and differ only
        // in ratio or room.
        const QString where = QStringLiteral("%1 at %2 in %3x%4")
                                  .arg(QLatin1String(row.resolution))
                                  .arg(row.screen.pixelRatio)
                                  .arg(row.screen.width)
                                  .arg(row.screen.height);
        EXPECT_EQ(XfreerdpSizeArguments(QLatin1String(row.resolution), row.screen), row.expected)
            << where.toStdString();
        // The whole command line carries the same, before the address.
        const QStringList args
            = XfreerdpArguments(QStringLiteral("K.rdp"), QLatin1String(row.resolution), 40002,
                QStringLiteral("u"), QStringLiteral("pc01"), QStringLiteral("ab"), row.screen);
        // Element 0 is the .rdp file, so the size arguments start at 1, and their number varies
        // from one for plain full screen to four with two scale switches.
        EXPECT_EQ(args.mid(1, row.expected.size()), row.expected) << where.toStdString();
        // value() gives an empty string when the list is too short, so a missing address fails the
        // comparison instead of reading past the end.
        EXPECT_EQ(args.value(1 + row.expected.size()), QStringLiteral("/v:127.0.0.1:40002"));
    }
}

TEST(RdpLaunch, ValuesThatMayNotReachACommandLine)
{
    struct Row {
        const char *text;
        bool name;
        bool mac;
    };
    // A name may hold letters, digits, dots, underscores and hyphens, but a leading hyphen is
    // refused because a client could read it as a switch. The hyphenated hardware address passes
    // both filters, so passing one says nothing about the other. The address ending in a line
    // break guards against a pattern whose end anchor also matches before a final newline.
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
        // Decoded as UTF-8 so that the right-to-left override in one row reaches the filter as a
        // single character, not as separate bytes.
        const QString text = QString::fromUtf8(row.text);
        EXPECT_EQ(IsSafeWorkstationName(text), row.name) << row.text;
        EXPECT_EQ(IsSafeMacAddress(text), row.mac) << row.text;
    }
    // A login may hold a backslash and a blank, which the workstation name filter refuses; empty
    // text and control characters such as a line break or escape are refused.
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
    // This label has no digits to split on.
    EXPECT_EQ(ResolutionLabel(5), QString());
    EXPECT_EQ(ResolutionLabel(-1), QString());

    struct Row {
        const char *stored;
        int position;
    };
    // Anything that is not a whole number from 0 to 4 falls back to position 1, which is 800 x
    // 600. "5" is not clamped to 4, which would mean full screen, and "2.5" is not cut down to 2.
    for (const Row row : { Row { "", 1 }, Row { "0", 0 }, Row { "3", 3 }, Row { "4", 4 },
             Row { "5", 1 }, Row { "-1", 1 }, Row { "abc", 1 }, Row { "2.5", 1 } }) {
        EXPECT_EQ(SliderPositionFor(QLatin1String(row.stored)), row.position) << row.stored;
    }
}
