#include "app/QtProgramIdentity.h"

#include <QApplication>
#include <QIcon>

void ApplyProgramIdentity()
{
    QApplication::setApplicationName(QStringLiteral("kovra"));
    QApplication::setDesktopFileName(QStringLiteral("nl.kovra.Kovra"));
    QIcon icon;
    for (const char *size : { "16x16", "24x24", "32x32", "48x48" })
        icon.addFile(QStringLiteral(":/kovra/%1/apps/kovra.png").arg(QLatin1String(size)));
    QApplication::setWindowIcon(icon);
}
