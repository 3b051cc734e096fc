#pragma once

#include "Models/GoogleChatSettings.h"
#include "Views/ChatListModel.h"

#include <QMap>

#include <optional>

namespace tarnwhistle {

// One space of the Google Chat space list with its stored choice as the list reads it, and whether
// its monitoring switch is taken over by the subscription to every direct message.
struct GoogleChatSpaceListItem {
    GoogleChatSpace space;
    std::optional<GoogleChatSpaceSelection> selection;
    bool isToggleDisabled = false;
    // What the row is called (GoogleChatPaneRules::spaceLabel).
    QString label;

    bool isMonitored() const { return selection && selection->isMonitored; }
    bool isMirrored() const { return selection && selection->isMirrored; }
    bool operator==(const GoogleChatSpaceListItem&) const = default;
};

// The spaces the Google Chat pane lists, one checkable row each, keyed by resource name: the check
// is whether the space is monitored, and checking or mirroring goes to the app model at once, after
// which the row shows what the model stored. A new list changes only the rows that changed.
class GoogleChatSpaceListModel : public ChatListModel<GoogleChatSpaceListItem> {
    Q_OBJECT

public:
    enum Role {
        // The resource name ("spaces/...").
        spaceNameRole = Qt::UserRole + 1,
        // The kind, then "External users" when outsiders may join.
        detailRole,
        // Whether the space is mirrored into Slack; setting it mirrors the space or stops it.
        mirroredRole,
        // Direct messages offer no mirroring.
        showsMirrorRole,
        // The web page of the space, when the service gave one.
        spaceURIRole,
    };

    explicit GoogleChatSpaceListModel(SettingsModel& settings, QObject* parent = nullptr);

    // Shows `spaces` in their order, each with its choice in `settings`; a direct message is called
    // after the person `directMessageNames` gives for it.
    void showSpaces(const QList<GoogleChatSpace>& spaces, const GoogleChatSettings& settings,
        const QMap<QString, QString>& directMessageNames = {});

    QHash<int, QByteArray> roleNames() const override;

protected:
    QString shownName(const GoogleChatSpaceListItem& item) const override;
    QVariant roleData(const GoogleChatSpaceListItem& item, int role) const override;
    // A subscribed direct message follows the subscription, not its own switch.
    bool isCheckable(const GoogleChatSpaceListItem& item) const override;
    bool store(const GoogleChatSpaceListItem& item, const QVariant& value, int role) override;
    void showSaved(int row) override;
};

// The Google Chat space list as the pane shows it: narrowed by the search text, monitored spaces
// first, then by label in the user's language; spaces alike in both keep the order of the list.
class GoogleChatSpaceFilterModel : public MonitoredFirstFilterModel {
    Q_OBJECT

public:
    explicit GoogleChatSpaceFilterModel(QObject* parent = nullptr);

    void setSearchText(const QString& searchText);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QString m_searchText;
    // Empty for a blank search, which keeps every space.
    QString m_needle;
};

} // namespace tarnwhistle
