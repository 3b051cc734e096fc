/*
 * Turns the GitHub source's repositories and the settings' selections into list rows, and narrows
 * those rows by a search text. Change signals from both objects schedule a refresh, which compares
 * a fresh snapshot of the sources with the one last shown and then does nothing, replaces single
 * rows in place, or rebuilds the list. Ticking a row writes to the settings and refreshes at once.
 * The index of first selections made by a rebuild also serves the in-place path, which therefore
 * runs only while the selections keep their repositories and order. The filter proxy reuses the
 * lower-cased names the rows carry.
 */
#include "Views/RepositoryListModel.h"

#include "Foundation/WebURL.h"
#include "Model/SettingsModel.h"
#include "Views/GitHubSourceRules.h"

#include <QHash>

namespace tarnwhistle {

namespace {

QString idOf(const ListedRepository& listed)
{
    return listed.id;
}

// The same repositories with the same monitoring, in the same order: the list's order stands, and
// only the rows of the selections that differ can show anything new.
bool sameShape(const QList<RepositorySelection>& before, const QList<RepositorySelection>& after)
{
    // Equal sizes come first, because the loop reads both lists at the same index.
    if (before.size() != after.size()) {
        return false;
    }
    for (qsizetype index = 0; index < before.size(); ++index) {
        if (before.at(index).isMonitored != after.at(index).isMonitored
            || before.at(index).repository != after.at(index).repository) {
            return false;
        }
    }
    return true;
}

} // namespace

RepositoryListModel::RepositoryListModel(GitHubSource& github, SettingsModel& settings, QObject* parent)
    : RepositoryListModel(github, settings, Start::now, parent)
{
}

// The paused state is set before the refresh at the end, so with Start::whenResumed that refresh
// only marks the list stale, and setPaused(false) makes the first real read.
RepositoryListModel::RepositoryListModel(
    GitHubSource& github, SettingsModel& settings, Start start, QObject* parent)
    : KeyedTableModel(idOf, parent)
    , m_github(github)
    , m_settings(settings)
    , m_paused(start == Start::whenResumed)
{
    connect(&m_settings, &SettingsModel::settingsChanged, this, [this] { m_pendingRefresh.schedule(); });
    // The braced list compiles only while these signals share one signature; a signal with other
    // parameters needs its own connect.
    for (auto signal :
        {&GitHubSource::availableRepositoriesChanged, &GitHubSource::environmentNamesByRepositoryIDChanged,
            &GitHubSource::environmentRowsChanged, &GitHubSource::loadingEnvironmentRepositoryIDsChanged,
            &GitHubSource::unreadableRepositoriesChanged}) {
        connect(&m_github, signal, this, [this] { m_pendingRefresh.schedule(); });
    }
    refresh();
}

bool RepositoryListModel::showsDetails(const RepositoryRowInputs& inputs)
{
    return (inputs.selection && inputs.selection->isMonitored) || inputs.unreadableReason.has_value();
}

QVariant RepositoryListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() != 0) {
        return {};
    }
    const ListedRepository& inputs = itemAt(index.row());
    const GitHubRepository& repository = inputs.repository;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return repository.fullName;
    case Qt::CheckStateRole:
        // A repository without a selection and one whose selection is not monitored both read as
        // unchecked.
        return (inputs.selection && inputs.selection->isMonitored) ? Qt::Checked : Qt::Unchecked;
    case Qt::AccessibleDescriptionRole:
    case visibilityRole:
        return repository.isPrivate ? QStringLiteral("Private") : QStringLiteral("Public");
    case repositoryIDRole:
        return inputs.id;
    case isPrivateRole:
        return repository.isPrivate;
    case pageURLRole:
        // Only web pages leave the program; an address of any other kind gets no button.
        if (repository.htmlURL && isOpenableWebURL(*repository.htmlURL)) {
            return *repository.htmlURL;
        }
        // The painting code tests this value with isValid() to decide whether the row gets an open
        // button, so an empty string here would draw one.
        return {};
    case environmentNamesRole:
        return QStringList(inputs.knownEnvironmentNames);
    case isLoadingEnvironmentNamesRole:
        return inputs.isLoadingEnvironmentNames;
    case showsDetailsRole:
        return showsDetails(inputs);
    default:
        return {};
    }
}

bool RepositoryListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= rowCount()) {
        return false;
    }
    // Only Checked (2) monitors. Unchecked (0), PartiallyChecked (1) and a value that is no
    // number, which toInt() turns into 0, stop monitoring.
    const bool monitored = static_cast<Qt::CheckState>(value.toInt()) == Qt::Checked;
    m_settings.setRepository(itemAt(index.row()).repository, monitored);
    // The row shows what the model kept at once, also when it refused the change.
    refresh();
    return true;
}

Qt::ItemFlags RepositoryListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
}

QHash<int, QByteArray> RepositoryListModel::roleNames() const
{
    QHash<int, QByteArray> names = KeyedTableModel::roleNames();
    names.insert(repositoryIDRole, "repositoryID");
    names.insert(isPrivateRole, "isPrivate");
    names.insert(visibilityRole, "visibility");
    names.insert(pageURLRole, "pageURL");
    names.insert(environmentNamesRole, "environmentNames");
    names.insert(isLoadingEnvironmentNamesRole, "isLoadingEnvironmentNames");
    names.insert(showsDetailsRole, "showsDetails");
    return names;
}

std::optional<int> RepositoryListModel::rowOf(const QString& repositoryID) const
{
    // The qualified call is needed: this method hides the base's, and an unqualified call would
    // recurse.
    const int row = KeyedTableModel::rowOf(repositoryID);
    return row < 0 ? std::nullopt : std::optional<int>(row);
}

void RepositoryListModel::setPaused(bool paused)
{
    m_paused = paused;
    // The flag is cleared above first, since refresh() returns early while it is set. Resuming
    // with nothing missed costs no pass.
    if (!paused && m_stale) {
        refresh();
    }
}

RepositoryListModel::Sources RepositoryListModel::currentSources() const
{
    const GitHubSource& github = m_github;
    // Filled by position, so the order here must follow the members of Sources.
    return {github.availableRepositories(), m_settings.settings().repositories,
        github.environmentNamesByRepositoryID(), github.environmentRows(),
        github.loadingEnvironmentRepositoryIDs(), github.unreadableRepositories()};
}

void RepositoryListModel::refresh()
{
    // Done before the pause check as well: while paused, m_stale remembers the missed change
    // instead of the pending update.
    m_pendingRefresh.markDone();
    if (m_paused) {
        m_stale = true;
        return;
    }
    m_stale = false;
    Sources sources = currentSources();
    if (m_shown && sources == *m_shown) {
        // A change of something else the settings hold (a filter, the global branch globs).
        return;
    }
    // The first refresh has no snapshot and must rebuild; the short circuit keeps updateSelections
    // from reading an empty m_shown.
    if (!m_shown || !updateSelections(sources)) {
        rebuild(sources);
    }
    // Stored last, because updateSelections compares the new sources with the previous snapshot.
    m_shown = std::move(sources);
}

// Returns false before touching a row when anything but the contents of selections differs, so the
// caller can rebuild from an unchanged list. True means the rows have caught up, even if none had
// to change.
bool RepositoryListModel::updateSelections(const Sources& sources)
{
    const Sources& shown = *m_shown;
    if (sources.availableRepositories != shown.availableRepositories
        || sources.environmentNamesByRepositoryID != shown.environmentNamesByRepositoryID
        || sources.environmentRows != shown.environmentRows
        || sources.loadingEnvironmentRepositoryIDs != shown.loadingEnvironmentRepositoryIDs
        || sources.unreadableRepositories != shown.unreadableRepositories
        || !sameShape(shown.selections, sources.selections)) {
        return false;
    }
    // A selection's branch globs or environments changed: its row takes the new selection where
    // the row shows it (the first selection of its identity), in place.
    for (qsizetype index = 0; index < sources.selections.size(); ++index) {
        const RepositorySelection& selection = sources.selections.at(index);
        if (selection == shown.selections.at(index)) {
            continue;
        }
        const QString id = selection.repository.id();
        const int row = rowOf(id).value_or(-1);
        // With selections A, B, A, the index holds 0 for A: a change at 2 is skipped because A's
        // row shows the selection at 0, while a change at 1 replaces B's row.
        if (row < 0 || m_firstSelection.value(id, -1) != index) {
            continue;
        }
        // Only the selection is swapped; the other fields still hold, since their sources were
        // found equal above.
        ListedRepository listed = itemAt(row);
        listed.selection = selection;
        replaceItem(row, listed);
    }
    return true;
}

void RepositoryListModel::rebuild(const Sources& sources)
{
    // The search is left empty here, as RepositoryFilterModel does the searching.
    const QList<GitHubRepository> listed = GitHubSourceRules::filteredRepositories(
        sources.availableRepositories, sources.selections, {}, m_locale);

    // Every lookup a row needs, indexed once: a thousand repositories are not a thousand searches
    // of a thousand selections. Walking backwards leaves the first entry of an identity in place.
    m_firstSelection.clear();
    // For A, B, A this stores 2 for A, 1 for B, then overwrites A with 0. The index is signed, so
    // an empty list starts at -1 and skips the loop.
    for (qsizetype index = sources.selections.size() - 1; index >= 0; --index) {
        // The key must equal repository.id(), which the lookups use.
        m_firstSelection.insert(sources.selections.at(index).repository.fullName.toLower(), index);
    }
    // The matrix's row of each identity, the first where there are several.
    QHash<QString, const GitHubEnvironmentRow*> matrixRows;
    for (auto row = sources.environmentRows.crbegin(); row != sources.environmentRows.crend(); ++row) {
        // The pointers lead into sources.environmentRows, which outlives this local hash.
        matrixRows.insert(row->repository.fullName.toLower(), &*row);
    }
    QHash<QString, QString> unreadableReasons;
    for (auto entry = sources.unreadableRepositories.crbegin();
         entry != sources.unreadableRepositories.crend(); ++entry) {
        unreadableReasons.insert(entry->repositoryFullName.toLower(), entry->reason);
    }

    QList<ListedRepository> rows;
    rows.reserve(listed.size());
    for (const GitHubRepository& repository : listed) {
        ListedRepository row;
        row.id = repository.id();
        // Not interchangeable with the id: in a Turkish locale "I" becomes a dotless "ı" here but
        // "i" in the id.
        row.searchName = m_locale.toLower(repository.fullName);
        row.repository = repository;
        // Zero is a valid position, so -1 stands for a repository without a selection.
        if (const qsizetype selection = m_firstSelection.value(row.id, -1); selection >= 0) {
            row.selection = sources.selections.at(selection);
        }
        // The names loaded for it (even none, which reads as not loaded), else its row's in the matrix.
        if (const auto loaded = sources.environmentNamesByRepositoryID.constFind(row.id);
            loaded != sources.environmentNamesByRepositoryID.constEnd()) {
            row.knownEnvironmentNames = *loaded;
        } else if (const GitHubEnvironmentRow* matrixRow = matrixRows.value(row.id)) {
            row.knownEnvironmentNames = GitHubSourceRules::environmentNames(*matrixRow);
        }
        row.isLoadingEnvironmentNames = sources.loadingEnvironmentRepositoryIDs.contains(row.id);
        if (const auto reason = unreadableReasons.constFind(row.id); reason != unreadableReasons.constEnd()) {
            row.unreadableReason = *reason;
        }
        rows.append(std::move(row));
    }
    setItems(rows);
}

RepositoryFilterModel::RepositoryFilterModel(QObject* parent)
    : QSortFilterProxyModel(parent)
{
    // The list's own order is the pane's; the proxy only leaves rows out.
    setDynamicSortFilter(true);
}

// The text is kept as typed, but rows are filtered again only when the needle changes. Going from
// "" to "  " leaves no needle, and "Tarn" to "tarn" gives the same one, so both return early.
// Spaces around a non-blank text stay part of the needle.
void RepositoryFilterModel::setSearchText(const QString& text)
{
    if (text == m_searchText) {
        return;
    }
    m_searchText = text;
    const bool filters = !text.trimmed().isEmpty();
    std::optional<QString> needle = filters ? std::optional<QString>(m_locale.toLower(text)) : std::nullopt;
    if (needle == m_needle) {
        return;
    }
    m_needle = std::move(needle);
    // Comes after the needle is stored, since filterAcceptsRow reads it.
    invalidateRowsFilter();
}

void RepositoryFilterModel::setSourceModel(QAbstractItemModel* sourceModel)
{
    // Set before the base call, so that filtering the new source never reads rows of the old one.
    // Another kind of model gives null, and filterAcceptsRow then takes the display text.
    m_rows = qobject_cast<const RepositoryListModel*>(sourceModel);
    QSortFilterProxyModel::setSourceModel(sourceModel);
}

bool RepositoryFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (!m_needle) {
        return true;
    }
    // The stored names were lower-cased in the list's locale, so they can be compared with the
    // needle only if both locales agree.
    if (m_rows && !sourceParent.isValid() && m_rows->locale() == m_locale) {
        return m_rows->itemAt(sourceRow).searchName.contains(*m_needle);
    }
    const QString fullName
        = sourceModel()->index(sourceRow, 0, sourceParent).data(Qt::DisplayRole).toString();
    return GitHubSourceRules::matchesLoweredSearch(fullName, *m_needle, m_locale);
}

} // namespace tarnwhistle
