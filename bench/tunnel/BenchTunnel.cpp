// Compares our SSH tunnel with OpenSSH's "ssh -N -L" against the same sshd:
// bulk upload and download, 64-byte round trips, 50 concurrent connections,
// time to the first page through a new tunnel, client CPU and idle memory.
// Both tunnels run as their own process so that their CPU time and memory
// can be read from /proc. Started by bench/tunnel/run, which provides the
// sshd and the school server through the environment.
//
//     bench_tunnel                      the comparison
//     bench_tunnel --flood              our own round trips through our tunnel,
//                                       quiet and while another account (nobody)
//                                       holds many sockets and floods the tunnel
//                                       port with connections, plain or each
//                                       reset from a port it listens on (needs root)
//     bench_tunnel --serve LOCAL SSHPORT TARGETPORT DATADIR
//                                       our tunnel alone, until SIGTERM
//     bench_tunnel --flooder PORT HELD COUNT SECONDS [reset]
//                                       the flood itself, as nobody
//     bench_tunnel --reading            what reading a loopback socket costs
//                                       by itself, the way libssh reads its
//                                       socket and in large reads (no peers)

#include "common/BenchEnv.h"
#include "common/LoopbackSockets.h"
#include "tunnel/SshTunnel.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <grp.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using bench::env;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// With Nagle off: the benchmark times small round trips.
int connectTo(int port)
{
    const int fd = loopbacktcp::connectTo(port);
    if (fd >= 0) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

bool sendAll(int fd, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool recvAll(int fd, char *data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::recv(fd, data, length, 0);
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Reads until the end of the stream; returns the byte count.
int64_t drain(int fd)
{
    std::vector<char> buffer(256 * 1024);
    int64_t total = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            return total;
        total += n;
    }
}

const std::vector<char> &payload()
{
    static const std::vector<char> data = [] {
        std::vector<char> d(1024 * 1024);
        uint64_t x = 88172645463325252ull;
        for (char &c : d) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = static_cast<char>(x);
        }
        return d;
    }();
    return data;
}

bool sendBytes(int fd, int64_t count)
{
    const std::vector<char> &data = payload();
    while (count > 0) {
        const size_t n
            = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(data.size())));
        if (!sendAll(fd, data.data(), n))
            return false;
        count -= static_cast<int64_t>(n);
    }
    return true;
}

// The far end of the tunnels. The first byte of a connection picks the job:
// 'U' swallow everything, then answer the byte count; 'D' send the 8-byte
// count asked for, then close; 'E' echo.
class BenchServer {
public:
    BenchServer()
        : m_fd(loopbacktcp::listenOn(0, &m_port, 128))
        , m_acceptor([this] { acceptLoop(); })
    {
    }
    ~BenchServer()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        m_acceptor.join();
        ::close(m_fd);
        std::lock_guard lock(m_mutex);
        for (std::thread &t : m_workers)
            t.join();
    }
    int port() const { return m_port; }

private:
    void acceptLoop()
    {
        for (;;) {
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::lock_guard lock(m_mutex);
            m_workers.emplace_back([fd] { serve(fd); });
        }
    }

    static void serve(int fd)
    {
        char job = 0;
        if (recvAll(fd, &job, 1)) {
            if (job == 'U') {
                const int64_t total = drain(fd);
                sendAll(fd, reinterpret_cast<const char *>(&total), sizeof total);
            } else if (job == 'D') {
                int64_t count = 0;
                if (recvAll(fd, reinterpret_cast<char *>(&count), sizeof count))
                    sendBytes(fd, count);
            } else if (job == 'E') {
                std::vector<char> buffer(256 * 1024);
                for (;;) {
                    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                    if (n <= 0 || !sendAll(fd, buffer.data(), static_cast<size_t>(n)))
                        break;
                }
            }
        }
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }

    int m_port = 0;
    int m_fd;
    std::mutex m_mutex;
    std::vector<std::thread> m_workers;
    std::thread m_acceptor;
};

// CPU seconds (user + system) the process has used so far.
double cpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = file.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // Fields after the name start at state (3); utime is 14, stime 15.
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// CPU seconds the process's threads have run so far, to the nanosecond
// (schedstat): a few thousand small round trips take less than the clock
// ticks of /proc/<pid>/stat can show.
double runSeconds(qint64 pid)
{
    QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    double total = 0;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task) + QStringLiteral("/schedstat"));
        if (file.open(QIODevice::ReadOnly))
            total += file.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return total;
}

// A field of /proc/<pid>/status in kB.
double statusKb(qint64 pid, const char *field)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field)))
                .simplified()
                .split(' ')
                .value(0)
                .toDouble();
    }
    return 0;
}

QString selfPath()
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

// One tunnel process, ours or OpenSSH's.
class TunnelProcess {
public:
    TunnelProcess(bool ours, int localPort, int targetPort, const QString &work)
    {
        const QString sshPort = env("KOVRA_TEST_SSH_PORT");
        if (ours) {
            const QString data = work + QStringLiteral("/ours");
            QDir().mkpath(data);
            m_process.start(selfPath(),
                { QStringLiteral("--serve"), QString::number(localPort), sshPort,
                    QString::number(targetPort), data });
        } else {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("SSH_ASKPASS"), work + QStringLiteral("/askpass"));
            environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
            m_process.setProcessEnvironment(environment);
            m_process.setStandardInputFile(QProcess::nullDevice());
            m_process.start(QStringLiteral("ssh"),
                { QStringLiteral("-N"), QStringLiteral("-F"), QStringLiteral("/dev/null"),
                    QStringLiteral("-p"), sshPort, QStringLiteral("-o"),
                    QStringLiteral("StrictHostKeyChecking=accept-new"), QStringLiteral("-o"),
                    QStringLiteral("UserKnownHostsFile=") + work
                        + QStringLiteral("/openssh_known_hosts"),
                    QStringLiteral("-o"), QStringLiteral("GlobalKnownHostsFile=/dev/null"),
                    QStringLiteral("-o"), QStringLiteral("PubkeyAuthentication=no"),
                    QStringLiteral("-o"), QStringLiteral("ExitOnForwardFailure=yes"),
                    QStringLiteral("-L"),
                    QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(localPort).arg(targetPort),
                    QStringLiteral("rdpuser@127.0.0.1") });
        }
        m_process.waitForStarted(10000);
    }
    ~TunnelProcess()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

// Connects as soon as the port accepts; -1 after the limit.
int connectWhenListening(int port, double limitSeconds)
{
    const auto start = Clock::now();
    while (secondsSince(start) < limitSeconds) {
        const int fd = connectTo(port);
        if (fd >= 0)
            return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

bool echoOnce(int port)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return false;
    char ping[2] = { 'E', 'x' };
    char pong = 0;
    const bool ok = sendAll(fd, ping, 2) && recvAll(fd, &pong, 1) && pong == 'x';
    ::close(fd);
    return ok;
}

struct Figures {
    double uploadMBs = 0;
    double downloadMBs = 0;
    double cpuUpPerGiB = 0;
    double cpuDownPerGiB = 0;
    double latencyUs = 0;
    double cpuPerThousandTripsMs = 0;
    double concurrentSeconds = 0;
    double setupSeconds = 0;
    double idleRssMB = 0;
    double idlePrivateMB = 0;
    double idleLibraryMB = 0;
};

constexpr int64_t kGiB = int64_t(1) << 30;

// A tunnel to the bench server, logged in and idle.
struct RunningTunnel {
    RunningTunnel(bool ours, int benchPort, const QString &work)
        : local(loopbacktcp::freePort())
        , process(ours, local, benchPort, work)
    {
        const auto start = Clock::now();
        while (!echoOnce(local)) {
            if (secondsSince(start) > 30) {
                std::fprintf(stderr, "%s tunnel did not come up\n", ours ? "our" : "OpenSSH's");
                std::exit(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    int local;
    TunnelProcess process;
};

void measureBulk(RunningTunnel &running, Figures &f)
{
    const int local = running.local;
    TunnelProcess &tunnel = running.process;

    { // Upload.
        const double cpu0 = cpuSeconds(tunnel.pid());
        const auto t0 = Clock::now();
        const int fd = connectTo(local);
        char job = 'U';
        int64_t total = 0;
        sendAll(fd, &job, 1);
        sendBytes(fd, kGiB);
        ::shutdown(fd, SHUT_WR);
        recvAll(fd, reinterpret_cast<char *>(&total), sizeof total);
        ::close(fd);
        const double seconds = secondsSince(t0);
        if (total != kGiB)
            std::fprintf(stderr, "upload: %" PRId64 " bytes arrived\n", total);
        f.uploadMBs = static_cast<double>(kGiB) / 1e6 / seconds;
        f.cpuUpPerGiB = cpuSeconds(tunnel.pid()) - cpu0;
    }
    { // Download.
        const double cpu0 = cpuSeconds(tunnel.pid());
        const auto t0 = Clock::now();
        const int fd = connectTo(local);
        char request[9] = { 'D' };
        const int64_t count = kGiB;
        std::memcpy(request + 1, &count, sizeof count);
        sendAll(fd, request, sizeof request);
        const int64_t total = drain(fd);
        ::close(fd);
        const double seconds = secondsSince(t0);
        if (total != kGiB)
            std::fprintf(stderr, "download: %" PRId64 " bytes arrived\n", total);
        f.downloadMBs = static_cast<double>(kGiB) / 1e6 / seconds;
        f.cpuDownPerGiB = cpuSeconds(tunnel.pid()) - cpu0;
    }
    { // 64-byte round trips.
        const int fd = connectTo(local);
        char job = 'E';
        sendAll(fd, &job, 1);
        char message[64];
        std::memset(message, 'p', sizeof message);
        const int warmup = 200;
        const int rounds = 3000;
        Clock::time_point t0;
        double cpu0 = 0;
        for (int i = 0; i < warmup + rounds; ++i) {
            if (i == warmup) {
                t0 = Clock::now();
                cpu0 = runSeconds(tunnel.pid());
            }
            sendAll(fd, message, sizeof message);
            recvAll(fd, message, sizeof message);
        }
        f.latencyUs = secondsSince(t0) * 1e6 / rounds;
        f.cpuPerThousandTripsMs = (runSeconds(tunnel.pid()) - cpu0) * 1e6 / rounds;
        ::close(fd);
    }
    { // 50 connections, 10 MB each way at once.
        const int64_t each = 10 * 1000 * 1000;
        const auto t0 = Clock::now();
        std::vector<std::thread> threads;
        std::atomic<int> good { 0 };
        for (int i = 0; i < 50; ++i) {
            threads.emplace_back([&] {
                const int fd = connectTo(local);
                if (fd < 0)
                    return;
                char job = 'E';
                sendAll(fd, &job, 1);
                std::thread writer([fd, each] {
                    sendBytes(fd, each);
                    ::shutdown(fd, SHUT_WR);
                });
                const int64_t back = drain(fd);
                writer.join();
                ::close(fd);
                if (back == each)
                    ++good;
            });
        }
        for (std::thread &t : threads)
            t.join();
        f.concurrentSeconds = secondsSince(t0);
        if (good != 50)
            std::fprintf(stderr, "concurrent: %d of 50 connections complete\n", good.load());
    }
}

// From the start of a new tunnel to the first page read through it.
double measureSetup(bool ours, int httpPort, const QString &work)
{
    const int local = loopbacktcp::freePort();
    const auto t0 = Clock::now();
    TunnelProcess tunnel(ours, local, httpPort, work);
    const int fd = connectWhenListening(local, 30);
    if (fd < 0)
        return -1;
    const char request[] = "GET /rdp/test.php HTTP/1.0\r\nHost: localhost\r\n\r\n";
    sendAll(fd, request, sizeof request - 1);
    const int64_t got = drain(fd);
    ::close(fd);
    const double seconds = secondsSince(t0);
    return got > 0 ? seconds : -1;
}

int serve(int argc, char **argv)
{
    if (argc < 6)
        return 2;
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    SshTunnel tunnel(QString::fromLocal8Bit(argv[5]));
    const TunnelRequest request { QStringLiteral("127.0.0.1"),
        static_cast<quint16>(std::atoi(argv[3])), QStringLiteral("rdpuser"),
        QStringLiteral("127.0.0.1"), static_cast<quint16>(std::atoi(argv[4])),
        static_cast<quint16>(std::atoi(argv[2])) };
    if (!tunnel.StartListening(request, MaskedSecret(env("KOVRA_TEST_SSH_PASSWORD"))).ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(tunnel.LastFailureText()));
        return 1;
    }
    int received = 0;
    sigwait(&stopSignals, &received);
    if (!tunnel.LastFailureText().isEmpty())
        std::fprintf(stderr, "our tunnel: %s\n", qPrintable(tunnel.LastFailureText()));
    tunnel.StopListening();
    tunnel.Shutdown(1000);
    return 0;
}

// One connection to port that resets at once from a port this process also
// listens on (both with SO_REUSEPORT): the kernel's exact look-up of the gone
// client then finds that listener. The listener is kept in fds.
bool resetFromListeningPort(int port, std::vector<int> &fds)
{
    const int on = 1;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in own {};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof own;
    sockaddr_in target = own;
    target.sin_port = htons(static_cast<uint16_t>(port));
    const timeval limit { 1, 0 };
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const bool ok = listener >= 0 && client >= 0
        && ::setsockopt(listener, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0
        && ::bind(listener, reinterpret_cast<const sockaddr *>(&own), sizeof own) == 0
        && ::listen(listener, 1) == 0
        && ::getsockname(listener, reinterpret_cast<sockaddr *>(&own), &length) == 0
        && ::setsockopt(client, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0
        && ::bind(client, reinterpret_cast<const sockaddr *>(&own), sizeof own) == 0
        && ::connect(client, reinterpret_cast<const sockaddr *>(&target), sizeof target) == 0;
    if (client >= 0) {
        const linger hard { 1, 0 };
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(client);
    }
    if (ok)
        fds.push_back(listener);
    else if (listener >= 0)
        ::close(listener);
    return ok;
}

// The other account's part: become nobody, hold HELD sockets (connected
// pairs on a listener of its own), say "ready", wait for a line, then open
// up to COUNT connections to PORT, evenly over at most SECONDS, keeping them
// until the end ("reset": each resets at once from a listening port, which is
// kept). Every step is bounded in count and time.
int flooder(int argc, char **argv)
{
    if (argc < 6)
        return 2;
    const int port = std::atoi(argv[2]);
    int held = std::atoi(argv[3]);
    const int count = std::atoi(argv[4]);
    const double seconds = std::atof(argv[5]);
    const bool reset = argc > 6 && std::strcmp(argv[6], "reset") == 0;
    // Within the hard limit on open files: fewer held sockets if need be.
    rlimit files {};
    ::getrlimit(RLIMIT_NOFILE, &files);
    const long room = static_cast<long>(std::min<rlim_t>(files.rlim_max, 1 << 20)) - count - 64;
    held = static_cast<int>(std::min<long>(held, room));
    files.rlim_cur = files.rlim_max;
    if (held < 0 || ::setrlimit(RLIMIT_NOFILE, &files) != 0 || ::setgroups(0, nullptr) != 0
        || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
        std::fprintf(stderr, "flooder: cannot become nobody with %d files\n", held + count + 64);
        return 1;
    }
    std::vector<int> fds;
    int ownPort = 0;
    const int own = loopbacktcp::listenOn(0, &ownPort, 128);
    ::listen(own, 4096);
    while (static_cast<int>(fds.size()) + 2 <= held) {
        const int client = connectTo(ownPort);
        const int server = client >= 0 ? ::accept4(own, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        if (server < 0)
            break;
        fds.push_back(client);
        fds.push_back(server);
    }
    std::printf("ready %zu\n", fds.size());
    std::fflush(stdout);
    char go[8];
    if (!std::fgets(go, sizeof go, stdin))
        return 1;

    const auto start = Clock::now();
    int made = 0;
    int failed = 0;
    for (int i = 0; i < count && secondsSince(start) < seconds; ++i) {
        // Evenly spread: connection i is due at i / count of the time.
        const double due = seconds * i / count;
        const double early = due - secondsSince(start);
        if (early > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(early));
        if (reset) {
            ++(resetFromListeningPort(port, fds) ? made : failed);
            continue;
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval limit { 1, 0 };
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
            ++made;
            fds.push_back(fd);
        } else {
            ++failed;
            ::close(fd);
        }
    }
    std::printf("made %d failed %d in %.1f s\n", made, failed, secondsSince(start));
    std::fflush(stdout);
    for (const int fd : fds)
        ::close(fd);
    ::close(own);
    return 0;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()));
    return values[at];
}

struct FloodFigures {
    std::vector<double> roundTripUs; // on one open connection
    std::vector<double> newConnectionMs; // connect, one round trip, close
    int failures = 0;
    double tunnelCpu = 0;
    QByteArray flooderSaid;
};

// For `seconds`: 64-byte round trips on one open connection, and beside them
// a new connection with one round trip every 100 ms.
void measureOwnUse(int local, double seconds, qint64 tunnelPid, FloodFigures &f)
{
    const double cpu0 = cpuSeconds(tunnelPid);
    std::atomic<bool> over { false };
    std::thread fresh([&] {
        while (!over) {
            const auto t0 = Clock::now();
            const int fd = connectTo(local);
            bool ok = false;
            if (fd >= 0) {
                const timeval limit { 10, 0 };
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                char ping[65] = { 'E' };
                std::memset(ping + 1, 'n', 64);
                char pong[64];
                ok = sendAll(fd, ping, sizeof ping) && recvAll(fd, pong, sizeof pong);
                ::close(fd);
            }
            if (ok)
                f.newConnectionMs.push_back(secondsSince(t0) * 1e3);
            else
                ++f.failures;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const int fd = connectTo(local);
    if (fd >= 0) {
        const timeval limit { 10, 0 };
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char job = 'E';
        sendAll(fd, &job, 1);
        char message[64];
        std::memset(message, 'p', sizeof message);
        const auto start = Clock::now();
        while (secondsSince(start) < seconds) {
            const auto t0 = Clock::now();
            if (!sendAll(fd, message, sizeof message) || !recvAll(fd, message, sizeof message)) {
                ++f.failures;
                break;
            }
            f.roundTripUs.push_back(secondsSince(t0) * 1e6);
        }
        ::close(fd);
    } else {
        ++f.failures;
    }
    over = true;
    fresh.join();
    f.tunnelCpu = cpuSeconds(tunnelPid) - cpu0;
}

// Our own use of the tunnel while the flooder (as nobody) runs beside it;
// false when the flooder did not start.
bool measureBesideFlood(
    RunningTunnel &running, int held, int count, double seconds, bool reset, FloodFigures &f)
{
    QProcess flooderProcess;
    QStringList arguments { QStringLiteral("--flooder"), QString::number(running.local),
        QString::number(held), QString::number(count), QString::number(seconds) };
    if (reset)
        arguments << QStringLiteral("reset");
    flooderProcess.start(selfPath(), arguments);
    std::fprintf(stderr, "flood: nobody takes up to %d sockets...\n", held);
    const auto readyBy = Clock::now() + std::chrono::seconds(60);
    while (!flooderProcess.canReadLine() && Clock::now() < readyBy
        && flooderProcess.state() != QProcess::NotRunning)
        flooderProcess.waitForReadyRead(1000);
    f.flooderSaid = flooderProcess.readLine().trimmed();
    if (!f.flooderSaid.startsWith("ready")) {
        std::fprintf(stderr, "the flooder did not start: %s\n",
            flooderProcess.readAllStandardError().constData());
        flooderProcess.kill();
        flooderProcess.waitForFinished(5000);
        return false;
    }
    std::fprintf(stderr, "flood: %d connections%s in %.0f s, our own round trips beside...\n",
        count, reset ? " reset from a listening port" : "", seconds);
    flooderProcess.write("go\n");
    flooderProcess.waitForBytesWritten(1000);
    measureOwnUse(running.local, seconds, running.process.pid(), f);
    if (!flooderProcess.waitForFinished(static_cast<int>(seconds * 1000) + 20000)) {
        flooderProcess.kill();
        flooderProcess.waitForFinished(5000);
    }
    f.flooderSaid += " / " + flooderProcess.readAllStandardOutput().trimmed();
    return true;
}

int floodComparison()
{
    if (::geteuid() != 0) {
        std::fprintf(stderr, "the flood runs as nobody: start this as root\n");
        return 2;
    }
    const int held = 18000;
    const int count = 4000;
    const double seconds = 8;
    QTemporaryDir work;
    BenchServer server;
    RunningTunnel running(true, server.port(), work.path());

    FloodFigures quiet;
    std::fprintf(stderr, "quiet: %.0f s of our own round trips...\n", seconds);
    measureOwnUse(running.local, seconds, running.process.pid(), quiet);
    FloodFigures flood;
    FloodFigures resets;
    if (!measureBesideFlood(running, held, count, seconds, false, flood)
        || !measureBesideFlood(running, held, count, seconds, true, resets))
        return 1;

    const std::pair<const char *, FloodFigures *> runs[] = { { "quiet", &quiet },
        { "flood by nobody", &flood }, { "nobody resets from a listener", &resets } };
    std::printf("%-30s %9s %9s %9s %10s %10s %9s %9s\n", "64-byte round trips", "rt p50 us",
        "rt p99 us", "rt max ms", "new p50 ms", "new max ms", "failures", "CPU s");
    for (const auto &[name, f] : runs) {
        std::printf("%-30s %9.1f %9.1f %9.2f %10.2f %10.2f %9d %9.2f\n", name,
            percentile(f->roundTripUs, 0.5), percentile(f->roundTripUs, 0.99),
            percentile(f->roundTripUs, 1.0) / 1e3, percentile(f->newConnectionMs, 0.5),
            percentile(f->newConnectionMs, 1.0), f->failures, f->tunnelCpu);
    }
    for (const auto &[name, f] : runs)
        std::printf("%s: %zu round trips, %zu new connections\n", name, f->roundTripUs.size(),
            f->newConnectionMs.size());
    std::printf("flooder: %s\n", flood.flooderSaid.constData());
    std::printf("flooder, resets: %s\n", resets.flooderSaid.constData());
    return 0;
}

// CPU seconds per GiB of the thread that reads 1 GiB from a loopback socket
// in reads of `chunk` bytes, each after a poll that does not wait when
// pollFirst: libssh 0.10 reads its socket 4 KiB at a time, each read after
// such a poll, which bounds what a tunnel on it can spend per GiB.
double readingCost(size_t chunk, bool pollFirst)
{
    int port = 0;
    const int listener = loopbacktcp::listenOn(0, &port, 1);
    std::thread sender([port] {
        const int fd = connectTo(port);
        if (fd >= 0) {
            sendBytes(fd, kGiB);
            ::close(fd);
        }
    });
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    std::vector<char> buffer(chunk);
    rusage before {};
    ::getrusage(RUSAGE_THREAD, &before);
    const auto start = Clock::now();
    int64_t total = 0;
    while (fd >= 0 && secondsSince(start) < 60) {
        pollfd p { fd, POLLIN, 0 };
        if (pollFirst && ::poll(&p, 1, 0) == 0) {
            ::poll(&p, 1, 1000); // nothing yet: wait, as the worker's loop does
            continue;
        }
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR)
                break;
            ::poll(&p, 1, 1000);
            continue;
        }
        total += n;
    }
    rusage after {};
    ::getrusage(RUSAGE_THREAD, &after);
    if (fd >= 0)
        ::close(fd);
    sender.join();
    ::close(listener);
    auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime)
        - seconds(before.ru_stime);
    return total == kGiB ? cpu : -1;
}

int readingComparison()
{
    std::printf("%-44s %10s\n", "reading 1 GiB from a loopback socket", "CPU s");
    std::printf(
        "%-44s %10.2f\n", "poll, then read 4 KiB (as libssh 0.10)", readingCost(4096, true));
    std::printf("%-44s %10.2f\n", "read 4 KiB, no poll", readingCost(4096, false));
    std::printf("%-44s %10.2f\n", "read 256 KiB", readingCost(256 * 1024, false));
    return 0;
}

void row(const char *name, const char *unit, double ours, double theirs, const char *bar)
{
    std::printf("%-36s %10.2f %10.2f %8.2f   %s\n",
        (QByteArray(name) + " (" + unit + ")").constData(), ours, theirs,
        theirs != 0 ? ours / theirs : 0.0, bar);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--serve") == 0)
        return serve(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--flooder") == 0)
        return flooder(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--flood") == 0)
        return floodComparison();
    if (argc > 1 && std::strcmp(argv[1], "--reading") == 0)
        return readingComparison();

    env("KOVRA_TEST_SSH_PASSWORD");
    const int httpPort = env("KOVRA_TEST_HTTP_PORT").toInt();
    QTemporaryDir work;
    {
        QFile askpass(work.filePath(QStringLiteral("askpass")));
        askpass.open(QIODevice::WriteOnly);
        askpass.write("#!/bin/sh\nprintf '%s\\n' \"$KOVRA_TEST_SSH_PASSWORD\"\n");
        askpass.close();
        askpass.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    payload();
    BenchServer server;

    Figures ours;
    Figures theirs;
    {
        RunningTunnel oursRunning(true, server.port(), work.path());
        RunningTunnel theirsRunning(false, server.port(), work.path());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ours.idleRssMB = statusKb(oursRunning.process.pid(), "VmRSS:") / 1024.0;
        ours.idlePrivateMB = statusKb(oursRunning.process.pid(), "RssAnon:") / 1024.0;
        ours.idleLibraryMB = statusKb(oursRunning.process.pid(), "RssFile:") / 1024.0;
        theirs.idleRssMB = statusKb(theirsRunning.process.pid(), "VmRSS:") / 1024.0;
        theirs.idlePrivateMB = statusKb(theirsRunning.process.pid(), "RssAnon:") / 1024.0;
        theirs.idleLibraryMB = statusKb(theirsRunning.process.pid(), "RssFile:") / 1024.0;

        // Three rounds, the two tunnels in turns (the first alternating), so
        // that a change in the machine's load hits both alike; medians count.
        std::vector<Figures> oursRounds(3);
        std::vector<Figures> theirsRounds(3);
        for (int round = 0; round < 3; ++round) {
            std::fprintf(stderr, "round %d of 3...\n", round + 1);
            if (round % 2 == 0) {
                measureBulk(oursRunning, oursRounds[static_cast<size_t>(round)]);
                measureBulk(theirsRunning, theirsRounds[static_cast<size_t>(round)]);
            } else {
                measureBulk(theirsRunning, theirsRounds[static_cast<size_t>(round)]);
                measureBulk(oursRunning, oursRounds[static_cast<size_t>(round)]);
            }
        }
        auto median = [](std::vector<Figures> &rounds, double Figures::*field) {
            std::vector<double> values;
            for (const Figures &r : rounds)
                values.push_back(r.*field);
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        for (double Figures::*field : { &Figures::uploadMBs, &Figures::downloadMBs,
                 &Figures::cpuUpPerGiB, &Figures::cpuDownPerGiB, &Figures::latencyUs,
                 &Figures::cpuPerThousandTripsMs, &Figures::concurrentSeconds }) {
            ours.*field = median(oursRounds, field);
            theirs.*field = median(theirsRounds, field);
        }
    }

    // Set-up: five of each, taken in turns; the median counts.
    std::vector<double> oursSetup;
    std::vector<double> theirsSetup;
    for (int i = 0; i < 5; ++i) {
        oursSetup.push_back(measureSetup(true, httpPort, work.path()));
        theirsSetup.push_back(measureSetup(false, httpPort, work.path()));
    }
    std::sort(oursSetup.begin(), oursSetup.end());
    std::sort(theirsSetup.begin(), theirsSetup.end());
    ours.setupSeconds = oursSetup[2];
    theirs.setupSeconds = theirsSetup[2];

    std::printf(
        "%-36s %10s %10s %8s   %s\n", "figure", "ours", "OpenSSH", "ratio", "bar (ours/OpenSSH)");
    row("upload 1 GiB", "MB/s", ours.uploadMBs, theirs.uploadMBs, ">= 1.0");
    row("download 1 GiB", "MB/s", ours.downloadMBs, theirs.downloadMBs, ">= 0.9");
    row("64-byte round trip", "us", ours.latencyUs, theirs.latencyUs, "<= 1.1");
    // What a session's many small writes cost the tunnel.
    row("client CPU per 1000 round trips", "ms", ours.cpuPerThousandTripsMs,
        theirs.cpuPerThousandTripsMs, "<= 1.0");
    row("50 x 10 MB each way", "s", ours.concurrentSeconds, theirs.concurrentSeconds, "<= 1.3");
    row("start to first page", "ms", ours.setupSeconds * 1000, theirs.setupSeconds * 1000,
        "<= 1.0");
    row("client CPU per GiB up", "s", ours.cpuUpPerGiB, theirs.cpuUpPerGiB, "");
    row("client CPU per GiB down", "s", ours.cpuDownPerGiB, theirs.cpuDownPerGiB, "");
    row("idle tunnel resident memory", "MB", ours.idleRssMB, theirs.idleRssMB, "ours < 10 MB");
    row("idle tunnel private memory", "MB", ours.idlePrivateMB, theirs.idlePrivateMB, "");
    // The rest of the resident memory: pages of the program and its libraries
    // (ours links Qt Core, and through it ICU and GLib), shared with every
    // other process that maps them.
    row("idle tunnel file-backed memory", "MB", ours.idleLibraryMB, theirs.idleLibraryMB, "");
    return 0;
}
