/*
 * Runs a drawing callback once at set-up and again when a Qt event finds the widget at another
 * device pixel ratio. The watcher is an event filter and a child of the widget, so it goes when
 * the widget does.
 */
#include "Views/DevicePixelRatio.h"

#include <QEvent>
#include <QWidget>

namespace tarnwhistle {

namespace {

class DevicePixelRatioWatcher final : public QObject {
public:
    DevicePixelRatioWatcher(QWidget* widget, std::function<void()> redraw)
        : QObject(widget)
        , m_widget(widget)
        , m_redraw(std::move(redraw))
    {
        widget->installEventFilter(this);
        redrawNow();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // An event alone draws nothing: a widget shown again at ratio 2 after being drawn at 2
        // keeps its picture, and only a change, say to 1, redraws.
        if (watched == m_widget && changesRatio(event->type())
            && m_widget->devicePixelRatioF() != m_drawnAt) {
            redrawNow();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static bool changesRatio(QEvent::Type type)
    {
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
        if (type == QEvent::DevicePixelRatioChange) {
            return true;
        }
#endif
        // Qt tells every widget of a window that moved to another screen with this event.
        return type == QEvent::ScreenChangeInternal || type == QEvent::Show;
    }

    void redrawNow()
    {
        m_drawnAt = m_widget->devicePixelRatioF();
        m_redraw();
    }

    QWidget* m_widget;
    std::function<void()> m_redraw;
    qreal m_drawnAt = 0;
};

} // namespace

void redrawAtDevicePixelRatio(QWidget* widget, std::function<void()> redraw)
{
    new DevicePixelRatioWatcher(widget, std::move(redraw));
}

} // namespace tarnwhistle
