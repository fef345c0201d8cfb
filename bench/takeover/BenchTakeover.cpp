// "Overnemen" on a workstation that is on (pc-aan of the fixture school, its
// remote desktop FreeRDP's shadow server on 127.0.0.2) until the client's
// window is mapped, next to the same work by hand: OpenSSH's "ssh -N -L" to
// the workstation, then xfreerdp with the same options. Rounds are interleaved.
// The program's windows are on the clients' screen, where the run script keeps
// a window manager.
#include "common/BenchProgram.h"
#include "location/frmConnectPCList.h"
#include "platform/ProgramStarter.h"
#include "takeover/RdpLaunch.h"
#include "takeover/frmConnectRDP.h"
#include "takeover/frmRDPLogin.h"
#include "tunnel/RdpTlsProbe.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace {

// The takeover's own fixed waits for a workstation that is on: the wake-up
// dialog finishes one 1 s tick after the port answers, closes with 100 ms,
// and the tunnel attempt pauses 150 ms.
constexpr double kPausesMs = 1250;

bool windowShown(const QString &title)
{
    QProcess xwininfo;
    xwininfo.start(
        QStringLiteral("xwininfo"), { QStringLiteral("-root"), QStringLiteral("-tree") });
    return xwininfo.waitForFinished(5000)
        && QString::fromLocal8Bit(xwininfo.readAllStandardOutput())
               .contains(QLatin1Char('"') + title + QStringLiteral("\": (\"xfreerdp\""));
}

bool waitForWindow(const QString &title)
{
    for (int i = 0; i < 3000; ++i) { // at most 30 s
        if (windowShown(title))
            return true;
        QThread::usleep(10000);
        QCoreApplication::processEvents();
    }
    return false;
}

// How long the session is left alone, window open and desktop shown, while
// the CPU of the side that carries it is read.
constexpr int kIdleMs = 5000;
// Before that, the handover once the client's window is mapped: the window
// manager moves activation to it and the program's window repaints once as
// inactive.
constexpr int kSettleMs = 1000;

// Per thread name: CPU in ms as the scheduler counts it (nanoseconds; clock
// ticks would round a quiet tunnel to nothing) and the times it went to
// sleep (its wakes).
using Figures = std::map<QString, std::pair<double, qint64>>;

void addTask(Figures &named, const QDir &tasks, const QString &task, bool self = false)
{
    double ms = 0;
    if (self) {
        // A running thread's schedstat is brought up to date only at the next
        // tick or switch; its own clock is exact.
        timespec now {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        ms = now.tv_sec * 1e3 + now.tv_nsec / 1e6;
    } else {
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (!stat.open(QIODevice::ReadOnly))
            return;
        ms = stat.readAll().split(' ').value(0).toDouble() / 1e6;
    }
    QFile status(tasks.filePath(task + QStringLiteral("/status")));
    QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
    if (!status.open(QIODevice::ReadOnly) || !comm.open(QIODevice::ReadOnly))
        return;
    qint64 wakes = 0;
    for (const QByteArray &row : status.readAll().split('\n')) {
        if (row.startsWith("voluntary_ctxt_switches:"))
            wakes = row.mid(row.indexOf(':') + 1).trimmed().toLongLong();
    }
    auto &entry = named[QString::fromUtf8(comm.readAll().trimmed())];
    entry.first += ms;
    entry.second += wakes;
}

// The thread that reads is read last before the rest and first after it, so
// that its figure holds the rest and not the reading of the files.
enum class Reader { Last, First };
Figures byThread(qint64 pid, Reader reader)
{
    Figures named;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QString self = QString::number(gettid());
    const bool ours = pid == QCoreApplication::applicationPid();
    if (ours && reader == Reader::First)
        addTask(named, tasks, self, true);
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!ours || task != self)
            addTask(named, tasks, task);
    }
    if (ours && reader == Reader::Last)
        addTask(named, tasks, self, true);
    return named;
}

// The CPU a process uses over kIdleMs while nothing happens, the event loop
// of this one running meanwhile (a loop that only waits, so it wakes nothing).
// Each thread's share and wakes go to standard error.
double idleCpuMs(qint64 pid)
{
    QEventLoop settle;
    QTimer::singleShot(kSettleMs, &settle, &QEventLoop::quit);
    settle.exec();
    const auto threadsBefore = byThread(pid, Reader::Last);
    QEventLoop idle;
    QTimer::singleShot(kIdleMs, &idle, &QEventLoop::quit);
    idle.exec();
    double spent = 0;
    for (const auto &[name, figures] : byThread(pid, Reader::First)) {
        const auto was = threadsBefore.count(name) ? threadsBefore.at(name)
                                                   : std::pair<double, qint64> { 0, 0 };
        spent += figures.first - was.first;
        std::fprintf(stderr, "at rest: %s %.2f ms, %lld wakes\n", qPrintable(name),
            figures.first - was.first, static_cast<long long>(figures.second - was.second));
    }
    return spent;
}

// Per round: the program's CPU (its window, flows and tunnel) and ssh's, at rest.
std::vector<double> g_oursIdle;
std::vector<double> g_byHandIdle;

void endClients()
{
    QProcess::execute(
        QStringLiteral("pkill"), { QStringLiteral("-x"), QStringLiteral("xfreerdp") });
    QThread::msleep(300);
}

double ours(int round, const QString &home)
{
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    const QString profile = bench::writeSchoolProfile(data);
    WriteIniValue(profile, QStringLiteral("User"), QStringLiteral("RDPUser"),
        bench::env("KOVRA_TEST_RDP_USER"));
    const QString settings = data + QStringLiteral("/settings.ini");
    WriteIniValue(settings, QStringLiteral("General"), QStringLiteral("Tunnel"),
        QString::number(48200 + 10 * round));
    WriteIniValue(
        settings, QStringLiteral("General"), QStringLiteral("Resolution"), QStringLiteral("1"));
    WriteIniValue(settings, QStringLiteral("General"), QStringLiteral("UpdateHost"),
        QStringLiteral("https://127.0.0.1:9"));
    qputenv("HOME", home.toLocal8Bit());

    bench::SilentBoxes boxes;
    SystemProgramStarter starter;
    ProgramSeams seams = bench::roundSeams(dir, data, &boxes);
    seams.programDir = QStringLiteral(KOVRA_PROGRAM_DIR);
    seams.starter = &starter;
    Program program(seams);
    program.start({ QStringLiteral("kovra") });
    program.mainWindow().cboProfiles()->setEditText(QStringLiteral("School"));
    QTest::mouseClick(
        program.mainWindow().findChild<QPushButton *>(QStringLiteral("cmdVerbindingMaken")),
        Qt::LeftButton);
    QComboBox *box = program.workstationWindow().cboPCSelect();
    box->setCurrentIndex(box->findText(QStringLiteral("pc-aan ("), Qt::MatchStartsWith));

    // The login is typed at once, as by a user who knows it, once its window
    // is in front. Typed sooner, the window manager activated the dialog
    // after it was hidden, and its field blinked for the whole session.
    const QString password = bench::env("KOVRA_TEST_RDP_PASSWORD");
    QTimer answer;
    answer.setInterval(1);
    QObject::connect(&answer, &QTimer::timeout, &answer, [&password] {
        auto *login = qobject_cast<frmRDPLogin *>(QApplication::activeModalWidget());
        if (!login || !login->isActiveWindow())
            return;
        auto *field = login->findChild<QLineEdit *>(QStringLiteral("txtWachtwoord"));
        field->setText(password);
        QTest::keyClick(field, Qt::Key_Return);
    });
    answer.start();

    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(
        program.workstationWindow().findChild<QPushButton *>(QStringLiteral("cmdVerbinden")),
        Qt::LeftButton);
    const bool shown = waitForWindow(QStringLiteral("pc-aan"));
    const double ms = timer.nsecsElapsed() / 1e6;
    answer.stop();
    if (shown)
        g_oursIdle.push_back(idleCpuMs(QCoreApplication::applicationPid()));
    endClients();
    program.endProgram();
    return shown && !boxes.failed ? ms : -1;
}

double byHand(int round, const QString &work, const QString &home)
{
    const int port = 49200 + 10 * round;
    QProcess ssh;
    QElapsedTimer timer;
    const bool up
        = bench::forwardWithOpenssh(ssh, port, QStringLiteral("127.0.0.2:3389"), work, timer);
    QProcess client;
    QProcessEnvironment clientEnvironment = QProcessEnvironment::systemEnvironment();
    clientEnvironment.insert(QStringLiteral("HOME"), home);
    client.setProcessEnvironment(clientEnvironment);
    client.setStandardOutputFile(QProcess::nullDevice());
    client.setStandardErrorFile(QProcess::nullDevice());
    client.start(QStringLiteral("xfreerdp"),
        XfreerdpArguments(QStringLiteral(KOVRA_PROGRAM_DIR) + QStringLiteral("/Kovra.rdp"),
            QStringLiteral("1"), quint16(port), bench::env("KOVRA_TEST_RDP_USER"),
            QStringLiteral("pc-aan"), RdpTlsProbe().Read(quint16(port), 10000).fingerprint));
    client.write(bench::env("KOVRA_TEST_RDP_PASSWORD").toUtf8() + '\n');
    client.closeWriteChannel();
    const bool ok = up && waitForWindow(QStringLiteral("pc-aan"));
    const double ms = timer.nsecsElapsed() / 1e6;
    if (ok)
        g_byHandIdle.push_back(idleCpuMs(ssh.processId()));
    endClients();
    client.waitForFinished(5000);
    ssh.terminate();
    ssh.waitForFinished(5000);
    return ok ? ms : -1;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", bench::env("KOVRA_TEST_CLIENT_DISPLAY").toLocal8Bit());
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    QTemporaryDir work;
    bench::writeAskpass(work.path());
    // Both clients keep their trusted certificates in the same place, as one user's would.
    const QString home = work.filePath(QStringLiteral("home"));
    QDir().mkpath(home);

    const int status = bench::compareRounds(
        rounds, [&home](int round) { return ours(round, home); },
        [&work, &home](int round) { return byHand(round, work.path(), home); }, "by hand",
        "Overnemen to client window (ms)", kPausesMs);
    if (status == 0 && !g_oursIdle.empty() && !g_byHandIdle.empty()) {
        // Ours is the whole program: its windows, flows and tunnel; by hand only ssh.
        std::printf("%-48s %10.1f %10.1f\n", "CPU at rest, session open, per 5 s (ms)",
            bench::median(g_oursIdle), bench::median(g_byHandIdle));
    }
    return status;
}
