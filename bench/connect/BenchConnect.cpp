// From "Verbinden" to the workstation window shown, against the test sshd and
// the fixture school server, next to the same work done by OpenSSH's
// "ssh -N -L" plus two page fetches with curl. Rounds are interleaved.
#include "app/QtProgram.h"
#include "core/MessageBoxes.h"
#include "location/frmConnectPCList.h"
#include "platform/TcpTable.h"
#include "settings/IniFile.h"
#include "takeover/frmConnectRDP.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The part of our time that is the flow's own fixed pauses: 100 ms after the
// tunnel start and 2 x 100 ms around the green banner.
constexpr double kPausesMs = 300;

QString env(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty()) {
        std::fprintf(stderr, "%s is not set: run bench/connect/run\n", name);
        std::exit(2);
    }
    return value;
}

class SilentBoxes final : public MessageBoxes {
public:
    MessageAnswer show(MessageIcon, const QString &, const QString &text, MessageButtons) override
    {
        std::fprintf(stderr, "unexpected message: %s\n", text.toLocal8Bit().constData());
        failed = true;
        return MessageAnswer::Ok;
    }
    bool failed = false;
};

double ours(int round)
{
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    QDir().mkpath(data + QStringLiteral("/MyPlaces"));
    const QString profile = data + QStringLiteral("/MyPlaces/School.ini");
    QString scrambled = QStringLiteral("1");
    for (QChar c : env("KOVRA_TEST_SSH_PASSWORD"))
        scrambled.append(QChar(c.unicode() + 1));
    WriteIniValue(profile, QStringLiteral("General"), QStringLiteral("ServerPort"),
        env("KOVRA_TEST_SSH_PORT"));
    WriteIniValue(
        profile, QStringLiteral("Servers"), QStringLiteral("S1"), QStringLiteral("127.0.0.1"));
    WriteIniValue(profile, QStringLiteral("pws"), QStringLiteral("P1"), scrambled);
    WriteIniValue(data + QStringLiteral("/settings.ini"), QStringLiteral("General"),
        QStringLiteral("Tunnel"), QString::number(48000 + 10 * round));

    // Nothing listens on port 9: the update check is refused, no other host is asked.
    for (const char *key : { "UpdateHost", "HelpHost" })
        WriteIniValue(data + QStringLiteral("/settings.ini"), QStringLiteral("General"),
            QLatin1String(key), QStringLiteral("https://127.0.0.1:9"));

    SilentBoxes boxes;
    ProgramSeams seams;
    seams.boxes = &boxes;
    seams.instanceLockPath = dir.filePath(QStringLiteral("lock"));
    seams.dataFolderCandidates = { data };
    seams.exitProgram = [](int) {};
    seams.networkModuleDir = QStringLiteral(KOVRA_NETWORK_MODULE_DIR);
    Program program(seams);
    program.start({ QStringLiteral("kovra") });
    program.mainWindow().cboProfiles()->setEditText(QStringLiteral("School"));
    auto *button
        = program.mainWindow().findChild<QPushButton *>(QStringLiteral("cmdVerbindingMaken"));
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(button, Qt::LeftButton);
    const double ms = timer.nsecsElapsed() / 1e6;
    const bool shown = program.workstationWindow().isVisible();
    program.endProgram();
    return shown && !boxes.failed ? ms : -1;
}

bool listening(int port)
{
    SystemTcpTable table;
    const auto rows = table.readIpv4();
    return rows && std::any_of(rows->begin(), rows->end(), [port](const TcpRow &row) {
        return row.localPort == port && row.state == TcpState::Listen;
    });
}

bool curl(const QString &url)
{
    QProcess process;
    process.start(QStringLiteral("curl"),
        { QStringLiteral("-sf"), QStringLiteral("--max-time"), QStringLiteral("30"), url });
    return process.waitForFinished(35000) && process.exitCode() == 0
        && !process.readAllStandardOutput().isEmpty();
}

double openssh(int round, const QString &work)
{
    const int port = 49000 + 10 * round;
    QProcess ssh;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SSH_ASKPASS"), work + QStringLiteral("/askpass"));
    environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
    ssh.setProcessEnvironment(environment);
    ssh.setStandardInputFile(QProcess::nullDevice());
    QFile::remove(work + QStringLiteral("/known_hosts"));
    QElapsedTimer timer;
    timer.start();
    ssh.start(QStringLiteral("ssh"),
        { QStringLiteral("-N"), QStringLiteral("-F"), QStringLiteral("/dev/null"),
            QStringLiteral("-p"), env("KOVRA_TEST_SSH_PORT"), QStringLiteral("-o"),
            QStringLiteral("StrictHostKeyChecking=accept-new"), QStringLiteral("-o"),
            QStringLiteral("UserKnownHostsFile=") + work + QStringLiteral("/known_hosts"),
            QStringLiteral("-o"), QStringLiteral("GlobalKnownHostsFile=/dev/null"),
            QStringLiteral("-o"), QStringLiteral("PubkeyAuthentication=no"), QStringLiteral("-L"),
            QStringLiteral("127.0.0.1:%1:localhost:80").arg(port),
            QStringLiteral("rdpuser@127.0.0.1") });
    bool up = false;
    for (int i = 0; i < 5000 && !up; ++i) { // at most 10 s
        up = listening(port);
        if (!up)
            QThread::usleep(2000);
    }
    const QString base = QStringLiteral("http://localhost:%1/rdp/").arg(port);
    const bool ok = up && curl(base + QStringLiteral("test.php"))
        && curl(base + QStringLiteral("abpclist.php"));
    const double ms = timer.nsecsElapsed() / 1e6;
    ssh.terminate();
    ssh.waitForFinished(5000);
    return ok ? ms : -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;

    QTemporaryDir work;
    QFile askpass(work.filePath(QStringLiteral("askpass")));
    askpass.open(QIODevice::WriteOnly);
    askpass.write("#!/bin/sh\nprintf '%s\\n' \"$KOVRA_TEST_SSH_PASSWORD\"\n");
    askpass.close();
    askpass.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    std::vector<double> a;
    std::vector<double> b;
    for (int round = 0; round < rounds; ++round) {
        const double x = ours(round);
        const double y = openssh(round, work.path());
        if (x < 0 || y < 0) {
            std::fprintf(stderr, "round %d failed (ours %.1f, openssh %.1f)\n", round, x, y);
            return 1;
        }
        a.push_back(x);
        b.push_back(y);
    }
    const double ma = median(a);
    const double mb = median(b);
    std::printf("%-44s %10s %10s %7s\n", "", "kovra", "openssh", "ratio");
    std::printf(
        "%-44s %10.1f %10.1f %7.2f\n", "Verbinden to workstation list (ms)", ma, mb, ma / mb);
    std::printf("%-44s %10.1f %10.1f %7.2f\n", "  less the flow's own pauses (300 ms)",
        ma - kPausesMs, mb, (ma - kPausesMs) / mb);
    std::printf("rounds: %d, medians\n", rounds);
    return 0;
}
