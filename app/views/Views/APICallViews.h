#pragma once

#include "Models/APICallLog.h"
#include "Views/KeyedTableModel.h"
#include "Views/RateLimitViews.h"

#include <QLabel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QGridLayout;
class QTableView;

namespace tarnwhistle {

// What the API call tables show, as pure functions of the values they are given.

// The counters as given, or four zero rows (all sources, GitHub, Slack, Google Chat) before any
// were loaded, so the table never shows up empty.
QList<APICallCounter> displayCounters(const QList<APICallCounter>& counters);
// "All" for the counter of every source, else the source's name.
QString apiCallCounterSourceName(const APICallCounter& counter);
// The HTTP status, or "error" for a call that got none.
QString apiCallStatusText(std::optional<int> statusCode);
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
    QuietAndWarningColors m_colors;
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
} // namespace tarnwhistle
