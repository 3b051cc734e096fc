#pragma once

#include "GoogleChat/GoogleChatAPIClient.h"
#include "GoogleChat/GoogleChatClassifier.h"
#include "Mirror/GoogleChatSlackBridge.h"
#include "Model/ChatSource.h"
#include "Model/GoogleChatSignInCoordinator.h"
#include "Model/InboxState.h"
#include "Model/ModelTask.h"
#include "Model/ModelTasks.h"
#include "Models/GoogleChatSettings.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tarnwhistle {

class Clock;
class PollMetadataStore;
class TokenStore;

// Google Chat as a source of the inbox: signing in through the browser and the custom-scheme
// callback, the spaces the account has joined, the poll of the monitored spaces with the mirror
// pass into Slack, and what the diagnostics say about it. Owned by the app model; it works
// with the parts of the model it is given.
//
// Every property announces a change only when its value changes.
class GoogleChatSource : public ChatSource {
    Q_OBJECT
    Q_PROPERTY(std::optional<GoogleChatAccount> account READ account NOTIFY accountChanged)
    Q_PROPERTY(QList<GoogleChatSpace> availableSpaces READ availableSpaces NOTIFY availableSpacesChanged)
    Q_PROPERTY(bool isLoadingSpaces READ isLoadingSpaces NOTIFY isLoadingSpacesChanged)
    Q_PROPERTY(QString lastSpaceLoadStatus READ lastSpaceLoadStatus NOTIFY lastSpaceLoadStatusChanged)
    Q_PROPERTY(
        QMap<QString, QString> directMessageNames READ directMessageNames NOTIFY directMessageNamesChanged)

public:
    // What the source is built on; every reference must outlive it.
    struct Services {
        // The parts of the model it works with.
        SourceParts parts;
        const Clock& clock;
        TokenStore& tokenStore;
        PollMetadataStore& pollMetadata;
        std::unique_ptr<GoogleChatAPIClient> client;
        std::unique_ptr<GoogleChatSignInCoordinator> signIn;
        std::unique_ptr<GoogleChatSlackBridge> mirror;
        // Where the mirror writes now (see SlackSource::mirrorDestination); while it has no
        // workspace the pass is skipped and what the scan read for it stays owed.
        std::function<QCoro::Task<SlackMirrorDestination>(std::stop_token)> mirrorDestination;
    };

    explicit GoogleChatSource(Services services, QObject* parent = nullptr);
    ~GoogleChatSource() override;

    GoogleChatSource(const GoogleChatSource&) = delete;
    GoogleChatSource& operator=(const GoogleChatSource&) = delete;

    const std::optional<GoogleChatAccount>& account() const { return m_googleChatAccount; }
    const QList<GoogleChatSpace>& availableSpaces() const { return m_availableGoogleChatSpaces; }
    bool isLoadingSpaces() const { return m_isLoadingGoogleChatSpaces; }
    const QString& lastSpaceLoadStatus() const { return m_lastGoogleChatSpaceLoadStatus; }
    // The person at the other end of each direct-message space, by space name, as the polls have
    // named them: Google gives a direct message no name of its own. A space no poll has named
    // yet is missing.
    const QMap<QString, QString>& directMessageNames() const { return m_googleChatDirectMessageNames; }

    // Opens Google's sign-in page; the browser's custom-scheme redirect comes back through
    // `handleCallbackURL`.
    void startLogin();
    void cancelLogin() override;
    // Fetches the spaces the Google account has joined and merges them into the selections.
    QCoro::Task<> loadSpaces();
    QCoro::Task<> loadSpaces(std::stop_token stop);
    // The custom-scheme URL another launch of the program received. Returns whether the waiting
    // Google sign-in took it; a URL of no waiting sign-in, or with another state, is ignored.
    bool handleCallbackURL(const QUrl& url);
    QCoro::Task<> loadAccount(std::stop_token stop) override;

    // Back to what a first launch shows; the reset has cancelled the work already.
    void clearState();

signals:
    void accountChanged();
    void availableSpacesChanged();
    void isLoadingSpacesChanged();
    void lastSpaceLoadStatusChanged();
    void directMessageNamesChanged();

protected:
    bool hasPlacesToPoll() const override;
    void forgetSignedInState() override;

private:
    void setAccount(std::optional<GoogleChatAccount> value)
    {
        // Signed in after all: what kept the sign-in from knowing the account no longer matters.
        if (value) {
            setSignInError(std::nullopt);
        }
        assignProperty(*this, m_googleChatAccount, std::move(value), &GoogleChatSource::accountChanged);
    }
    void setAvailableSpaces(QList<GoogleChatSpace> value)
    {
        assignProperty(
            *this, m_availableGoogleChatSpaces, std::move(value), &GoogleChatSource::availableSpacesChanged);
    }
    void setIsLoadingSpaces(bool value)
    {
        assignProperty(
            *this, m_isLoadingGoogleChatSpaces, std::move(value), &GoogleChatSource::isLoadingSpacesChanged);
    }
    void setLastSpaceLoadStatus(QString value)
    {
        assignProperty(*this, m_lastGoogleChatSpaceLoadStatus, std::move(value),
            &GoogleChatSource::lastSpaceLoadStatusChanged);
    }
    void setDirectMessageNames(QMap<QString, QString> value)
    {
        assignProperty(*this, m_googleChatDirectMessageNames, std::move(value),
            &GoogleChatSource::directMessageNamesChanged);
    }

    // The poll's own steps: the account, the scan, the mirror pass, the completion of the
    // account's user ID and the classification.
    QCoro::Task<std::optional<ChatScanOutcome>> scan(ChatScanRequest request);
    // The mirror's part of a poll: what the scan read for it is owed, and written when Slack lets
    // it. `destination` is where the mirror could write as the scan began, nothing when no watched
    // space is mirrored. Gives the text of the spaces paused, or of the mirror waiting for Slack, if
    // any; once the poll is no longer current, nothing, and no pass is begun.
    QCoro::Task<std::optional<QString>> mirrorScan(QList<GoogleChatThreadSignal> threads,
        std::optional<SlackMirrorDestination> destination, Timestamp windowStart, WorkGeneration noted,
        std::stop_token stop);
    // What a scan found, as the poll stores and reports it; `owed` are the spaces whose items count
    // from their own times, and `mirrorText` names the spaces whose mirror is paused.
    ChatScanOutcome scanOutcome(const GoogleChatPollInput& input, const GoogleChatAccount& account,
        const PollCursor& cursor, const OwedChatPlaces& owed, const QList<NotificationItem>& existingItems,
        const std::optional<QString>& mirrorText) const;
    static QSet<QString> activeThreadIDs(const QList<NotificationItem>& items);

    QCoro::Task<> runSignIn(int noted, quint64 attempt, std::stop_token stop);
    void failSignIn(const QString& error);
    void mergeSpaces(const QList<GoogleChatSpace>& spaces);
    // A space load's steps: the spaces it found (and the account, when none is known yet), the
    // status lines that count them, and its failure.
    QCoro::Task<> takeLoadedSpaces(QList<GoogleChatSpace> spaces, GoogleChatAuthSettings settings,
        WorkGeneration noted, std::stop_token stop);
    void showLoadedSpaceCount(qsizetype count);
    void failSpaceLoad(const QString& description);
    bool isCurrentAttempt(int noted, quint64 attempt, const std::stop_token& stop) const
    {
        return attempt == m_googleChatLoginAttempt && m_tasks.isCurrent(noted, stop);
    }

    std::unique_ptr<GoogleChatAPIClient> m_googleChatClient;
    std::unique_ptr<GoogleChatSignInCoordinator> m_googleChatSignIn;
    std::unique_ptr<GoogleChatSlackBridge> m_googleChatSlackBridge;
    std::function<QCoro::Task<SlackMirrorDestination>(std::stop_token)> m_mirrorDestination;
    // Stopped by a sign-out, which ends the mirror pass under way.
    std::stop_source m_mirrorPasses;
    const GoogleChatClassifier m_googleChatClassifier{};

    std::shared_ptr<ModelTask> m_googleChatLoginTask;
    // Every start and cancel begins a new attempt; work of an older one changes nothing.
    quint64 m_googleChatLoginAttempt = 0;

    std::optional<GoogleChatAccount> m_googleChatAccount;
    QList<GoogleChatSpace> m_availableGoogleChatSpaces;
    bool m_isLoadingGoogleChatSpaces = false;
    QString m_lastGoogleChatSpaceLoadStatus = QStringLiteral("No Google Chat space refresh yet");
    QMap<QString, QString> m_googleChatDirectMessageNames;
};

} // namespace tarnwhistle
