#pragma once

// What the connect and takeover benchmarks share: their variables, a profile
// for the test school, the program's seams, the OpenSSH forward they are
// measured against, and their rounds with the medians.

#include "app/QtProgram.h"
#include "common/BenchEnv.h"
#include "core/MessageBoxes.h"
#include "platform/TcpTable.h"
#include "settings/IniFile.h"
#include "settings/PasswordScrambler.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace bench {

// Any message box is a failed round.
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

// data/MyPlaces/School.ini for the test sshd on 127.0.0.1; returns its path.
inline QString writeSchoolProfile(const QString &data)
{
    QDir().mkpath(data + QStringLiteral("/MyPlaces"));
    const QString profile = data + QStringLiteral("/MyPlaces/School.ini");
    FixedRandomSource random;
    const QString scrambled
        = ScramblePassword(env("KOVRA_TEST_SSH_PASSWORD"), random).value_or(QString());
    WriteIniValue(profile, QStringLiteral("General"), QStringLiteral("ServerPort"),
        env("KOVRA_TEST_SSH_PORT"));
    WriteIniValue(
        profile, QStringLiteral("Servers"), QStringLiteral("S1"), QStringLiteral("127.0.0.1"));
    WriteIniValue(profile, QStringLiteral("pws"), QStringLiteral("P1"), scrambled);
    return profile;
}

// The program's seams for one round in dir, its data folder data.
inline ProgramSeams roundSeams(const QTemporaryDir &dir, const QString &data, SilentBoxes *boxes)
{
    ProgramSeams seams;
    seams.boxes = boxes;
    seams.instanceLockPath = dir.filePath(QStringLiteral("lock"));
    seams.dataFolderCandidates = { data };
    seams.exitProgram = [](int) {};
    seams.networkModuleDir = QStringLiteral(KOVRA_NETWORK_MODULE_DIR);
    return seams;
}

inline bool listening(int port)
{
    SystemTcpTable table;
    const auto rows = table.readIpv4();
    return rows && std::any_of(rows->begin(), rows->end(), [port](const TcpRow &row) {
        return row.localPort == port && row.state == TcpState::Listen;
    });
}

// work/askpass, which gives ssh the test password.
inline void writeAskpass(const QString &work)
{
    QFile askpass(work + QStringLiteral("/askpass"));
    askpass.open(QIODevice::WriteOnly);
    askpass.write("#!/bin/sh\nprintf '%s\\n' \"$KOVRA_TEST_SSH_PASSWORD\"\n");
    askpass.close();
    askpass.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Starts "ssh -N -L 127.0.0.1:<port>:<target>" to the test sshd, the timer
// started just before it, and waits (at most 10 s) until the port listens.
inline bool forwardWithOpenssh(
    QProcess &ssh, int port, const QString &target, const QString &work, QElapsedTimer &timer)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SSH_ASKPASS"), work + QStringLiteral("/askpass"));
    environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
    ssh.setProcessEnvironment(environment);
    ssh.setStandardInputFile(QProcess::nullDevice());
    QFile::remove(work + QStringLiteral("/known_hosts"));
    timer.start();
    ssh.start(QStringLiteral("ssh"),
        { QStringLiteral("-N"), QStringLiteral("-F"), QStringLiteral("/dev/null"),
            QStringLiteral("-p"), env("KOVRA_TEST_SSH_PORT"), QStringLiteral("-o"),
            QStringLiteral("StrictHostKeyChecking=accept-new"), QStringLiteral("-o"),
            QStringLiteral("UserKnownHostsFile=") + work + QStringLiteral("/known_hosts"),
            QStringLiteral("-o"), QStringLiteral("GlobalKnownHostsFile=/dev/null"),
            QStringLiteral("-o"), QStringLiteral("PubkeyAuthentication=no"), QStringLiteral("-L"),
            QStringLiteral("127.0.0.1:%1:").arg(port) + target,
            QStringLiteral("rdpuser@127.0.0.1") });
    for (int i = 0; i < 5000; ++i) { // at most 10 s
        if (listening(port))
            return true;
        QThread::usleep(2000);
    }
    return false;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// Runs ours and theirs in turn, rounds times, and prints both medians: what
// is measured, then it less the flow's own fixed pauses. 1 when a round failed.
inline int compareRounds(int rounds, const std::function<double(int round)> &ours,
    const std::function<double(int round)> &theirs, const char *theirName, const char *what,
    double pausesMs)
{
    std::vector<double> a;
    std::vector<double> b;
    for (int round = 0; round < rounds; ++round) {
        const double x = ours(round);
        const double y = theirs(round);
        if (x < 0 || y < 0) {
            std::fprintf(stderr, "round %d failed (ours %.1f, %s %.1f)\n", round, x, theirName, y);
            return 1;
        }
        a.push_back(x);
        b.push_back(y);
    }
    const double ma = median(a);
    const double mb = median(b);
    std::printf("%-48s %10s %10s %7s\n", "", "kovra", theirName, "ratio");
    std::printf("%-48s %10.1f %10.1f %7.2f\n", what, ma, mb, ma / mb);
    char less[64];
    std::snprintf(less, sizeof less, "  less the flow's own pauses (%.0f ms)", pausesMs);
    std::printf("%-48s %10.1f %10.1f %7.2f\n", less, ma - pausesMs, mb, (ma - pausesMs) / mb);
    std::printf("rounds: %d, medians\n", rounds);
    return 0;
}

} // namespace bench
