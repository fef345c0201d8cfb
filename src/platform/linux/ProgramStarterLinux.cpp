#include "platform/ProgramStarter.h"

#include <QProcess>
#include <QStandardPaths>

namespace {

constexpr int kStartWaitMs = 5000;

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
}

QString SystemProgramStarter::findProgram(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

QString SystemProgramStarter::start(const QString &program, const QStringList &arguments,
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
    process->start(program, arguments, QIODevice::ReadWrite);
    if (!process->waitForStarted(kStartWaitMs)) {
        const QString why = process->errorString();
        process->disconnect();
        process->deleteLater();
        return why.isEmpty() ? QStringLiteral("onbekende fout") : why;
    }
    if (!input.isEmpty())
        process->write(input);
    process->closeWriteChannel();
    return {};
}
