#include "takeover/RdpLaunch.h"

#include "takeover/DisplaySize.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace {

struct SizeRow {
    const char *resolution;
    int width;
    int height;
};

// Width 0 stands for full screen.
constexpr SizeRow kSizes[] = {
    { "0", 640, 480 },
    { "1", 800, 600 },
    { "2", 1024, 768 },
    { "3", 1280, 960 },
    { "4", 0, 0 },
};

const SizeRow *findSize(const QString &resolution)
{
    for (const SizeRow &row : kSizes) {
        if (resolution == QLatin1String(row.resolution))
            return &row;
    }
    return nullptr;
}

} // namespace

QString getLatestRDPfile(const QString &programDir)
{
    return programDir + QStringLiteral("/Kovra.rdp");
}

QString MstscSizeSwitch(const QString &resolution)
{
    const SizeRow *row = findSize(resolution);
    if (!row)
        return QStringLiteral(" ");
    if (row->width == 0)
        return QStringLiteral(" /f ");
    return QStringLiteral(" -w:%1 -h:%2 ").arg(row->width).arg(row->height);
}

QString MstscCommandLine(const QString &rdpFile, const QString &resolution, quint16 localPort)
{
    return QStringLiteral("mstsc.exe ") + QLatin1Char('"') + rdpFile + QLatin1Char('"')
        + MstscSizeSwitch(resolution) + QStringLiteral(" /v:localhost:")
        + QString::number(localPort);
}

QStringList XfreerdpSizeArguments(const QString &resolution, const ClientScreen &screen)
{
    // The size that "Geavanceerd" shows as chosen, also when nothing usable is
    // stored: otherwise the client would pick a size of its own.
    const SizeRow *row = findSize(QString::number(SliderPositionFor(resolution)));
    if (!row)
        return {};
    // Windows takes a desktop scale of 100 to 500 %; a ratio below 1 (or none
    // at all) leaves the workstation at its own.
    const double ratio
        = std::clamp(std::isfinite(screen.pixelRatio) ? screen.pixelRatio : 1.0, 1.0, 5.0);
    const int percent = static_cast<int>(std::lround(ratio * 100));
    QStringList args;
    if (row->width == 0) {
        args = { QStringLiteral("/f") };
    } else {
        qint64 width = std::lround(row->width * ratio);
        qint64 height = std::lround(row->height * ratio);
        // Shrunk with its proportions kept, the side that hits the edge first
        // filling the room exactly.
        if (screen.width > 0 && screen.height > 0
            && (width > screen.width || height > screen.height)) {
            if (width * screen.height >= height * screen.width) {
                height = height * screen.width / width;
                width = screen.width;
            } else {
                width = width * screen.height / height;
                height = screen.height;
            }
        }
        args = { QStringLiteral("/w:%1").arg(width), QStringLiteral("/h:%1").arg(height) };
    }
    if (percent == 100)
        return args;
    // The device scale (what store apps and touch targets use) has three
    // steps only; it never exceeds the desktop's.
    const int device = percent >= 180 ? 180 : percent >= 140 ? 140 : 100;
    if (device == percent)
        return args << QStringLiteral("/scale:%1").arg(percent);
    args << QStringLiteral("/scale-desktop:%1").arg(percent);
    if (device > 100)
        args << QStringLiteral("/scale-device:%1").arg(device);
    return args;
}

QStringList XfreerdpArguments(const QString &rdpFile, const QString &resolution, quint16 localPort,
    const QString &user, const QString &workstationName, const QString &fingerprint,
    const ClientScreen &screen)
{
    QStringList args { rdpFile };
    args += XfreerdpSizeArguments(resolution, screen);
    args += {
        QStringLiteral("/v:127.0.0.1:") + QString::number(localPort),
        QStringLiteral("/u:") + user,
        QStringLiteral("/from-stdin:force"),
        QStringLiteral("/sec:nla"),
        QStringLiteral("/cert:deny,fingerprint:sha256:") + fingerprint,
        // The client's own reconnect loops (its sound channel fails on every
        // reconnect): it ends instead, and the program starts it again.
        QStringLiteral("-auto-reconnect"),
        // The graphics pipeline, offering H.264 beside the codecs it always
        // has: the workstation picks per region (see the README's session
        // figures). Network detection is not asked: with it, this client's
        // figures fell back to those of a plain one.
        QStringLiteral("/gfx:avc420"),
        QStringLiteral("/t:") + workstationName,
    };
    return args;
}

QString RdpClientPackage()
{
    return QStringLiteral("freerdp2-x11");
}

QString RdpClientProgram()
{
    return QStringLiteral("xfreerdp");
}

bool IsSafeWorkstationName(const QString &name)
{
    static const QRegularExpression allowed(QStringLiteral("\\A[A-Za-z0-9_.][A-Za-z0-9_.-]*\\z"));
    return name.size() <= 255 && allowed.match(name).hasMatch();
}

bool IsSafeMacAddress(const QString &mac)
{
    static const QRegularExpression allowed(QStringLiteral("\\A[0-9A-Fa-f:-]+\\z"));
    return mac.size() <= 64 && allowed.match(mac).hasMatch();
}

bool IsSafeLoginName(const QString &user)
{
    if (user.isEmpty() || user.size() > 256)
        return false;
    for (QChar c : user) {
        if (!c.isPrint())
            return false;
    }
    return true;
}
