#pragma once

#include "Support/AppModelFixture.h"
#include "Support/FakeGitHubService.h"

#include "Model/AppModel.h"

#include <QtTest>

#include <algorithm>
#include <optional>

namespace tarnwhistle::testing {

inline const QString pagingRepositoryName = QStringLiteral("acme/app");

// The model, the real GitHub client and store, and GitHub on the loopback, whose searches page as
// GitHub's do, with one monitored repository and a signed-in user.
struct PagingFixture : AppModelFixture {
    FakeGitHubService github;

    PagingFixture()
    {
        serveGitHub(github, pagingRepositoryName);
        githubTokens->token = token();
    }

    // Review requests numbered from `first`, the later numbers updated earlier.
    QList<QString> addReviewRequests(int first, int count, Timestamp updatedAt)
    {
        QList<QString> ids;
        for (int number = first; number < first + count; ++number) {
            github.addReviewRequest(pagingRepositoryName,
                {number, QStringLiteral("Review change %1").arg(number), QStringLiteral("hubot"),
                    updatedAt - number, false});
            ids.append(QStringLiteral("reviewRequested:acme/app#%1").arg(number));
        }
        return ids;
    }

    // The stored items of `kind`, dismissed or not, sorted.
    QList<QString> storedIDs(NotificationKind kind, bool dismissed)
    {
        QList<QString> ids;
        for (const NotificationItem& item : openStore()->loadItems(true)) {
            if (item.kind == kind && item.isDismissed == dismissed) {
                ids.append(item.id);
            }
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // After `away` seconds with the program off, a new model's first poll brings `expected`, a poll
    // an hour later changes nothing, and `expected` was announced once: nothing, else what failed.
    std::optional<QString> arrivesOnceAfter(double away, const QString& expected)
    {
        clock.advance(away);
        AppModel& model = make();
        if (!polled(model)) {
            return QStringLiteral("the poll failed");
        }
        const QList<QString> arrived = itemIDs(model.inbox().items());
        if (!arrived.contains(expected)) {
            return QStringLiteral("arrived: ") + arrived.join(QLatin1Char(' '));
        }
        clock.advance(3600);
        if (!polled(model) || itemIDs(model.inbox().items()) != arrived) {
            return QStringLiteral("the next poll changed the inbox");
        }
        const QList<QString> wrong = notifications.notAnnouncedOnce({expected});
        return wrong.isEmpty() ? std::nullopt : std::optional(wrong.join(QLatin1Char(' ')));
    }

    // The fixture's settings, with failed runs of the default branches announced in the repository.
    void watchDefaultBranches()
    {
        UserSettings settings;
        RepositorySelection selection;
        selection.repository = GitHubRepository::fromFullName(pagingRepositoryName, false);
        selection.isMonitored = true;
        selection.branchGlobs = FilterSettings::defaultBranchGlobs();
        settings.repositories = {selection};
        saveSettings(settings);
    }

    // One GitHub poll, of every scope or of the due ones; whether it went without an error.
    static bool polled(AppModel& model, bool forceScopes = true)
    {
        awaitTask(model.github().refresh(forceScopes));
        if (model.inbox().lastError()) {
            qWarning("the poll failed: %s", qPrintable(*model.inbox().lastError()));
        }
        return !model.inbox().lastError();
    }
};

} // namespace tarnwhistle::testing
