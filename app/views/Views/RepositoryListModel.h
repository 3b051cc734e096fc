#pragma once

#include "Model/GitHubSource.h"
#include "Models/GitHubEnvironment.h"
#include "Models/GitHubRepository.h"
#include "Models/RepositorySelection.h"
#include "Views/KeyedTableModel.h"
#include "Views/RepositoryRow.h"
#include "Views/ViewWidgets.h"

#include <QHash>
#include <QList>
#include <QLocale>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>

#include <optional>

namespace tarnwhistle {

class SettingsModel;

// A row of the repository list: what its row shows, with the keys the list finds and searches it
// by, worked out once when the row is made rather than on every lookup and keystroke.
struct ListedRepository : RepositoryRowInputs {
    // The full name lower-cased, as the model names the repository.
    QString id;
    // The full name lower-cased in the user's locale, as the search compares it.
    QString searchName;

    bool operator==(const ListedRepository&) const = default;
};

// The repositories the GitHub pane lists, in the pane's order (monitored ones first, then by name),
// one row per repository with everything its row shows. It follows the model by itself and takes
// each change as the inserts, removals, moves and changed rows that lead to it, so a view keeps its
// rows, its scroll position and the widgets it placed on them. A one-column list: the display text
// is the full name and the check state whether the repository is monitored; ticking goes straight
// to the settings.
class RepositoryListModel : public KeyedTableModel<QString, ListedRepository> {
    Q_OBJECT

public:
    enum Role {
        // The repository's identifier: its full name lower-cased.
        repositoryIDRole = Qt::UserRole + 1,
        isPrivateRole,
        // "Private" or "Public".
        visibilityRole,
        // The page's address, only when it is a web page the program may open.
        pageURLRole,
        environmentNamesRole,
        isLoadingEnvironmentNamesRole,
        // Monitored, or with a reason GitHub would not let the polls read it: more than the top line.
        showsDetailsRole,
    };

    // When the list reads the model first: at once, or when it is resumed (a list built while
    // nobody sees it).
    enum class Start { now, whenResumed };

    // Lists what `github` knows of the repositories with what `settings` selects of them.
    RepositoryListModel(GitHubSource& github, SettingsModel& settings, QObject* parent = nullptr);
    RepositoryListModel(
        GitHubSource& github, SettingsModel& settings, Start start, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // A check state monitors or stops monitoring the repository, as its checkbox does.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row of the repository with this identifier, if it is listed.
    std::optional<int> rowOf(const QString& repositoryID) const;
    static bool showsDetails(const RepositoryRowInputs& inputs);

    // Reads the model now rather than on the next turn of the event loop.
    void refresh();

    // While paused the list leaves the model's changes for later (nobody sees it); resuming
    // catches up with them in one pass.
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }

    const QLocale& locale() const { return m_locale; }

private:
    // What the rows are made of, as the model held it when they were made last. The model's lists
    // share their data with these copies until they change, so telling what changed is cheap.
    struct Sources {
        QList<GitHubRepository> availableRepositories;
        QList<RepositorySelection> selections;
        QMap<QString, QList<QString>> environmentNamesByRepositoryID;
        QList<GitHubEnvironmentRow> environmentRows;
        QSet<QString> loadingEnvironmentRepositoryIDs;
        QList<UnreadableRepository> unreadableRepositories;

        bool operator==(const Sources&) const = default;
    };

    Sources currentSources() const;
    void rebuild(const Sources& sources);
    bool updateSelections(const Sources& sources);

    GitHubSource& m_github;
    SettingsModel& m_settings;
    QLocale m_locale;
    std::optional<Sources> m_shown;
    // Where each identity's first selection stands in `m_shown`'s selections.
    QHash<QString, qsizetype> m_firstSelection;
    bool m_paused = false;
    bool m_stale = false;
    CoalescedUpdate m_pendingRefresh{this, [this] { refresh(); }};
};

// The pane's search over the list: one pass over the rows per new search text, the list's own
// order kept. A search that is blank after trimming lists everything; otherwise the text as typed
// must occur in the full name, ignoring case in the user's locale.
class RepositoryFilterModel : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit RepositoryFilterModel(QObject* parent = nullptr);

    const QString& searchText() const { return m_searchText; }
    void setSearchText(const QString& text);

    void setSourceModel(QAbstractItemModel* sourceModel) override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QLocale m_locale;
    // The list's rows when the source is the repository list in the same locale: their names are
    // then lower-cased already.
    QPointer<const RepositoryListModel> m_rows;
    QString m_searchText;
    // The search lower-cased once, or none while everything is listed.
    std::optional<QString> m_needle;
};

} // namespace tarnwhistle
