#include "platform/ProgramStarter.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int kStartWaitMs = 5000;
constexpr qsizetype kErrorTailBytes = 16 * 1024;
constexpr qsizetype kMaxLineChars = 1000;

// The tail split in lines; a first line cut off by the bound is dropped.
QStringList ErrorLines(const QByteArray &tail)
{
    QList<QByteArray> parts = tail.split('\n');
    if (tail.size() >= kErrorTailBytes && !parts.isEmpty())
        parts.removeFirst();
    QStringList lines;
    for (const QByteArray &part : parts) {
        QString line = QString::fromUtf8(part).trimmed();
        if (!line.isEmpty())
            lines.append(line.left(kMaxLineChars));
    }
    return lines;
}

} // namespace

SystemProgramStarter::SystemProgramStarter() = default;

// The program itself ends with _exit and never gets here, so a client the
// user works in outlives it; an owner that does end (a test) ends its clients.
SystemProgramStarter::~SystemProgramStarter()
{
    for (QProcess *process : m_processes.findChildren<QProcess *>()) {
        process->disconnect();
        delete process;
    }
    // A waiting step sees the end of its pipe and starts its program.
    for (const int fd : m_afterExitHolds)
        ::close(fd);
}

QString SystemProgramStarter::findProgram(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

Done SystemProgramStarter::start(const QString &program, const QStringList &arguments,
    const QByteArray &input, ExitHandler onExit)
{
    auto *process = new QProcess(&m_processes);
    if (m_outputLog.isEmpty()) {
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
    } else {
        process->setStandardOutputFile(m_outputLog, QIODevice::Append);
        process->setProcessChannelMode(QProcess::MergedChannels);
    }
    QObject::connect(process, &QProcess::finished, &m_processes,
        [process, onExit](int exitCode, QProcess::ExitStatus status) {
            if (onExit)
                onExit(exitCode, status == QProcess::CrashExit);
            process->deleteLater();
        });
    return launch(process, program, arguments, input);
}

Done SystemProgramStarter::startReadingErrors(
    const QString &program, const QStringList &arguments, const QByteArray &input, EndHandler onEnd)
{
    auto *process = new QProcess(&m_processes);
    // Standard error comes to us and not into the output log: it may quote
    // what the other side sent.
    process->setStandardOutputFile(
        m_outputLog.isEmpty() ? QProcess::nullDevice() : m_outputLog, QIODevice::Append);
    // The errors are read here, so where the program logs them is ours to
    // say, not a log setting of the user's (FreeRDP's WLOG_*: a file appender
    // or a filter would leave standard error empty, an empty filter ends it).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : environment.keys()) {
        if (name.startsWith(QLatin1String("WLOG_")))
            environment.remove(name);
    }
    environment.insert(QStringLiteral("WLOG_APPENDER"), QStringLiteral("CONSOLE"));
    environment.insert(QStringLiteral("WLOG_LEVEL"), QStringLiteral("WARN"));
    environment.insert(QStringLiteral("WLOG_FILTER"), QStringLiteral("*:WARN"));
    process->setProcessEnvironment(environment);
    auto tail = std::make_shared<QByteArray>();
    QObject::connect(process, &QProcess::readyReadStandardError, &m_processes, [process, tail] {
        tail->append(process->readAllStandardError());
        // Only the end matters (the last error); a chatty program must not grow it.
        if (tail->size() > kErrorTailBytes)
            tail->remove(0, tail->size() - kErrorTailBytes);
    });
    QObject::connect(process, &QProcess::finished, &m_processes,
        [process, tail, onEnd](int exitCode, QProcess::ExitStatus status) {
            tail->append(process->readAllStandardError());
            if (tail->size() > kErrorTailBytes)
                tail->remove(0, tail->size() - kErrorTailBytes);
            if (onEnd)
                onEnd({ exitCode, status == QProcess::CrashExit, ErrorLines(*tail) });
            process->deleteLater();
        });
    return launch(process, program, arguments, input);
}

Done SystemProgramStarter::launch(QProcess *process, const QString &program,
    const QStringList &arguments, const QByteArray &input)
{
    const auto abandon = [process](const QString &why) {
        process->disconnect();
        process->deleteLater();
        return Problem { ProblemKind::Failed, why };
    };
    // The input (a password) goes into a pipe of our own before the start,
    // never into QProcess's write buffer, which is freed without a wipe.
    int ends[2] = { -1, -1 };
    if (!input.isEmpty()) {
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return abandon(QString::fromLocal8Bit(std::strerror(errno)));
        const ssize_t written = ::write(ends[1], input.constData(), size_t(input.size()));
        if (written != input.size()) {
            ::close(ends[0]);
            ::close(ends[1]);
            return abandon(QStringLiteral("de invoer is te groot om door te geven"));
        }
        process->setStandardInputFile(QStringLiteral("/proc/self/fd/%1").arg(ends[0]));
    }
    process->start(program, arguments, QIODevice::ReadWrite);
    const bool started = process->waitForStarted(kStartWaitMs);
    // Only the client's copy stays: it reads the input, then the end.
    for (const int end : ends) {
        if (end >= 0)
            ::close(end);
    }
    if (!started) {
        const QString why = process->errorString();
        return abandon(why.isEmpty() ? QStringLiteral("onbekende fout") : why);
    }
    process->closeWriteChannel();
    return {};
}

Done SystemProgramStarter::startAfterExit(
    const QString &program, const QStringList &arguments, int maxWaitMs)
{
    if (!QFileInfo(program).isAbsolute() || !QFileInfo(program).isExecutable())
        return Problem { ProblemKind::Missing, QStringLiteral("niet gevonden: ") + program };
    // Everything the waiting step needs is made before fork: after it, this
    // threaded process's copy may only make async-signal-safe calls.
    std::vector<QByteArray> words { QFile::encodeName(program) };
    for (const QString &argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const QByteArray output
        = m_outputLog.isEmpty() ? QByteArrayLiteral("/dev/null") : QFile::encodeName(m_outputLog);
    const int outputFlags = O_WRONLY | O_CLOEXEC | (m_outputLog.isEmpty() ? 0 : O_APPEND | O_CREAT);
    const int waitMs = std::max(0, maxWaitMs);

    // The write end stays here, close-on-exec so that no other program holds
    // it; the step wakes when the last copy closes, that is when we end.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return Problem { ProblemKind::Failed, QString::fromLocal8Bit(std::strerror(errno)) };
    const pid_t child = ::fork();
    if (child < 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(ends[0]);
        ::close(ends[1]);
        return Problem { ProblemKind::Failed, why };
    }
    if (child == 0) {
        // A session of its own, in a grandchild: it is nobody's child here and
        // outlives us without becoming a zombie of ours.
        ::setsid();
        const pid_t step = ::fork();
        if (step != 0)
            ::_exit(step < 0 ? 1 : 0);
        ::close(ends[1]);
        pollfd end { ends[0], POLLIN, 0 };
        while (::poll(&end, 1, waitMs) < 0 && errno == EINTR) { }
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int out = ::open(output.constData(), outputFlags, 0600);
        if (in >= 0)
            ::dup2(in, 0);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::close_range(3, ~0U, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction fresh { };
        fresh.sa_handler = SIG_DFL;
        for (const int signal : { SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT })
            ::sigaction(signal, &fresh, nullptr);
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    ::close(ends[0]);
    int status = 0;
    pid_t reaped = -1;
    do {
        reaped = ::waitpid(child, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == child && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        ::close(ends[1]);
        return Problem { ProblemKind::Failed, QStringLiteral("de wachtstap kon niet starten") };
    }
    m_afterExitHolds.push_back(ends[1]);
    return {};
}
