#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

// Starts another program with an argument list (never through a shell),
// without waiting for it. What it must read first (a password) goes to its
// standard input, which is then closed; nothing of it lands in a file.
class ProgramStarter {
public:
    using ExitHandler = std::function<void(int exitCode, bool crashed)>;

    virtual ~ProgramStarter() = default;

    // The program's full path on the search path, empty when there is none.
    virtual QString findProgram(const QString &name) = 0;
    // Empty when the program runs; otherwise why it could not be started.
    // onExit is called on this thread when the program ends.
    virtual QString start(const QString &program, const QStringList &arguments,
        const QByteArray &input, ExitHandler onExit)
        = 0;
};

class SystemProgramStarter final : public ProgramStarter {
public:
    SystemProgramStarter();
    ~SystemProgramStarter() override;

    QString findProgram(const QString &name) override;
    QString start(const QString &program, const QStringList &arguments, const QByteArray &input,
        ExitHandler onExit) override;

    // Where the started programs' own output goes; discarded when empty.
    void setOutputLog(const QString &path) { m_outputLog = path; }

private:
    QObject m_processes;
    QString m_outputLog;
};
