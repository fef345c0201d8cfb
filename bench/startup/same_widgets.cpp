// The second yardstick: a Qt window with the main window's widgets (the banner
// drawn the same way, a label, an editable combo box with a few entries and
// four buttons), in a font the system has, so nothing is substituted.
#include "ui/QtBanner.h"
#include "ui/QtWindowLook.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(8.25);
    QDialog window;
    window.setWindowTitle(QStringLiteral("same widgets"));
    window.setFont(font);
    makeWhite(&window);
    window.setFixedSize(px(6345), px(2385));

    auto *banner = new QLabel(&window);
    banner->setGeometry(0, 0, px(6330), px(1080));
    banner->setPixmap(DrawBanner(banner->size(), BannerKind::Normal));
    auto *label = new QLabel(QStringLiteral("Locatie:"), &window);
    label->setGeometry(px(120), px(1230), px(720), px(255));
    auto *box = new QComboBox(&window);
    box->setEditable(true);
    box->addItems(
        { QStringLiteral("Amersfoort"), QStringLiteral("Bussum"), QStringLiteral("Culemborg") });
    box->setGeometry(px(840), px(1200), px(3840), px(375));
    makeButton(&window, "verbinden", QStringLiteral("Verbinden"), 4800, 1200)->setDefault(true);
    makeButton(&window, "help", QStringLiteral("Help"), 120, 1980);
    makeButton(&window, "opties", QStringLiteral("Opties"), 1680, 1980);
    makeButton(&window, "sluiten", QStringLiteral("Sluiten"), 4800, 1980);
    window.show();
    return QApplication::exec();
}
