#include "takeover/frmConnectRDP.h"

#include "ui/QtBanner.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace {

constexpr int px(int twips)
{
    return twips / 15;
}

QFont sansSerif()
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSizeF(8.25);
    return font;
}

QPushButton *makeButton(QWidget *parent, const char *name, const QString &text, int left, int top)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setFont(sansSerif());
    button->setGeometry(px(left), px(top), px(1335), px(375));
    button->setAutoDefault(false);
    return button;
}

} // namespace

frmConnectRDP::frmConnectRDP(QWidget *parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmConnectRDP"));
    setWindowTitle(QStringLiteral("KOVRA Afstandsbediening"));
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPointSizeF(8.25);
    setFont(tahoma);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setFixedSize(px(6345), px(2385));

    const QSize bannerSize(px(6330), px(1080));
    m_imgNormal = new QLabel(this);
    m_imgNormal->setObjectName(QStringLiteral("imgNormal"));
    m_imgNormal->setGeometry(0, 0, bannerSize.width(), bannerSize.height());
    m_imgNormal->setPixmap(DrawBanner(bannerSize, BannerKind::Normal));
    m_imgGreen = new QLabel(this);
    m_imgGreen->setObjectName(QStringLiteral("imgGreen"));
    m_imgGreen->setGeometry(m_imgNormal->geometry());
    m_imgGreen->hide();

    m_cboPCSelect = new QComboBox(this);
    m_cboPCSelect->setObjectName(QStringLiteral("cboPCSelect"));
    m_cboPCSelect->setEditable(false);
    m_cboPCSelect->setFont(sansSerif());
    m_cboPCSelect->setGeometry(px(120), px(1200), px(4560), px(375));

    auto *shape1 = new QFrame(this);
    shape1->setObjectName(QStringLiteral("Shape1"));
    shape1->setAutoFillBackground(true);
    QPalette bandPalette = pal;
    bandPalette.setColor(QPalette::Window, QColor(51, 163, 220));
    shape1->setPalette(bandPalette);
    shape1->setGeometry(px(120), px(1635), px(6090), px(255));
    auto *label1 = new QLabel(QStringLiteral("Kies uit bovenstaande lijst het werkstation dat u wilt overnemen."), shape1);
    label1->setObjectName(QStringLiteral("Label1"));
    QPalette white = bandPalette;
    white.setColor(QPalette::WindowText, Qt::white);
    label1->setPalette(white);
    label1->setGeometry(px(60), 0, px(6000), px(255));

    m_fraBezig = new QFrame(this);
    m_fraBezig->setObjectName(QStringLiteral("fraBezig"));
    m_fraBezig->setAutoFillBackground(true);
    m_fraBezig->setPalette(pal);
    m_fraBezig->setGeometry(px(120), px(1140), px(4560), px(480));
    m_lblWait = new QLabel(QStringLiteral("Bezig met overnemen..."), m_fraBezig);
    m_lblWait->setObjectName(QStringLiteral("lblWait"));
    m_lblWait->setFont(sansSerif());
    m_lblWait->setGeometry(0, px(90), px(4560), px(300));
    m_fraBezig->hide();

    m_cmdVerbinden = makeButton(this, "cmdVerbinden", QStringLiteral("Overnemen"), 4800, 1200);
    m_cmdVerbinden->setDefault(true);
    auto *cmdHelp = makeButton(this, "cmdHelp", QStringLiteral("Help"), 120, 1980);
    auto *cmdGeavanceerd = makeButton(this, "cmdGeavanceerd", QStringLiteral("Geavanceerd"), 1560, 1980);
    auto *cmdTerug = makeButton(this, "cmdTerug", QStringLiteral("Verversen"), 3360, 1980);
    auto *cmdAnnuleren = makeButton(this, "cmdAnnuleren", QStringLiteral("Sluiten"), 4800, 1980);

    connect(m_cmdVerbinden, &QPushButton::clicked, this, &frmConnectRDP::overnemenClicked);
    connect(cmdTerug, &QPushButton::clicked, this, &frmConnectRDP::verversenClicked);
    connect(cmdHelp, &QPushButton::clicked, this, &frmConnectRDP::helpClicked);
    connect(cmdGeavanceerd, &QPushButton::clicked, this, &frmConnectRDP::geavanceerdClicked);
    connect(cmdAnnuleren, &QPushButton::clicked, this, &frmConnectRDP::sluitenClicked);
}

void frmConnectRDP::showGreenBanner(bool green)
{
    if (green && m_imgGreen->pixmap().isNull())
        m_imgGreen->setPixmap(DrawBanner(m_imgGreen->size(), BannerKind::Green)); // drawn when first needed
    m_imgGreen->setVisible(green);
    m_imgNormal->setVisible(!green);
}

bool frmConnectRDP::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate && m_cmdVerbinden->isEnabled())
        m_cmdVerbinden->setFocus();
    return QDialog::event(event);
}

void frmConnectRDP::closeEvent(QCloseEvent *event)
{
    event->ignore();
    if (onCloseBox)
        onCloseBox();
}

void frmConnectRDP::reject()
{
    // Esc presses "Verversen", the window's cancel button.
    emit verversenClicked();
}
