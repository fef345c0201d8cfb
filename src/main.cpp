#include "app/QtProgram.h"
#include "app/QtProgramIdentity.h"
#include "location/Switches.h"
#include "ui/QtDutchTranslations.h"
#include "ui/QtWindowFonts.h"
#include "ui/QtWindowLook.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

namespace {

// Qt's messages while it looks for a screen; let out once one was found.
QList<std::pair<QtMsgType, QString>> g_startMessages;
bool g_debugmode = false;

// Without a screen Qt ends with a page about platform plugins; the user gets
// one Dutch line on standard error instead, Qt's own text only in debug mode.
void startMessage(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtFatalMsg) {
        QStringList qtMessages;
        for (const auto &[earlier, line] : std::as_const(g_startMessages))
            qtMessages.append(line);
        qtMessages.append(text);
        if (g_debugmode) {
            for (const QString &line : std::as_const(qtMessages))
                std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        }
        const bool displayNamed = !qEnvironmentVariableIsEmpty("DISPLAY")
            || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
            || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
        std::fputs(WindowSystemFailureLine(WindowSystemFailureOf(displayNamed, qtMessages))
                       .toLocal8Bit()
                       .constData(),
            stderr);
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (g_startMessages.size() < 100)
        g_startMessages.append({ type, text });
}

} // namespace

int main(int argc, char **argv)
{
    // Answered before Qt starts, so they need no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const InfoRequest info = ParseInfoRequest(CommandLineText(arguments));
    g_debugmode = ParseSwitches(CommandLineText(arguments)).debugmode;
    if (info != InfoRequest::None) {
        std::fputs(InfoText(info).toLocal8Bit().constData(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    const QtMessageHandler previous = qInstallMessageHandler(startMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    for (const auto &[type, text] : std::as_const(g_startMessages))
        qt_message_output(type, QMessageLogContext(), text);
    g_startMessages.clear();
    ApplyProgramIdentity();
    LoadWindowFonts();
    LoadDutchTranslations(app);
    // Message boxes and every other window in the same font.
    QApplication::setFont(windowFont());
    QApplication::setQuitOnLastWindowClosed(false);

    Program program;
    if (!program.start(QCoreApplication::arguments()))
        return 0;
    return QApplication::exec();
}
