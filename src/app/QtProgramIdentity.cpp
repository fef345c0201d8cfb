#include "app/QtProgramIdentity.h"

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>

void ApplyProgramIdentity()
{
    QApplication::setApplicationName(QStringLiteral("kovra"));
    QApplication::setDesktopFileName(QStringLiteral("nl.kovra.Kovra"));
    QIcon icon;
    for (const char *size : { "16x16", "24x24", "32x32", "48x48" }) {
        // PNG by name only: a reader left to guess loads every image format
        // plugin to ask it, which costs start-up more than the pictures.
        QImageReader reader(
            QStringLiteral(":/kovra/%1/apps/kovra.png").arg(QLatin1String(size)), "png");
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    QApplication::setWindowIcon(icon);
}
