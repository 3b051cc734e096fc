#pragma once

#include "Foundation/Timestamp.h"
#include "Model/AppModel.h"
#include "Models/APICallLog.h"
#include "Models/RateLimit.h"
#include "Views/KeyedRows.h"
#include "Views/KeyedTableModel.h"

#include <QHash>
#include <QLabel>
#include <QList>
#include <QLocale>
#include <QString>
#include <QWidget>

#include <optional>

class QGridLayout;
class QProgressBar;
class QTableView;
class QVBoxLayout;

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

// One quota: its API, what is left of it (orange while blocked), a gauge when the numbers allow
// one, and when it frees up or was last seen.
class RateLimitRow : public QWidget {
    Q_OBJECT

public:
    explicit RateLimitRow(const RateLimitBucket& bucket, QWidget* parent = nullptr);

    // Shows another state of the quota in the same card.
    void setBucket(const RateLimitBucket& bucket);
    const RateLimitBucket& bucket() const { return m_bucket; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void render();

    RateLimitBucket m_bucket;
    QLabel* m_name = nullptr;
    QLabel* m_remaining = nullptr;
    QProgressBar* m_gauge = nullptr;
    QLabel* m_detail = nullptr;
};

// A titled list of quota cards, one per bucket in the given order; "No rate-limit data yet."
// without any. Cards are kept by resource, so an update changes the cards in place.
class RateLimitGroup : public QWidget {
    Q_OBJECT

public:
    RateLimitGroup(const QString& title, QWidget* parent = nullptr);

    void setBuckets(const QList<RateLimitBucket>& buckets);
    // The cards in the order shown.
    QList<RateLimitRow*> rows() const;

    static QString emptyText();

private:
    QLabel* m_empty = nullptr;
    QVBoxLayout* m_rows = nullptr;
    std::optional<KeyedRows<QString, RateLimitRow>> m_cards;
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

    // The colour of the quiet columns (a status with a code, the time), taken from the view's palette.
    void setSecondaryColor(const QColor& color);

private:
    QColor m_secondary;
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
