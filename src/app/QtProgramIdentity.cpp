/*
 * Gives the running application its name, desktop file name and default window icon.
 */
#include "app/QtProgramIdentity.h"

#include "ui/QtWindowIcon.h"

#include <QApplication>

void ApplyProgramIdentity()
{
    QApplication::setApplicationName(QStringLiteral("kovra"));
    QApplication::setDesktopFileName(QStringLiteral("nl.kovra.Kovra"));
    QApplication::setWindowIcon(ProgramIcon());
}
