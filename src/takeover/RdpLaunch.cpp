#include "takeover/RdpLaunch.h"

#include "takeover/DisplaySize.h"

#include <QRegularExpression>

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

QStringList XfreerdpSizeArguments(const QString &resolution)
{
    // The size that "Geavanceerd" shows as chosen, also when nothing usable is
    // stored: otherwise the client would pick a size of its own.
    const SizeRow *row = findSize(QString::number(SliderPositionFor(resolution)));
    if (!row)
        return {};
    if (row->width == 0)
        return { QStringLiteral("/f") };
    return { QStringLiteral("/w:%1").arg(row->width), QStringLiteral("/h:%1").arg(row->height) };
}

QStringList XfreerdpArguments(const QString &rdpFile, const QString &resolution, quint16 localPort,
    const QString &user, const QString &workstationName, const QString &fingerprint)
{
    QStringList args { rdpFile };
    args += XfreerdpSizeArguments(resolution);
    args += {
        QStringLiteral("/v:127.0.0.1:") + QString::number(localPort),
        QStringLiteral("/u:") + user,
        QStringLiteral("/from-stdin:force"),
        QStringLiteral("/sec:nla"),
        QStringLiteral("/cert:deny,fingerprint:sha256:") + fingerprint,
        // The client's own reconnect loops (its sound channel fails on every
        // reconnect): it ends instead, and the program starts it again.
        QStringLiteral("-auto-reconnect"),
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
