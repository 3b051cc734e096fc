#pragma once

#include "Foundation/Timestamp.h"
#include "Model/AppModel.h"
#include "Models/APICallLog.h"
#include "Models/RateLimit.h"
#include "Views/KeyedTableModel.h"

#include <QHash>
#include <QLabel>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>

#include <optional>

class QGridLayout;
class QTableView;

namespace tarnwhistle {

// What the quota cards, the call table, the recent calls and the failure cards show, as pure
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

// The counters as given, or four zero rows (all sources, GitHub, Slack, Google Chat) before any
// were loaded, so the table never shows up empty.
QList<APICallCounter> displayCounters(const QList<APICallCounter>& counters);
// "All" for the counter of every source, else the source's name.
QString apiCallCounterSourceName(const APICallCounter& counter);
// The HTTP status, or "error" for a call that got none.
QString apiCallStatusText(std::optional<int> statusCode);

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
    QColor m_secondary;
    QColor m_warning;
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

// The call counts per source, in a table with a header row.
class APICallCountersView : public QWidget {
    Q_OBJECT

public:
    explicit APICallCountersView(const QList<APICallCounter>& counters = {}, QWidget* parent = nullptr);

    void setCounters(const QList<APICallCounter>& counters);

    // The texts of one row, as shown: source, total, 24h, 1h.
    QStringList rowTexts(int row) const;
    int rowCount() const { return static_cast<int>(m_rowLabels.size()); }

private:
    QGridLayout* m_grid = nullptr;
    QList<QList<QLabel*>> m_rowLabels;
};

// The latest calls, one row each, keyed by the call's id: source, method, status and time.
class RecentAPICallsModel : public KeyedTableModel<qint64, APICallLogEntry> {
public:
    enum Column { sourceColumn, methodColumn, statusColumn, timeColumn, columnTotal };

    explicit RecentAPICallsModel(QObject* parent = nullptr);

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The colours of the quiet columns (a status with a code, the time) and of a failed call's
    // status, taken from the view's palette.
    void setColors(const QPalette& palette);

private:
    QColor m_secondary;
    QColor m_warning;
};

// The latest calls in a table of one line per call, as tall as its rows, under a "Recent" heading.
class RecentAPICallsView : public QWidget {
    Q_OBJECT

public:
    explicit RecentAPICallsView(const QList<APICallLogEntry>& calls = {}, QWidget* parent = nullptr);

    void setCalls(const QList<APICallLogEntry>& calls);
    // The table, the object named "recentAPICallsTable", and its rows.
    QTableView* table() const { return m_table; }
    const RecentAPICallsModel& calls() const { return *m_model; }

    static QString emptyText();

protected:
    void changeEvent(QEvent* event) override;

private:
    void fitHeight();

    QLabel* m_empty = nullptr;
    RecentAPICallsModel* m_model = nullptr;
    QTableView* m_table = nullptr;
};

// One repository whose environment data could not be processed: its name, when, and the message,
// which can be selected and copied.
class EnvironmentProcessingFailureRow : public QWidget {
    Q_OBJECT

public:
    explicit EnvironmentProcessingFailureRow(
        const EnvironmentProcessingFailure& failure, QWidget* parent = nullptr);

    void setFailure(const EnvironmentProcessingFailure& failure);
    const EnvironmentProcessingFailure& failure() const { return m_failure; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    EnvironmentProcessingFailure m_failure;
    QLabel* m_repository = nullptr;
    QLabel* m_time = nullptr;
    QLabel* m_message = nullptr;
};

} // namespace tarnwhistle
