#pragma once

#include "Models/GitHubRepository.h"
#include "Models/RepositorySelection.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tarnwhistle {

class ElidedCheckBox;
class EnvironmentChoiceGrid;
class HoverAffordanceFrame;
class StoredTextField;

// What a repository row shows; the pane hands a fresh set whenever the model changes.
struct RepositoryRowInputs {
    GitHubRepository repository;
    // The saved choice for the repository; absent when there is none.
    std::optional<RepositorySelection> selection;
    // In display order; empty reads as not loaded.
    QList<QString> knownEnvironmentNames;
    bool isLoadingEnvironmentNames = false;
    // Why GitHub would not let the last polls read the repository; absent while it reads fine.
    std::optional<QString> unreadableReason = std::nullopt;

    bool operator==(const RepositoryRowInputs&) const = default;
};

// Where every edit of a row goes. The row holds no model: the pane connects these to it.
struct RepositoryRowActions {
    std::function<void(bool)> toggle;
    // The whole text of the branch-glob field, on every keystroke.
    std::function<void(const QString&)> updateGlobs;
    std::function<void(bool)> updateEnvironmentMonitoring;
    // An empty list means every environment.
    std::function<void(const QList<QString>&)> updateEnvironmentNames;
    // Loads or reloads the environment names; the row starts it and does not keep it.
    std::function<QCoro::Task<>()> loadEnvironmentNames;
    // Opens the repository's page in the browser.
    std::function<void(const QUrl&)> openPage;
};

// One repository in the GitHub pane's list: whether it is monitored and, when it is, its branch
// globs, whether it joins the environment matrix and which of its environments show there. The
// list makes one for a row with details once it comes into sight (the other rows it paints) and
// keeps it for as long as its repository has details; it updates its controls in place, so a
// field being typed in keeps its text and focus while the model changes around it.
class RepositoryRow : public QWidget {
    Q_OBJECT

public:
    RepositoryRow(RepositoryRowInputs inputs, RepositoryRowActions actions, QWidget* parent = nullptr);

    const RepositoryRowInputs& inputs() const { return m_inputs; }
    void setInputs(RepositoryRowInputs inputs);

    // Turns one known environment on or off, storing exact names (or switching environments off
    // when none is left).
    void setKnownEnvironment(const QString& name, bool included);

signals:
    // The user ticked or unticked the monitoring checkbox; sent before the edit goes to `toggle`.
    void monitoringEdited(bool monitored);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The top row's parts, made once by the constructor.
    QVBoxLayout* makeTitleStack();
    void makeUnreadableLabel();
    QToolButton* makeOpenButton();
    void buildDetails();
    void buildEnvironmentBlock();
    // The environment block's three states, one page of its stack each.
    QWidget* makeLoadingPage();
    QWidget* makeLoadPage();
    QWidget* makeKnownPage();
    void apply();
    void showInputsLater();
    void startLoad();
    bool isMonitored() const;

    RepositoryRowInputs m_inputs;
    RepositoryRowActions m_actions;

    ElidedCheckBox* m_monitorCheckBox = nullptr;
    QLabel* m_visibilityLabel = nullptr;
    QLabel* m_unreadableLabel = nullptr;
    QToolButton* m_openButton = nullptr;
    QWidget* m_details = nullptr;
    StoredTextField* m_globsField = nullptr;
    QCheckBox* m_environmentSwitch = nullptr;
    QWidget* m_environmentBlock = nullptr;
    QLabel* m_summaryLabel = nullptr;
    QToolButton* m_reloadButton = nullptr;
    QStackedWidget* m_environmentStates = nullptr;
    QWidget* m_loadingRow = nullptr;
    QPushButton* m_loadButton = nullptr;
    QWidget* m_knownBlock = nullptr;
    QPushButton* m_allButton = nullptr;
    QPushButton* m_noneButton = nullptr;
    EnvironmentChoiceGrid* m_grid = nullptr;
};

} // namespace tarnwhistle
