#pragma once

#include "Mirror/SlackBridgeRecords.h"
#include "Model/ChatSource.h"
#include "Model/InboxState.h"
#include "Model/ModelTask.h"
#include "Model/ModelTasks.h"
#include "Model/SlackMessageWait.h"
#include "Models/SlackAccount.h"
#include "Models/SlackSettings.h"
#include "Platform/OAuthCallbackReceiving.h"
#include "Slack/SlackAPIClient.h"
#include "Slack/SlackClassifier.h"
#include "Slack/SlackOAuthAuthenticator.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tarnwhistle {

class Clock;
class DesktopActions;
class PollMetadataStore;
class TokenStore;

// Slack as a source of the inbox: signing in through the browser and the loopback receiver, the
// channels the sign-in can see, the poll of the monitored channels and what the diagnostics say
// about it. Owned by the app model; it works with the parts of the model it is given.
//
// Every property announces a change only when its value changes.
class SlackSource : public ChatSource {
    Q_OBJECT
    Q_PROPERTY(std::optional<SlackAccount> account READ account NOTIFY accountChanged)
    Q_PROPERTY(QList<SlackChannel> availableChannels READ availableChannels NOTIFY availableChannelsChanged)
    Q_PROPERTY(std::optional<SlackOAuthAuthorization> oauthAuthorization READ oauthAuthorization NOTIFY
            oauthAuthorizationChanged)
    Q_PROPERTY(std::optional<QString> mirrorWait READ mirrorWait NOTIFY mirrorWaitChanged)
    Q_PROPERTY(double messageWait READ messageWait NOTIFY messageWaitChanged)

public:
    // What the source is built on; every reference must outlive it.
    struct Services {
        // The parts of the model it works with.
        SourceParts parts;
        const Clock& clock;
        DesktopActions& desktop;
        TokenStore& tokenStore;
        PollMetadataStore& pollMetadata;
        // Receives the browser's redirect on the loopback.
        OAuthCallbackReceiving& callbackReceiver;
        std::unique_ptr<SlackAPIClient> client;
        std::unique_ptr<SlackOAuthAuthenticator> oauth;
    };

    explicit SlackSource(Services services, QObject* parent = nullptr);
    ~SlackSource() override;

    SlackSource(const SlackSource&) = delete;
    SlackSource& operator=(const SlackSource&) = delete;

    const std::optional<SlackAccount>& account() const { return m_slackAccount; }
    const QList<SlackChannel>& availableChannels() const { return m_availableSlackChannels; }
    const std::optional<SlackOAuthAuthorization>& oauthAuthorization() const
    {
        return m_slackOAuthAuthorization;
    }

    // What the mirror says while Slack is signed out.
    static inline const QString mirrorSignedOutText
        = QStringLiteral("Google Chat mirroring is paused until you sign in to Slack.");
    // Why the Google Chat mirror waited for Slack the last time it asked, though Slack is signed in
    // (see mirrorDestination); nothing once it got a workspace.
    const std::optional<QString>& mirrorWait() const { return m_mirrorWait; }

    // Derived state, computed on each read.
    QList<SlackChannelSelection> monitoredChannels() const;
    // The longest a message in a monitored channel waits before it shows, in seconds, for the
    // channels monitored now (see SlackMessageWait).
    double messageWait() const;

    // Where the Google Chat mirror writes now: the workspace signed in to, looked up when no poll has
    // known it yet, with the token renewed first when it has expired or is about to (the renewal the
    // Slack calls share). Nothing, with the reason, while Slack is signed out or does not answer.
    QCoro::Task<SlackMirrorDestination> mirrorDestination(std::stop_token stop);
    // The token the mirror sends with once Slack, through the relay or its own Web API, has refused
    // `rejectedAccessToken` as expired: renewed by the same renewal as the Slack calls (one for every
    // caller at a time, since Slack takes a refresh token once), or the one a renewal left meanwhile.
    QCoro::Task<AuthToken> mirrorTokenAfterRejection(QString rejectedAccessToken, std::stop_token stop);

    // Opens Slack's sign-in page in the browser and waits for its redirect on the loopback.
    void startLogin();
    void cancelLogin() override;
    // Fetches the channels the Slack sign-in can see and merges them into the selections.
    QCoro::Task<> loadChannels();
    QCoro::Task<> loadChannels(std::stop_token stop);
    QCoro::Task<> loadAccount(std::stop_token stop) override;

    // Back to what a first launch shows; the reset has cancelled the work already.
    void clearState();

signals:
    void accountChanged();
    void availableChannelsChanged();
    void oauthAuthorizationChanged();
    void mirrorWaitChanged();
    void messageWaitChanged();

protected:
    bool hasPlacesToPoll() const override;
    void forgetSignedInState() override;

private:
    // Looks the signed-in account up and keeps it; `fail` is told why when that fails.
    QCoro::Task<> lookUpAccount(std::function<void(std::optional<QString>)> fail, std::stop_token stop);
    void setAccount(std::optional<SlackAccount> value)
    {
        // Signed in after all: what kept the sign-in or the mirror from knowing the account no
        // longer matters.
        if (value) {
            setSignInError(std::nullopt);
            setMirrorWait(std::nullopt);
        }
        assignProperty(*this, m_slackAccount, std::move(value), &SlackSource::accountChanged);
    }
    // A step of the sign-in failed: the pane and the error line say why.
    void showSignInError(const QString& error)
    {
        setSignInError(error);
        m_inbox.setLastError(error);
    }
    void setMirrorWait(std::optional<QString> value)
    {
        assignProperty(*this, m_mirrorWait, std::move(value), &SlackSource::mirrorWaitChanged);
    }
    void setAvailableChannels(QList<SlackChannel> value)
    {
        assignProperty(
            *this, m_availableSlackChannels, std::move(value), &SlackSource::availableChannelsChanged);
    }
    void setOAuthAuthorization(std::optional<SlackOAuthAuthorization> value)
    {
        assignProperty(
            *this, m_slackOAuthAuthorization, std::move(value), &SlackSource::oauthAuthorizationChanged);
    }

    // The poll's own steps: the account, the scan, the channels Slack no longer knows and the
    // classification.
    QCoro::Task<std::optional<ChatScanOutcome>> scan(ChatScanRequest request);
    // What the client reads, and hands over while it reads on, for the account in the window from
    // `since`.
    SlackScanOptions scanOptions(const SlackAccount& account, Timestamp since, const PollCursor& cursor,
        const ChatScanRequest& request);
    // The items the scan makes, those it resolves and how far it read each channel.
    ChatScanOutcome judgeScan(const SlackPollInput& input, const SlackAccount& account,
        const PollCursor& cursor, Timestamp since, const ChatScanRequest& request) const;
    // What the poll's diagnostics and error line say of the scan.
    static void reportScan(
        const SlackPollInput& input, const SlackAccount& account, ChatScanOutcome& outcome);
    void forgetMessageWait();
    // Forgets channels Slack no longer knows, from the selections and the offered channels.
    void removeMissingChannels(const QSet<QString>& channelIDs);
    static QSet<QString> activeThreadIDs(const QList<NotificationItem>& items);

    // The sign-in's steps.
    void failLogin(const QString& error, const QString& status);
    void handleCallback(OAuthCallbackReceiving::Result result, int noted, quint64 attempt);
    void completeLogin(const QString& codeOrRedirectURL);
    QCoro::Task<> runLoginCompletion(QString text, SlackOAuthAuthorization authorization, int noted,
        quint64 attempt, std::stop_token stop);
    static std::optional<QString> callbackState(const QString& text);
    static bool constantTimeEquals(const QString& left, const QString& right);
    void mergeChannels(const QList<SlackChannel>& channels);
    bool isCurrentAttempt(int noted, quint64 attempt, const std::stop_token& stop) const
    {
        return attempt == m_slackLoginAttempt && m_tasks.isCurrent(noted, stop);
    }

    DesktopActions& m_desktop;
    std::unique_ptr<SlackAPIClient> m_slackClient;
    std::unique_ptr<SlackOAuthAuthenticator> m_slackOAuth;
    OAuthCallbackReceiving& m_slackCallbackServer;
    const SlackClassifier m_slackClassifier{};

    std::shared_ptr<ModelTask> m_slackLoginTask;
    // Every start and cancel begins a new attempt; work of an older one changes nothing.
    quint64 m_slackLoginAttempt = 0;

    std::optional<SlackAccount> m_slackAccount;
    QList<SlackChannel> m_availableSlackChannels;
    std::optional<SlackOAuthAuthorization> m_slackOAuthAuthorization;
    std::optional<QString> m_mirrorWait;
    SlackMessageWait m_messageWait;
};

} // namespace tarnwhistle
