#pragma once

#include "core/Result.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QProcess;

// Starts another program with an argument list (never through a shell),
// without waiting for it. What it must read first (a password) goes to its
// standard input, which is then closed; nothing of it lands in a file.
class ProgramStarter {
public:
    using ExitHandler = std::function<void(int exitCode, bool crashed)>;

    // How a program ended, with the last lines it wrote to standard error
    // (bounded): for the caller to classify, never to show or log as they are.
    struct Ending {
        int exitCode = 0;
        bool crashed = false;
        QStringList errorLines;
    };
    using EndHandler = std::function<void(const Ending &ending)>;

    virtual ~ProgramStarter() = default;

    // The program's full path on the search path, empty when there is none.
    virtual QString findProgram(const QString &name) = 0;
    // Done when the program runs; otherwise why it could not be started (for
    // debug mode: the system's own words). onExit is called on this thread
    // when the program ends.
    virtual Done start(const QString &program, const QStringList &arguments,
        const QByteArray &input, ExitHandler onExit)
        = 0;
    // Starts the program (a full path) once this starter is gone, which is
    // when this process ends, or at the latest after maxWaitMs; does not wait.
    // Done when the waiting step runs; otherwise why it could not.
    virtual Done startAfterExit(const QString &program, const QStringList &arguments, int maxWaitMs)
    {
        Q_UNUSED(program);
        Q_UNUSED(arguments);
        Q_UNUSED(maxWaitMs);
        return Problem { ProblemKind::Unavailable, QStringLiteral("niet beschikbaar") };
    }
    // As start, and onEnd also gets what the program said on standard error.
    // A starter that cannot read it hands no lines.
    virtual Done startReadingErrors(const QString &program, const QStringList &arguments,
        const QByteArray &input, EndHandler onEnd)
    {
        return start(program, arguments, input, [onEnd](int exitCode, bool crashed) {
            if (onEnd)
                onEnd({ exitCode, crashed, {} });
        });
    }
};

class SystemProgramStarter final : public ProgramStarter {
public:
    SystemProgramStarter();
    ~SystemProgramStarter() override;

    QString findProgram(const QString &name) override;
    Done start(const QString &program, const QStringList &arguments, const QByteArray &input,
        ExitHandler onExit) override;
    Done startAfterExit(
        const QString &program, const QStringList &arguments, int maxWaitMs) override;
    Done startReadingErrors(const QString &program, const QStringList &arguments,
        const QByteArray &input, EndHandler onEnd) override;

    // Where the started programs' own output goes; discarded when empty.
    void setOutputLog(const QString &path) { m_outputLog = path; }

private:
    Done launch(QProcess *process, const QString &program, const QStringList &arguments,
        const QByteArray &input);

    QObject m_processes;
    QString m_outputLog;
    // Write ends of the pipes the waiting steps watch; closed with the starter.
    std::vector<int> m_afterExitHolds;
};
