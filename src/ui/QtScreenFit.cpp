#include "ui/QtScreenFit.h"

#include "ui/QtWindowLook.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <optional>

namespace {

// The frame of the last window the window manager framed: a window not yet
// mapped has no frame of its own to go by.
QMargins g_knownFrame;

// Asked of the platform window each time: the widget's own copy is brought up
// to date only when the window moves.
QMargins frameOf(const QWidget *window)
{
    const QWindow *handle = window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

class ScreenFit : public QObject {
public:
    ScreenFit(QWidget *window, bool clampPlace)
        : QObject(window)
        , m_window(window)
        , m_fixed(window->minimumSize() == window->maximumSize())
        , m_design(window->size())
        , m_clampPlace(clampPlace)
    {
        window->installEventFilter(this);
        connect(&m_look, &QTimer::timeout, this, [this] {
            const QMargins frame = m_usedFrame;
            const QPoint place = m_window->pos();
            refitIfFramed();
            keepGivenPlace();
            if ((!m_usedFrame.isNull() && !m_given) || !m_window->isVisible()) {
                m_look.stop();
                return;
            }
            // Looked at often while the window manager is at work, ever more
            // rarely while nothing changes, and not at all after some 3 s:
            // without a window manager (or one that reports no frame) an idle
            // program would otherwise wake 20 times a second.
            if (m_usedFrame != frame || m_window->pos() != place)
                m_look.setInterval(kFirstLookMs);
            else if (m_look.interval() >= kLastLookMs)
                m_look.stop();
            else
                m_look.setInterval(m_look.interval() * 2);
        });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_window || m_fitting)
            return false;
        switch (event->type()) {
        case QEvent::Show:
            m_given = m_window->testAttribute(Qt::WA_Moved) ? std::optional(m_window->pos())
                                                            : std::nullopt;
            fit();
            // The window manager frames the window after mapping it, with
            // no event of its own: look a few times until the frame is there.
            m_corrections = 0;
            m_look.start(kFirstLookMs);
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowActivate:
            refitIfFramed();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void refitIfFramed()
    {
        if (m_window->isVisible() && frameOf(m_window) != m_usedFrame)
            fit();
    }

    // A place given while the window was hidden can end up as the place of
    // its inside, or shifted by the frame, depending on when the window
    // manager framed it: once framed, the frame goes where it was told.
    void keepGivenPlace()
    {
        const QWindow *handle = m_window->windowHandle();
        if (!m_given || !handle || frameOf(m_window).isNull())
            return;
        if (handle->framePosition() == *m_given || ++m_corrections > 3) {
            m_given.reset();
            return;
        }
        m_window->move(*m_given);
    }

    void fit()
    {
        const QScreen *screen = m_window->screen();
        if (!screen)
            return;
        m_fitting = true;
        QMargins frame = frameOf(m_window);
        if (frame.isNull())
            frame = g_knownFrame;
        else
            g_knownFrame = frame;
        m_usedFrame = frameOf(m_window);
        const QRect room = screen->availableGeometry();
        const QSize inner(room.width() - frame.left() - frame.right(),
            room.height() - frame.top() - frame.bottom());
        if (m_fixed)
            fitFixed(inner);
        else if (m_window->width() > inner.width() || m_window->height() > inner.height())
            m_window->resize(m_window->size().boundedTo(inner));
        // A window the platform placed is kept whole too; one given a place
        // stays there unless told otherwise. The platform's place is known
        // once the window is framed.
        if (m_window->testAttribute(Qt::WA_Moved) ? m_clampPlace : !frameOf(m_window).isNull())
            clamp(room, frame);
        m_fitting = false;
    }

    void fitFixed(QSize inner)
    {
        QSize size = m_design.boundedTo(inner);
        if (size != m_design) {
            // A scroll bar for one side takes room from the other: grow that
            // side by it where the screen allows.
            const int bar = m_window->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
            if (size.width() < m_design.width())
                size.setHeight(std::min(inner.height(), size.height() + bar));
            if (size.height() < m_design.height())
                size.setWidth(std::min(inner.width(), size.width() + bar));
            wrap();
        }
        // Only a change: a resize before the window is framed would take the
        // place it was given for the place of its inside.
        if (size != m_window->size())
            m_window->setFixedSize(size);
        if (m_scroll)
            m_scroll->setGeometry(m_window->rect());
    }

    // The window's controls move into a scroll area of the window's size.
    // Done once, only when first needed: a window that fits stays as built.
    void wrap()
    {
        if (m_scroll)
            return;
        auto *content = new QWidget;
        content->setObjectName(QStringLiteral("screenFitContent"));
        content->resize(m_design);
        makeWhite(content);
        const QList<QWidget *> controls
            = m_window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        m_scroll = new QScrollArea(m_window);
        m_scroll->setObjectName(QStringLiteral("screenFit"));
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setFocusPolicy(Qt::NoFocus);
        m_scroll->setWidget(content);
        for (QWidget *control : controls) {
            if (control->isWindow())
                continue;
            const bool hidden = control->isHidden();
            const QRect place = control->geometry();
            control->setParent(content);
            control->setGeometry(place);
            control->setVisible(!hidden);
        }
        m_scroll->setGeometry(m_window->rect());
        m_scroll->show();
        // Focus given by a click or a program also brings its control into view.
        connect(qApp, &QApplication::focusChanged, m_scroll,
            [scroll = QPointer(m_scroll)](QWidget *, QWidget *now) {
                if (scroll && now && scroll->widget()->isAncestorOf(now))
                    scroll->ensureWidgetVisible(now, 0, 0);
            });
    }

    void clamp(const QRect &room, const QMargins &frame)
    {
        const QSize outer = m_window->size().grownBy(frame);
        QPoint corner = m_window->pos();
        corner.setX(std::clamp(corner.x(), room.left(),
            std::max(room.left(), room.left() + room.width() - outer.width())));
        corner.setY(std::clamp(corner.y(), room.top(),
            std::max(room.top(), room.top() + room.height() - outer.height())));
        if (corner != m_window->pos()) {
            m_window->move(corner);
            if (m_given)
                m_given = corner;
        }
    }

    QWidget *m_window;
    bool m_fixed;
    QSize m_design;
    bool m_clampPlace;
    bool m_fitting = false;
    std::optional<QPoint> m_given;
    static constexpr int kFirstLookMs = 50;
    static constexpr int kLastLookMs = 1600;
    QTimer m_look;
    int m_corrections = 0;
    QMargins m_usedFrame;
    QScrollArea *m_scroll = nullptr;
};

} // namespace

void KeepOnScreen(QWidget *window, bool clampPlace)
{
    new ScreenFit(window, clampPlace);
}
