/*
 * Merges the saved repository selections with what the GitHub source reports into one row of
 * inputs per listed repository. Change signals schedule refresh(), which rebuilds the whole list
 * and hands it to the keyed base model; data() then answers from those stored rows. A tick travels
 * the other way: setData() writes to the settings model and rebuilds the rows from it. A separate
 * proxy narrows the rows by search text without touching them.
 */
#include "Views/RepositoryListModel.h"

#include "Foundation/WebURL.h"
#include "Model/AppModel.h"
#include "Views/GitHubSourceRules.h"

#include <QHash>

namespace tarnwhistle {

namespace {

QString idOf(const RepositoryRowInputs& inputs)
{
    return inputs.repository.id();
}

} // namespace

RepositoryListModel::RepositoryListModel(AppModel& model, QObject* parent)
    : KeyedTableModel(idOf, parent)
    , m_model(model)
{
    connect(&m_model.settingsModel(), &SettingsModel::settingsChanged, this,
        [this] { m_pendingRefresh.schedule(); });
    // Each signal covers something refresh() reads. An input added there needs its signal here
    // too, or rows stay stale until another change comes along.
    for (auto signal :
        {&GitHubSource::availableRepositoriesChanged, &GitHubSource::environmentNamesByRepositoryIDChanged,
            &GitHubSource::environmentRowsChanged, &GitHubSource::loadingEnvironmentRepositoryIDsChanged,
            &GitHubSource::unreadableRepositoriesChanged}) {
        connect(&m_model.github(), signal, this, [this] { m_pendingRefresh.schedule(); });
    }
    refresh();
}

// A reason alone is enough: an unreadable repository shows details even when it is unmonitored or
// has no selection.
bool RepositoryListModel::showsDetails(const RepositoryRowInputs& inputs)
{
    return (inputs.selection && inputs.selection->isMonitored) || inputs.unreadableReason.has_value();
}

QVariant RepositoryListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() != 0) {
        return {};
    }
    const RepositoryRowInputs& inputs = itemAt(index.row());
    const GitHubRepository& repository = inputs.repository;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return repository.fullName;
    case Qt::CheckStateRole:
        return (inputs.selection && inputs.selection->isMonitored) ? Qt::Checked : Qt::Unchecked;
    case Qt::AccessibleDescriptionRole:
    case visibilityRole:
        return repository.isPrivate ? QStringLiteral("Private") : QStringLiteral("Public");
    case repositoryIDRole:
        return repository.id();
    case isPrivateRole:
        return repository.isPrivate;
    case pageURLRole:
        // Only web pages leave the program; an address of any other kind gets no button.
        if (repository.htmlURL && isOpenableWebURL(*repository.htmlURL)) {
            return *repository.htmlURL;
        }
        // The empty variant is what tells the view to leave out the open button and give the name
        // more room.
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
    // Only Qt::Checked (2) monitors. A plain true converts to 1, which is Qt::PartiallyChecked,
    // and so counts as unmonitored; pass a Qt::CheckState.
    const bool monitored = static_cast<Qt::CheckState>(value.toInt()) == Qt::Checked;
    m_model.settingsModel().setRepository(itemAt(index.row()).repository, monitored);
    // The row shows what the model kept at once, also when it refused the change.
    refresh();
    // True means the request was passed on, not that the state changed; read the role again to
    // learn the outcome.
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

// Turns the base's negative "not found" into an empty optional. The row counts in this model, so
// callers showing a filtered list must map it through the proxy.
std::optional<int> RepositoryListModel::rowOf(const QString& repositoryID) const
{
    const int row = KeyedTableModel::rowOf(repositoryID);
    return row < 0 ? std::nullopt : std::optional<int>(row);
}

void RepositoryListModel::refresh()
{
    m_pendingRefresh.markDone();
    const UserSettings& settings = m_model.settingsModel().settings();
    const QList<GitHubRepository> listed = GitHubSourceRules::filteredRepositories(
        m_model.github().availableRepositories(), settings.repositories, {});

    // Every lookup a row needs, indexed once: a thousand repositories are not a thousand searches
    // of a thousand selections. Walking backwards leaves the first entry of an identity in place.
    QHash<QString, const RepositorySelection*> selections;
    // QHash::insert replaces an earlier value, so the last one inserted wins. For entries A, B, A
    // the walk inserts the third, second and first, and the first A remains.
    for (auto selection = settings.repositories.crbegin(); selection != settings.repositories.crend();
         ++selection) {
        // The pointers refer into the settings' own list, so that list must not change before the
        // loop below has copied the selections. The lookups there use id(), so a match needs id()
        // to equal the lowered full name.
        selections.insert(selection->repository.fullName.toLower(), &*selection);
    }
    const QList<UnreadableRepository>& unreadable = m_model.github().unreadableRepositories();
    QHash<QString, QString> unreadableReasons;
    for (auto entry = unreadable.crbegin(); entry != unreadable.crend(); ++entry) {
        unreadableReasons.insert(entry->repositoryFullName.toLower(), entry->reason);
    }
    const QSet<QString>& loading = m_model.github().loadingEnvironmentRepositoryIDs();

    QList<RepositoryRowInputs> rows;
    rows.reserve(listed.size());
    for (const GitHubRepository& repository : listed) {
        const QString id = repository.id();
        RepositoryRowInputs inputs;
        inputs.repository = repository;
        // A missing key yields a null pointer, and the row then keeps no selection and reads as
        // unchecked.
        if (const RepositorySelection* selection = selections.value(id)) {
            inputs.selection = *selection;
        }
        inputs.knownEnvironmentNames
            = GitHubSourceRules::knownEnvironmentNames(m_model.github().environmentNamesByRepositoryID(),
                m_model.github().environmentRows(), repository);
        inputs.isLoadingEnvironmentNames = loading.contains(id);
        // Searched with constFind rather than value(), so an entry whose reason is an empty string
        // still marks the repository unreadable.
        if (const auto reason = unreadableReasons.constFind(id); reason != unreadableReasons.constEnd()) {
            inputs.unreadableReason = *reason;
        }
        rows.append(std::move(inputs));
    }
    setItems(rows);
}

RepositoryFilterModel::RepositoryFilterModel(QObject* parent)
    : QSortFilterProxyModel(parent)
{
    // The list's own order is the pane's; the proxy only leaves rows out.
    setDynamicSortFilter(true);
}

// Lowers the text once here instead of once per row. Blank text means no filter, while spaces
// around other text stay in the needle. Going from "Ab" to "ab" changes the text but not the
// needle, so the rows are not filtered again.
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
    invalidateRowsFilter();
}

// The needle is already lowered, so the same locale goes along for comparing the name.
bool RepositoryFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (!m_needle) {
        return true;
    }
    const QString fullName
        = sourceModel()->index(sourceRow, 0, sourceParent).data(Qt::DisplayRole).toString();
    return GitHubSourceRules::matchesLoweredSearch(fullName, *m_needle, m_locale);
}

} // namespace tarnwhistle
