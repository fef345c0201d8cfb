#include "ui/QtWindowIcon.h"

#include <QImageReader>
#include <QPixmap>
#include <QWidget>

// The resources of a static library are registered by hand, once.
static void registerIconResource()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(kovra);
        return true;
    }();
    Q_UNUSED(registered);
}

QIcon ProgramIcon()
{
    // Made once and kept: pixmaps must not outlive the application object at exit.
    static const QIcon *icon = [] {
        registerIconResource();
        auto *made = new QIcon;
        for (const int size : { 16, 24, 32, 48 }) {
            // PNG by name only: a reader left to guess loads every image format
            // plugin to ask it, which costs start-up more than the pictures.
            QImageReader reader(QStringLiteral(":/AAA/%1.png").arg(size), "png");
            reader.setAutoDetectImageFormat(false);
            made->addPixmap(QPixmap::fromImage(reader.read()));
        }
        return made;
    }();
    return *icon;
}

void SetWindowIcon(QWidget *window)
{
    if (!window)
        return;
    const QIcon icon = ProgramIcon();
    QWidget *owner = window->window();
    while (owner->parentWidget())
        owner = owner->parentWidget()->window();
    if (owner != window)
        owner->setWindowIcon(icon);
    window->setWindowIcon(icon);
}
