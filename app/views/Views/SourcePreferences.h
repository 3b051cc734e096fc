#pragma once

#include "Models/NotificationSource.h"

#include <QAbstractButton>
#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QStackedWidget;
class QScrollArea;

namespace tarnwhistle {

class GitHubSource;
class GoogleChatSource;
class InboxState;
class SettingsModel;
class SlackSource;

// The parts of the model the sidebar's status lines read; each must outlive the tab.
struct SourceStatusParts {
    const GitHubSource& github;
    const SlackSource& slack;
    const GoogleChatSource& googleChat;
    const SettingsModel& settings;
    const InboxState& inbox;
};

// Makes the pane of `source`; its parent is the scrolling page it stands in.
using MakeSourcePane = std::function<QWidget*(NotificationSource source, QWidget* parent)>;

// The sidebar's status line of a source: "Not connected", else how many things it monitors.
// The word stays "monitored" for every count, 0 and 1 included.
QString sourceSidebarSubtitle(bool connected, qsizetype monitoredCount);
// GitHub counts as connected only once the signed-in user is known, whatever token is stored.
QString githubSidebarSubtitle(const GitHubSource& github);
// Slack and Google Chat count as connected while a token is stored; Google Chat counts its
// stored direct-message spaces too while every direct message is subscribed.
QString slackSidebarSubtitle(const SlackSource& slack);
QString googleChatSidebarSubtitle(const GoogleChatSource& googleChat, const SettingsModel& settings);
QString sidebarSubtitle(const SourceStatusParts& parts, NotificationSource source);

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
// is made; the panes themselves keep their search texts and open groups while the tab lives. The
// panes come from whoever composes the window, which knows what each needs of the model.
class SourcePreferences : public QWidget {
    Q_OBJECT

public:
    SourcePreferences(SourceStatusParts parts, const MakeSourcePane& makePane, QWidget* parent = nullptr);

    NotificationSource selectedSource() const { return m_selectedSource; }
    void setSelectedSource(NotificationSource source);

    SourcePaneRow* row(NotificationSource source) const { return m_rows.value(source); }
    // The scroll area that holds the source's pane ("githubDetail", "slackDetail", "googleChatDetail").
    QScrollArea* detail(NotificationSource source) const { return m_details.value(source); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildSidebar();
    // One scrolling page per source, each holding that source's pane.
    QWidget* buildDetailStack(const MakeSourcePane& makePane);
    // Any change of what the status lines read redraws them once.
    void followModel();
    void scheduleRefresh();
    void refreshSubtitles();

    SourceStatusParts m_parts;
    NotificationSource m_selectedSource = NotificationSource::slack;
    QHash<NotificationSource, SourcePaneRow*> m_rows;
    QHash<NotificationSource, QScrollArea*> m_details;
    QStackedWidget* m_detailStack = nullptr;
    bool m_refreshScheduled = false;
};

} // namespace tarnwhistle
