#pragma once

#include <QString>
#include <QStringList>

// The remote desktop client's command lines, built from the RDP file, the
// stored display size ("Resolution": "0" to "4", compared as exact text) and
// the local port of the RDP tunnel.

// The RDP file beside the program.
QString getLatestRDPfile(const QString &programDir);

// The Windows client's command line is kept as the documented form of the
// command; only its tests call it here, where xfreerdp is started instead.
// The Windows client's size switch: " -w:1024 -h:768 ", " /f ", or " ".
QString MstscSizeSwitch(const QString &resolution);

// mstsc.exe "<rdp file>"<size switch> /v:localhost:<port>
QString MstscCommandLine(const QString &rdpFile, const QString &resolution, quint16 localPort);

// The teacher's screen as the window layer reads it: Qt's device pixel ratio
// (the desktop's text scaling included) and the room a window has there, in
// physical pixels; 0 where not known.
struct ClientScreen {
    double pixelRatio = 1.0;
    int width = 0;
    int height = 0;
};

// The same size as FreeRDP switches: {"/w:1024", "/h:768"}, {"/f"} or none.
// The sizes are what the teacher sees: above a ratio of 1 the client gets the
// physical size and the workstation renders at that scale
// ("/scale-desktop:150", "/scale-device:140", or "/scale:140" alone where
// both are the same); a window larger than the room is shrunk to fit.
QStringList XfreerdpSizeArguments(const QString &resolution, const ClientScreen &screen = {});

// Arguments of xfreerdp, one per element (no shell in between). The password
// goes on its standard input, never here. The client connects to 127.0.0.1
// (a name could resolve to another listener), logs in only with NLA, and
// accepts the workstation's pinned certificate and nothing else.
QStringList XfreerdpArguments(const QString &rdpFile, const QString &resolution, quint16 localPort,
    const QString &user, const QString &workstationName, const QString &fingerprint,
    const ClientScreen &screen = {});

// The Debian package that brings the client.
QString RdpClientPackage();
QString RdpClientProgram();

// Workstation values from the server that end up in an argument or a query.
// A name is letters, digits, "-", "_" and "." and does not begin with "-".
bool IsSafeWorkstationName(const QString &name);
// A MAC address is hex digits, ":" and "-".
bool IsSafeMacAddress(const QString &mac);
// A login name typed by the user: printable, no control characters.
bool IsSafeLoginName(const QString &user);
