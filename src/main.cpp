#include "app/QtProgram.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kovra"));
    QApplication::setQuitOnLastWindowClosed(false);

    Program program;
    if (!program.start(QCoreApplication::arguments()))
        return 0;
    return QApplication::exec();
}
