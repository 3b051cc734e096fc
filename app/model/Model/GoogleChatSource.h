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
#include <utility>

namespace tarnwhistle {

class Clock;
class PollMetadataStore;
class TokenStore;

// Google Chat as a source of the inbox: signing in through the browser and the custom-scheme
// callback, the spaces the account has joined, the poll of the monitored spaces and the mirror
// pass into Slack that follows it, and what the diagnostics say about them. Owned by the app model;
// it works with the parts of the model it is given.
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
        // Whether a Slack sign-in is stored, or may be, as far as this computer knows: Slack itself
        // is not asked.
        std::function<bool()> slackSignedIn;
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

    // Ends the mirror pass under way, if any: Slack was signed out or signed in anew. What it did
    // not write stays owed, and the next poll's pass writes it.
    void endMirrorPass();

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

    // What a poll reported of its own (the scan's diagnostics and its issue summary, nothing when it
    // met none), and the mirror's text that the source's diagnostics and error line show with it.
    struct PollReport {
        QString details;
        std::optional<QString> issues;
        std::optional<QString> mirrorText;
    };

    // The poll's own steps: the account, the scan, what the scan read for the mirror, the completion
    // of the account's user ID and the classification. Nothing of Slack is awaited: the mirror pass
    // follows once the poll has stored and announced its items.
    QCoro::Task<std::optional<ChatScanOutcome>> scan(ChatScanRequest request);
    // What the client is to read of the `monitored` spaces, back to `since`: the threads with open
    // items, and those owed to the mirror while a pass can take them (`mirrors`).
    GoogleChatScanOptions scanOptions(const GoogleChatAccount& account,
        const QList<GoogleChatSpaceSelection>& monitored, Timestamp since, const PollCursor& cursor,
        bool mirrors, const ChatScanRequest& request) const;
    // What a scan tells of the account's people: the names of direct messages, and the user ID,
    // which the account it returns carries.
    GoogleChatAccount learnFromScan(const GoogleChatPollInput& input, GoogleChatAccount account);
    // What a scan of the `monitored` spaces back to `since` found, as the poll stores and reports
    // it. `report` is what the poll says of its own.
    ChatScanOutcome scanOutcome(const GoogleChatPollInput& input, const GoogleChatAccount& account,
        const PollCursor& cursor, const QList<GoogleChatSpaceSelection>& monitored, Timestamp since,
        const ChatScanRequest& request, const PollReport& report) const;
    // Once the poll has reported: its `report` is shown, and the mirror pass over what it owed
    // begins, when it `mirrors`.
    std::function<void()> afterPoll(PollReport report, bool mirrors, GoogleChatSlackBridge::Owing owing);
    static QSet<QString> activeThreadIDs(const QList<NotificationItem>& items);
    // The diagnostics and the error line of `report`, each followed by its mirror text.
    static std::pair<QString, std::optional<QString>> shownReport(const PollReport& report);

    // The mirror's part of a poll, after the poll: one pass over what the poll owed the mirror into
    // the Slack workspace, which is looked up (and its token renewed) first. It settles only what the
    // poll read: a poll while it waits for Slack, or writes, owes what it read anew. At most one runs
    // at a time: a poll that ends while one is under way begins none, and what it read stays owed.
    void startMirrorPass(GoogleChatSlackBridge::Owing owing);
    QCoro::Task<> runMirrorPass(
        GoogleChatSlackBridge::Owing owing, quint64 pass, WorkGeneration noted, std::stop_token ended);
    // The text of the spaces the pass paused, or of the mirror waiting for Slack; nothing when it
    // wrote everything.
    QCoro::Task<std::optional<QString>> mirror(GoogleChatSlackBridge::Owing owing, std::stop_token stop);
    // The last pass's text joins what the last poll reported, while that still stands.
    void showMirrorText(std::optional<QString> text);
    // Ends the pass under way and forgets what the mirror and the last poll said: the account they
    // were said for is gone.
    void forgetMirror();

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
    std::function<bool()> m_slackSignedIn;
    // Stopped by a sign-out of either service or a reset, which ends the mirror pass under way.
    std::stop_source m_mirrorPasses;
    // The pass under way, by its number; 0 while none is.
    quint64 m_runningPass = 0;
    quint64 m_lastPass = 0;
    // What the last pass said (see `mirror`): the next poll reports it too, until a pass says
    // otherwise.
    std::optional<QString> m_mirrorText;
    // What the last poll reported, while the diagnostics and the error line show it: from the end of
    // the poll until the next begins.
    std::optional<PollReport> m_report;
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
