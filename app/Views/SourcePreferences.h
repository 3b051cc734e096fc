#pragma once

#include "Models/NotificationSource.h"

#include <QAbstractButton>
#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QStackedWidget;
class QScrollArea;

namespace tarnwhistle {

class AppModel;

// The sidebar's status line of a source: "Not connected", else how many things it monitors.
// The word stays "monitored" for every count, 0 and 1 included.
QString sourceSidebarSubtitle(bool connected, qsizetype monitoredCount);
// GitHub counts as connected only once the signed-in user is known, whatever token is stored.
QString githubSidebarSubtitle(const AppModel& model);
// Slack and Google Chat count as connected while a token is stored; Google Chat counts its
// stored direct-message spaces too while every direct message is subscribed.
QString slackSidebarSubtitle(const AppModel& model);
QString googleChatSidebarSubtitle(const AppModel& model);
QString sidebarSubtitle(const AppModel& model, NotificationSource source);

// The sources in the order the sidebar lists them.
QList<NotificationSource> sidebarSources();

// One sidebar row: the source's logo, its name and its status. The whole row, the empty space
// after the texts included, is one button that selects the source.
class SourcePaneRow : public QAbstractButton {
    Q_OBJECT

public:
    SourcePaneRow(NotificationSource source, const QString& subtitle, QWidget* parent = nullptr);

    NotificationSource source() const { return m_source; }
    QString subtitle() const;
    void setSubtitle(const QString& subtitle);
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NotificationSource m_source;
    QLabel* m_subtitle = nullptr;
    bool m_selected = false;
};

// The Sources tab: the sidebar of the three sources with their status beside the scrolling pane
// of the selected one. The selection is this view's own and starts on Slack each time the view
// is made; the panes themselves keep their search texts and open groups while the tab lives.
class SourcePreferences : public QWidget {
    Q_OBJECT

public:
    explicit SourcePreferences(AppModel& model, QWidget* parent = nullptr);

    NotificationSource selectedSource() const { return m_selectedSource; }
    void setSelectedSource(NotificationSource source);

    SourcePaneRow* row(NotificationSource source) const { return m_rows.value(source); }
    // The scroll area that holds the source's pane ("githubDetail", "slackDetail", "googleChatDetail").
    QScrollArea* detail(NotificationSource source) const { return m_details.value(source); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRefresh();
    void refreshSubtitles();

    AppModel& m_model;
    NotificationSource m_selectedSource = NotificationSource::slack;
    QHash<NotificationSource, SourcePaneRow*> m_rows;
    QHash<NotificationSource, QScrollArea*> m_details;
    QStackedWidget* m_detailStack = nullptr;
    bool m_refreshScheduled = false;
};

} // namespace tarnwhistle
