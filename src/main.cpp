#include "app/QtProgram.h"
#include "app/QtProgramIdentity.h"
#include "location/Switches.h"
#include "ui/QtWindowFonts.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    // Answered before Qt starts, so they need no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const InfoRequest info = ParseInfoRequest(CommandLineText(arguments));
    if (info != InfoRequest::None) {
        std::fputs(InfoText(info).toLocal8Bit().constData(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    QApplication app(argc, argv);
    ApplyProgramIdentity();
    LoadWindowFonts();
    QApplication::setQuitOnLastWindowClosed(false);

    Program program;
    if (!program.start(QCoreApplication::arguments()))
        return 0;
    return QApplication::exec();
}
