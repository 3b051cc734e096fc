#pragma once

#include "GoogleChat/GoogleChatAPIClient.h"
#include "GoogleChat/GoogleChatClassifier.h"
#include "Mirror/GoogleChatSlackBridge.h"
#include "Model/ChatPoll.h"
#include "Model/GoogleChatSignInCoordinator.h"
#include "Model/InboxState.h"
#include "Model/ModelTask.h"
#include "Model/ModelTasks.h"
#include "Model/PollScheduler.h"
#include "Model/PropertyAssign.h"
#include "Model/SourceParts.h"
#include "Model/TokenReading.h"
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
class GoogleChatSource : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<GoogleChatAccount> account READ account NOTIFY accountChanged)
    Q_PROPERTY(QList<GoogleChatSpace> availableSpaces READ availableSpaces NOTIFY availableSpacesChanged)
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged)
    Q_PROPERTY(bool isLoadingSpaces READ isLoadingSpaces NOTIFY isLoadingSpacesChanged)
    Q_PROPERTY(bool isLoggingIn READ isLoggingIn NOTIFY isLoggingInChanged)
    Q_PROPERTY(QString lastBackfillStatus READ lastBackfillStatus NOTIFY lastBackfillStatusChanged)
    Q_PROPERTY(QString lastDiagnosticDetails READ lastDiagnosticDetails NOTIFY lastDiagnosticDetailsChanged)
    Q_PROPERTY(QString lastSpaceLoadStatus READ lastSpaceLoadStatus NOTIFY lastSpaceLoadStatusChanged)
    Q_PROPERTY(
        QMap<QString, QString> directMessageNames READ directMessageNames NOTIFY directMessageNamesChanged)
    Q_PROPERTY(std::optional<QString> signInError READ signInError NOTIFY signInErrorChanged)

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
        // The Slack workspace the mirror writes into: the signed-in one while Slack holds a
        // token, else none and the mirror pass is skipped.
        std::function<std::optional<QString>()> mirrorSlackTeamID;
    };

    explicit GoogleChatSource(Services services, QObject* parent = nullptr);
    ~GoogleChatSource() override;

    GoogleChatSource(const GoogleChatSource&) = delete;
    GoogleChatSource& operator=(const GoogleChatSource&) = delete;

    const std::optional<GoogleChatAccount>& account() const { return m_googleChatAccount; }
    const QList<GoogleChatSpace>& availableSpaces() const { return m_availableGoogleChatSpaces; }
    bool isRefreshing() const { return m_isRefreshingGoogleChat; }
    bool isLoadingSpaces() const { return m_isLoadingGoogleChatSpaces; }
    bool isLoggingIn() const { return m_isLoggingInGoogleChat; }
    const QString& lastBackfillStatus() const { return m_lastGoogleChatBackfillStatus; }
    const QString& lastDiagnosticDetails() const { return m_lastGoogleChatDiagnosticDetails; }
    const QString& lastSpaceLoadStatus() const { return m_lastGoogleChatSpaceLoadStatus; }
    // The person at the other end of each direct-message space, by space name, as the polls have
    // named them: Google gives a direct message no name of its own. A space no poll has named
    // yet is missing.
    const QMap<QString, QString>& directMessageNames() const { return m_googleChatDirectMessageNames; }
    // Why the last sign-in started from the Google Chat pane failed, for that pane to say; it goes
    // with the next sign-in, a cancel, a sign-out, a reset or the account becoming known. The
    // error line says it too.
    const std::optional<QString>& signInError() const { return m_signInError; }

    bool hasToken() const;
    // What the Google Chat slot holds: a usable token, none, or no answer from the keyring.
    TokenReading readToken() const;
    // Whether a poll can find anything: a monitored space and a readable token. The cheap check
    // comes first: the token is read from the keyring.
    SourceReadiness pollReadiness() const;

    // One poll of the monitored Google Chat spaces; `reason` heads the Google Chat status line,
    // and `sinceOverride` can only move the start of the scanned window later. With Slack
    // connected it also mirrors the scanned threads of the mirrored spaces into Slack. Does
    // nothing while a Google Chat poll runs, without a sign-in or without a monitored space.
    QCoro::Task<> refresh(QString reason, std::optional<Timestamp> sinceOverride = std::nullopt);
    // The same, as the loops and the start-up run it: untracked, stopped by `stop`.
    QCoro::Task<> refresh(QString reason, std::stop_token stop);

    // Opens Google's sign-in page; the browser's custom-scheme redirect comes back through
    // `handleCallbackURL`.
    void startLogin();
    void cancelLogin();
    void logout();
    // Fetches the spaces the Google account has joined and merges them into the selections.
    QCoro::Task<> loadSpaces();
    QCoro::Task<> loadSpaces(std::stop_token stop);
    // The custom-scheme URL another launch of the program received. Returns whether the waiting
    // Google sign-in took it; a URL of no waiting sign-in, or with another state, is ignored.
    bool handleCallbackURL(const QUrl& url);
    QCoro::Task<> loadAccountIfNeeded();
    // Looks the account up when a token is stored and none is known yet.
    QCoro::Task<> loadAccount(std::stop_token stop);

    // Back to what a first launch shows; the reset has cancelled the work already.
    void clearState();
    // With no space left to poll, what the last poll met no longer stands.
    void forgetPollErrorWhenIdle();

signals:
    // A new sign-in is stored: the loop waiting for Google Chat can poll it.
    void tokenSaved();
    void accountChanged();
    void availableSpacesChanged();
    void isRefreshingChanged();
    void isLoadingSpacesChanged();
    void isLoggingInChanged();
    void lastBackfillStatusChanged();
    void lastDiagnosticDetailsChanged();
    void lastSpaceLoadStatusChanged();
    void directMessageNamesChanged();
    void signInErrorChanged();

private:
    void setAccount(std::optional<GoogleChatAccount> value)
    {
        // Signed in after all: what kept the sign-in from knowing the account no longer matters.
        if (value) {
            setSignInError(std::nullopt);
        }
        assignProperty(*this, m_googleChatAccount, std::move(value), &GoogleChatSource::accountChanged);
    }
    void setSignInError(std::optional<QString> value)
    {
        assignProperty(*this, m_signInError, std::move(value), &GoogleChatSource::signInErrorChanged);
    }
    void setAvailableSpaces(QList<GoogleChatSpace> value)
    {
        assignProperty(
            *this, m_availableGoogleChatSpaces, std::move(value), &GoogleChatSource::availableSpacesChanged);
    }
    void setIsRefreshing(bool value)
    {
        assignProperty(
            *this, m_isRefreshingGoogleChat, std::move(value), &GoogleChatSource::isRefreshingChanged);
    }
    void setIsLoadingSpaces(bool value)
    {
        assignProperty(
            *this, m_isLoadingGoogleChatSpaces, std::move(value), &GoogleChatSource::isLoadingSpacesChanged);
    }
    void setIsLoggingIn(bool value)
    {
        assignProperty(
            *this, m_isLoggingInGoogleChat, std::move(value), &GoogleChatSource::isLoggingInChanged);
    }
    void setLastBackfillStatus(QString value)
    {
        assignProperty(*this, m_lastGoogleChatBackfillStatus, std::move(value),
            &GoogleChatSource::lastBackfillStatusChanged);
    }
    void setLastDiagnosticDetails(QString value)
    {
        assignProperty(*this, m_lastGoogleChatDiagnosticDetails, std::move(value),
            &GoogleChatSource::lastDiagnosticDetailsChanged);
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
    // What a scan found, as the poll stores and reports it; `mirrorText` names the spaces whose
    // mirror is paused.
    ChatScanOutcome scanOutcome(const GoogleChatPollInput& input, const GoogleChatAccount& account,
        const PollCursor& cursor, const QList<NotificationItem>& existingItems,
        const std::optional<QString>& mirrorText) const;
    static QSet<QString> activeThreadIDs(const QList<NotificationItem>& items);

    QCoro::Task<> runSignIn(int noted, quint64 attempt, std::stop_token stop);
    void failSignIn(const QString& error);
    void mergeSpaces(const QList<GoogleChatSpace>& spaces);
    // A space load's steps: the spaces it found (and the account, when none is known yet), the
    // status lines that count them, and its failure.
    QCoro::Task<> takeLoadedSpaces(
        QList<GoogleChatSpace> spaces, GoogleChatAuthSettings settings, int noted, std::stop_token stop);
    void showLoadedSpaceCount(qsizetype count);
    void failSpaceLoad(const QString& description);
    bool isCurrentAttempt(int noted, quint64 attempt, const std::stop_token& stop) const
    {
        return attempt == m_googleChatLoginAttempt && m_tasks.isCurrent(noted, stop);
    }

    ModelTasks& m_tasks;
    SettingsModel& m_settings;
    InboxState& m_inbox;
    const Clock& m_clock;
    TokenStore& m_tokenStore;
    PollMetadataStore& m_pollMetadata;
    std::unique_ptr<GoogleChatAPIClient> m_googleChatClient;
    std::unique_ptr<GoogleChatSignInCoordinator> m_googleChatSignIn;
    std::unique_ptr<GoogleChatSlackBridge> m_googleChatSlackBridge;
    std::function<std::optional<QString>()> m_mirrorSlackTeamID;
    const GoogleChatClassifier m_googleChatClassifier{};
    ChatPoll m_poll;

    std::shared_ptr<ModelTask> m_googleChatLoginTask;
    // Every start and cancel begins a new attempt; work of an older one changes nothing.
    quint64 m_googleChatLoginAttempt = 0;

    std::optional<GoogleChatAccount> m_googleChatAccount;
    QList<GoogleChatSpace> m_availableGoogleChatSpaces;
    bool m_isRefreshingGoogleChat = false;
    bool m_isLoadingGoogleChatSpaces = false;
    bool m_isLoggingInGoogleChat = false;
    QString m_lastGoogleChatBackfillStatus = QStringLiteral("No Google Chat poll yet");
    QString m_lastGoogleChatDiagnosticDetails = QStringLiteral("No Google Chat diagnostics yet");
    QString m_lastGoogleChatSpaceLoadStatus = QStringLiteral("No Google Chat space refresh yet");
    QMap<QString, QString> m_googleChatDirectMessageNames;
    std::optional<QString> m_signInError;
};

} // namespace tarnwhistle
