#include "ui/QtWindowIcon.h"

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
    registerIconResource();
    QIcon icon;
    for (const int size : { 16, 24, 32, 48 })
        icon.addFile(QStringLiteral(":/AAA/%1.png").arg(size), QSize(size, size));
    return icon;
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
