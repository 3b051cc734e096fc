#pragma once

#include "Foundation/Timestamp.h"
#include "Models/RateLimit.h"
#include "Views/KeyedTableModel.h"

#include <QColor>
#include <QDateTime>
#include <QLabel>
#include <QList>
#include <QLocale>
#include <QPalette>
#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>

#include <optional>

class QTableView;

namespace tarnwhistle {

// What the quota cards show, and the time of day the other diagnostics lists share, as pure
// functions of the values they are given, so every text is decided without a display.

// "4987/5000", or "unknown" while either number is missing.
QString rateLimitRemainingText(const RateLimitBucket& bucket);
// How full the gauge is (0 to 1), or nothing when the card shows no gauge: both numbers are needed
// and a limit below 1 measures nothing.
std::optional<double> rateLimitGaugeFraction(const RateLimitBucket& bucket);
// "Retry after 12 seconds" while the service asked for a wait, else when the quota resets, else
// when it was last seen. A wait that is no whole number of seconds a machine can write (infinite,
// not a number, beyond 64 bits) counts as no wait, so the card still says something true.
QString rateLimitDetailText(const RateLimitBucket& bucket, const QLocale& locale = QLocale());
// A date as "Jan 5, 2024" in the locale's own order, for the reset time of a quota.
QString abbreviatedDateText(const QDateTime& dateTime, const QLocale& locale = QLocale());
// The time of day in the locale's short form, in local time.
QString shortTimeText(Timestamp time, const QLocale& locale = QLocale());

// The colours of a quiet text and of one that warns (orange), taken from a view's palette.
struct QuietAndWarningColors {
    QColor secondary;
    QColor warning;

    // Takes the palette's colours; true when they differ from the ones held before.
    bool update(const QPalette& palette);
};

// The quota cards of a list, one row per bucket, keyed by the bucket's resource: a new snapshot
// changes the rows whose numbers changed and adds or removes only the quotas that came or went.
// The display text is the API's name; the other parts of a card have roles of their own.
class RateLimitListModel : public KeyedTableModel<QString, RateLimitBucket> {
public:
    enum Role {
        // "4987/5000" or "unknown".
        remainingTextRole = Qt::UserRole + 1,
        // How full the gauge is, a double from 0 to 1; nothing when the card has no gauge.
        gaugeFractionRole,
        // "Retry after ...", "Resets ..." or "Updated ...".
        detailRole,
    };

    explicit RateLimitListModel(QObject* parent = nullptr);

    // Qt::ForegroundRole is the colour of the remaining count: orange while the quota blocks,
    // judged against the present each time a card is drawn, else the secondary colour.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The colours of a count that blocks and of one that does not, taken from the view's palette.
    void setColors(const QPalette& palette);

private:
    QuietAndWarningColors m_colors;
};

// Where the parts of one quota card lie, from the list's font alone, so the list knows each card's
// height before it draws it: 10 around the content, the API's name with the remaining count at
// the right edge, under it a gauge 6 high when the numbers allow one, then the detail line, 6
// between each.
struct RateLimitCardLayout {
    QFont nameFont;
    QFont captionFont;
    QRect header;
    std::optional<QRect> gauge;
    QRect detail;
    // The card itself, from the top of the given rectangle down as far as its content needs.
    QRect card;

    RateLimitCardLayout(const QFont& base, const QRect& room, bool hasGauge);

    // The narrowest card that shows these texts whole.
    int minimumWidth(const QString& name, const QString& remaining, const QString& detail) const;
};

// Draws `RateLimitRow`, one quota card, for each row of a `RateLimitListModel`: its API, what is
// left of it (orange while blocked), a gauge when the numbers allow one, and when it frees up or
// was last seen. Cards stand `cardSpacing` apart; the room under the last one lies outside the
// list, which is exactly as tall as its cards.
class RateLimitRowDelegate : public QStyledItemDelegate {
public:
    static constexpr int cardSpacing = 8;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(
        QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A titled list of quota cards, one per bucket in the given order; "No rate-limit data yet."
// without any. The cards are the rows of a model, kept by resource, so an update changes the cards
// in place and redraws only those whose numbers changed.
class RateLimitGroup : public QWidget {
    Q_OBJECT

public:
    RateLimitGroup(const QString& title, QWidget* parent = nullptr);

    void setBuckets(const QList<RateLimitBucket>& buckets);
    // The buckets of the cards, in the order shown.
    const QList<RateLimitBucket>& buckets() const { return m_model->items(); }
    // The list, the object named "rateLimitList", and its rows.
    QTableView* list() const { return m_list; }
    const RateLimitListModel& cards() const { return *m_model; }

    static QString emptyText();

protected:
    void changeEvent(QEvent* event) override;

private:
    // Every card as tall as it is drawn, the room between them, and the list as tall as them all.
    void fitCards();

    QLabel* m_empty = nullptr;
    RateLimitListModel* m_model = nullptr;
    QTableView* m_list = nullptr;
};
} // namespace tarnwhistle
