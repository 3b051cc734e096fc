#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

#include <optional>

namespace tarnwhistle {

// Draws the tray icon: the train, red with a badge while something is unread. A pure function of
// the unread count and of the train picture, so it is tested without a tray.
class TrayIconRenderer {
public:
    // The size of the icon in device-independent pixels.
    static constexpr int width = 24;
    static constexpr int height = 19;

    // Over the bundled train picture.
    TrayIconRenderer();
    // Over `trainPicture` (its alpha is the shape); without one the "train.side.rear.car" symbol
    // stands in.
    explicit TrayIconRenderer(std::optional<QImage> trainPicture);

    // The icon at `devicePixelRatio` (24 x 19 at 1, 48 x 38 at 2).
    QImage image(qint64 unreadCount, qreal devicePixelRatio) const;
    // The icon at 1x and 2x.
    QIcon icon(qint64 unreadCount) const;

    // The colour the train is drawn in.
    static QColor trainColor(qint64 unreadCount);

    // The picture "ZereTrainTemplate.png" from the resources, read on first use and kept for the
    // life of the process (present or not): a file added or changed later is not picked up.
    static const std::optional<QImage>& bundledTrainPicture();

private:
    std::optional<QImage> m_trainPicture;
};

} // namespace tarnwhistle
