// The GitHub pane of the settings with an account that reaches 1,000 repositories, 20 of them
// monitored: the time to build and show the pane, and the time of one keystroke in each of its
// text fields (the repository search, the global branch globs, a monitored repository's branch
// globs), each with everything the keystroke sets off until the event loop is idle again (the
// settings save, the list's update, the layout and the repaint). Each is timed against a floor:
// - building and showing: a plain QListView of the same 1,000 names over a QStringListModel behind
//   a QSortFilterProxyModel, in a window of the same size;
// - a search keystroke: the same keystroke in a QLineEdit that sets the proxy's case-insensitive
//   fixed-string filter of that plain list;
// - a glob keystroke: the same keystroke in a plain QLineEdit that hands its text to the same model
//   operation (which stores and saves the settings record), with no pane open.
// Aim: every figure at most twice its floor.

#include "Model/AppModel.h"
#include "OffscreenBenchmarks.h"
#include "Views/GitHubSourcePane.h"
#include "Views/RepositoryListView.h"
#include "Views/RepositoryRow.h"
#include "Views/StoredTextField.h"

#include "Support/AppModelFixture.h"
#include "Support/FakeGitHubService.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QScrollArea>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QTest>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

constexpr int repositoryCount = 1'000;
constexpr int monitoredEvery = 50;
constexpr double aimedRatio = 2.0;
const QSize windowSize(640, 900);

QList<QString> repositoryNames()
{
    const QList<QString> owners{QStringLiteral("Acme"), QStringLiteral("acme-labs"),
        QStringLiteral("octo-org"), QStringLiteral("Northwind"), QStringLiteral("contoso"),
        QStringLiteral("tarn-tools"), QStringLiteral("Umbrella"), QStringLiteral("initech")};
    const QList<QString> words{QStringLiteral("api"), QStringLiteral("Web"), QStringLiteral("billing"),
        QStringLiteral("infra"), QStringLiteral("docs"), QStringLiteral("Mobile"), QStringLiteral("search"),
        QStringLiteral("payments"), QStringLiteral("auth"), QStringLiteral("data-pipeline")};
    QList<QString> names;
    names.reserve(repositoryCount);
    for (int index = 0; index < repositoryCount; ++index) {
        names.append(QStringLiteral("%1/%2-%3")
                         .arg(owners.at(index % owners.size()), words.at((index / 3) % words.size()))
                         .arg(index));
    }
    return names;
}

// Lets everything that is due run, deferred deletions and repaints included, until nothing is left.
void settle()
{
    for (int turn = 0; turn < 4; ++turn) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// A shown, active window, so that its fields take the keyboard focus as they do for the user; the
// benchmark is skipped when the window does not become active.
bool showActive(benchmark::State& state, QWidget& window)
{
    window.resize(windowSize);
    window.show();
    window.activateWindow();
    const bool active = QTest::qWaitForWindowActive(&window);
    settle();
    if (!active) {
        state.SkipWithError("the window did not become active");
    }
    return active;
}

// The signed-in model after its repository load, with every 50th repository monitored.
struct LoadedAccount {
    AppModelFixture fixture;
    FakeGitHubService github;
    QList<QString> names = repositoryNames();

    LoadedAccount()
    {
        github.start();
        github.setRepositories(names);
        fixture.endpoints.gitHubAPI = github.baseURL();
        fixture.endpoints.gitHubWeb = github.baseURL();
        fixture.githubTokens->token = AppModelFixture::token();
        UserSettings settings;
        settings.repositories.clear();
        for (int index = 0; index < repositoryCount; index += monitoredEvery) {
            RepositorySelection selection;
            selection.repository = GitHubRepository::fromFullName(names.at(index), false);
            selection.isMonitored = true;
            selection.branchGlobs = FilterSettings::defaultBranchGlobs();
            settings.repositories.append(selection);
        }
        fixture.saveSettings(settings);
        fixture.make();
        awaitTask(fixture.model->github().loadRepositories());
        // The first poll that the sign-in started ends; the loops then sleep on the stepped clock.
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < 500) {
            settle();
        }
    }

    AppModel& model() { return *fixture.model; }
    bool isLoaded() const
    {
        return fixture.model->github().availableRepositories().size() == repositoryCount;
    }
};

std::unique_ptr<LoadedAccount> loadedAccount;

LoadedAccount& account()
{
    if (!loadedAccount) {
        loadedAccount = std::make_unique<LoadedAccount>();
    }
    return *loadedAccount;
}

// The pane in the settings page's scrolling column, as the settings window holds it.
struct OpenPane {
    QScrollArea page;
    GitHubSourcePane* pane;

    explicit OpenPane(AppModel& model)
        : pane(new GitHubSourcePane(model.github(), model.settingsModel(), model.inbox()))
    {
        page.setWidgetResizable(true);
        page.setWidget(pane);
    }
};

// A plain list of the same names behind a filter, with a search field above it.
struct PlainList {
    QWidget window;
    QLineEdit* search = new QLineEdit(&window);
    QStringListModel names;
    QSortFilterProxyModel filter;
    QListView* view = new QListView(&window);

    PlainList()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(search);
        layout->addWidget(view);
        filter.setFilterCaseSensitivity(Qt::CaseInsensitive);
        filter.setSourceModel(&names);
        view->setModel(&filter);
        QObject::connect(
            search, &QLineEdit::textChanged, &filter, &QSortFilterProxyModel::setFilterFixedString);
    }
};

// One keystroke: the digit when the field does not end in it, else Backspace, so that the
// keystrokes of a run alternate between two texts.
void typeOneKey(QLineEdit* field)
{
    if (field->text().endsWith(QLatin1Char('7'))) {
        QTest::keyClick(field, Qt::Key_Backspace);
    } else {
        QTest::keyClick(field, Qt::Key_7);
    }
    settle();
}

// The first keystrokes in a window pay for fonts, glyphs and caches that every later one reuses.
void warmUp(QLineEdit* field)
{
    for (int key = 0; key < 4; ++key) {
        QTest::keyClick(field, key % 2 == 0 ? Qt::Key_7 : Qt::Key_Backspace);
        settle();
    }
}

// The keystrokes of a run at the end of the focused field, after the warm-up.
void timeKeystrokes(benchmark::State& state, QLineEdit* field)
{
    field->setFocus();
    field->end(false);
    warmUp(field);
    for (auto _ : state) {
        typeOneKey(field);
    }
}

void paneBuildAndShow(benchmark::State& state)
{
    LoadedAccount& loaded = account();
    if (!loaded.isLoaded()) {
        state.SkipWithError("the repositories did not load");
        return;
    }
    for (auto _ : state) {
        auto open = std::make_unique<OpenPane>(loaded.model());
        open->page.resize(windowSize);
        open->page.show();
        settle();
        state.PauseTiming();
        if (open->pane->repositoryList()->listedIDs().size() != repositoryCount) {
            state.SkipWithError("the pane does not list every repository");
        }
        open.reset();
        settle();
        state.ResumeTiming();
    }
}
BENCHMARK(paneBuildAndShow)->Unit(benchmark::kMillisecond)->Repetitions(5);

void plainListBuildAndShow(benchmark::State& state)
{
    const QStringList names = account().names;
    for (auto _ : state) {
        auto plain = std::make_unique<PlainList>();
        plain->names.setStringList(names);
        plain->window.resize(windowSize);
        plain->window.show();
        settle();
        state.PauseTiming();
        plain.reset();
        settle();
        state.ResumeTiming();
    }
}
BENCHMARK(plainListBuildAndShow)->Unit(benchmark::kMillisecond)->Repetitions(5);

void paneSearchKeystroke(benchmark::State& state)
{
    OpenPane open(account().model());
    if (!showActive(state, open.page)) {
        return;
    }
    auto* search = open.pane->findChild<QLineEdit*>(QStringLiteral("githubRepositorySearchField"));
    if (!search) {
        state.SkipWithError("no search field");
        return;
    }
    timeKeystrokes(state, search);
}
BENCHMARK(paneSearchKeystroke)->Unit(benchmark::kMillisecond)->Repetitions(5);

void plainSearchKeystroke(benchmark::State& state)
{
    PlainList plain;
    plain.names.setStringList(account().names);
    if (!showActive(state, plain.window)) {
        return;
    }
    timeKeystrokes(state, plain.search);
}
BENCHMARK(plainSearchKeystroke)->Unit(benchmark::kMillisecond)->Repetitions(5);

void paneGlobalGlobsKeystroke(benchmark::State& state)
{
    OpenPane open(account().model());
    open.pane->setAdvancedExpanded(true);
    if (!showActive(state, open.page)) {
        return;
    }
    auto* field = open.pane->findChild<StoredTextField*>(QStringLiteral("githubBranchGlobsField"));
    if (!field) {
        state.SkipWithError("no branch-glob field");
        return;
    }
    open.page.ensureWidgetVisible(field);
    timeKeystrokes(state, field);
    field->clearFocus();
    account().model().settingsModel().updateGlobalBranchGlobs(
        FilterSettings::defaultBranchGlobs().join(QLatin1Char(',')));
    settle();
}
BENCHMARK(paneGlobalGlobsKeystroke)->Unit(benchmark::kMillisecond)->Repetitions(5);

void paneRepositoryGlobsKeystroke(benchmark::State& state)
{
    OpenPane open(account().model());
    if (!showActive(state, open.page)) {
        return;
    }
    const QString id = account().names.first().toLower();
    RepositoryRow* row = open.pane->repositoryList()->detailRow(id);
    auto* field
        = row ? row->findChild<StoredTextField*>(QStringLiteral("repositoryBranchGlobsField")) : nullptr;
    if (!field) {
        state.SkipWithError("no branch-glob field in the first monitored row");
        return;
    }
    open.page.ensureWidgetVisible(field);
    timeKeystrokes(state, field);
    if (open.pane->repositoryList()->detailRow(id) != row) {
        state.SkipWithError("the row was made again while typing");
    }
}
BENCHMARK(paneRepositoryGlobsKeystroke)->Unit(benchmark::kMillisecond)->Repetitions(5);

// A field that stores the text through `store`, alone in its window.
void plainGlobsKeystroke(benchmark::State& state, const std::function<void(const QString&)>& store)
{
    QWidget window;
    auto* field = new QLineEdit(&window);
    new QVBoxLayout(&window);
    window.layout()->addWidget(field);
    QObject::connect(field, &QLineEdit::textEdited, &window, store);
    field->setText(FilterSettings::defaultBranchGlobs().join(QStringLiteral(", ")));
    if (!showActive(state, window)) {
        return;
    }
    timeKeystrokes(state, field);
}

void plainGlobalGlobsKeystroke(benchmark::State& state)
{
    AppModel& model = account().model();
    plainGlobsKeystroke(
        state, [&model](const QString& text) { model.settingsModel().updateGlobalBranchGlobs(text); });
    model.settingsModel().updateGlobalBranchGlobs(
        FilterSettings::defaultBranchGlobs().join(QLatin1Char(',')));
    settle();
}
BENCHMARK(plainGlobalGlobsKeystroke)->Unit(benchmark::kMillisecond)->Repetitions(5);

void plainRepositoryGlobsKeystroke(benchmark::State& state)
{
    AppModel& model = account().model();
    const QString id = account().names.first().toLower();
    plainGlobsKeystroke(state,
        [&model, id](const QString& text) { model.settingsModel().updateRepositoryBranchGlobs(id, text); });
}
BENCHMARK(plainRepositoryGlobsKeystroke)->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    return runOffscreenBenchmarks(argc, argv, [](const BestTimeReporter& reporter) {
        std::printf("GitHub pane with %d repositories, %d monitored:\n", repositoryCount,
            repositoryCount / monitoredEvery);
        reporter.printAgainstFloor("paneBuildAndShow", "build and show", "plainListBuildAndShow",
            "plain QListView over a QStringListModel of the names behind a QSortFilterProxyModel",
            aimedRatio);
        reporter.printAgainstFloor("paneSearchKeystroke", "keystroke in the repository search",
            "plainSearchKeystroke", "the same keystroke setting that proxy's case-insensitive filter",
            aimedRatio);
        reporter.printAgainstFloor("paneGlobalGlobsKeystroke", "keystroke in the global branch globs",
            "plainGlobalGlobsKeystroke",
            "a plain field storing the same text through the model, no pane open", aimedRatio);
        reporter.printAgainstFloor("paneRepositoryGlobsKeystroke", "keystroke in a repository's branch globs",
            "plainRepositoryGlobsKeystroke",
            "a plain field storing the same text through the model, no pane open", aimedRatio);
        loadedAccount.reset();
    });
}
