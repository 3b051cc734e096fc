#pragma once

#include "Model/ChatPoll.h"
#include "Model/PollScheduler.h"
#include "Model/PropertyAssign.h"
#include "Model/SourceParts.h"
#include "Model/TokenReading.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

namespace tarnwhistle {

class Clock;
class InboxState;
class ModelTasks;
class PollMetadataStore;
class SettingsModel;
class TokenStore;

// What the Slack and Google Chat sources have in common: the login slot, the poll of the
// monitored channels or spaces with its busy flag, status line and diagnostics, and the sign-in's
// busy flag and error. Each service adds its account, its places and its own sign-in.
//
// Every property announces a change only when its value changes.
class ChatSource : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged)
    Q_PROPERTY(bool isLoggingIn READ isLoggingIn NOTIFY isLoggingInChanged)
    Q_PROPERTY(QString lastBackfillStatus READ lastBackfillStatus NOTIFY lastBackfillStatusChanged)
    Q_PROPERTY(QString lastDiagnosticDetails READ lastDiagnosticDetails NOTIFY lastDiagnosticDetailsChanged)
    Q_PROPERTY(std::optional<QString> signInError READ signInError NOTIFY signInErrorChanged)

public:
    ~ChatSource() override;

    ChatSource(const ChatSource&) = delete;
    ChatSource& operator=(const ChatSource&) = delete;

    bool isRefreshing() const { return m_isRefreshing; }
    bool isLoggingIn() const { return m_isLoggingIn; }
    const QString& lastBackfillStatus() const { return m_lastBackfillStatus; }
    const QString& lastDiagnosticDetails() const { return m_lastDiagnosticDetails; }
    // Why the last sign-in started from the source's pane failed, for that pane to say; it goes
    // with the next sign-in, a cancel, a sign-out, a reset or the account becoming known. The
    // error line says it too.
    const std::optional<QString>& signInError() const { return m_signInError; }

    // What the source's slot holds: a usable token, none, no answer from the keyring, or nothing
    // known yet while its first read runs.
    TokenReading readToken() const;
    // A token is stored, or may be: its first read has not ended.
    bool hasToken() const;
    // Whether a poll can find anything: a monitored channel or space and a readable token. The
    // cheap check comes first, so that a source with nothing to poll never reads the keyring.
    SourceReadiness pollReadiness() const;
    // With no channel or space left to poll, what the last poll met no longer stands.
    void forgetPollErrorWhenIdle();

    // One poll of the monitored channels or spaces; `reason` heads the source's status line, and
    // `sinceOverride` can only move the start of the scanned window later. Does nothing while
    // the source's poll runs, without a sign-in or with nothing monitored.
    QCoro::Task<> refresh(QString reason, std::optional<Timestamp> sinceOverride = std::nullopt);
    // The same as a loop runs it: stopped by `stop`, and counted by the loop's own task.
    QCoro::Task<> refresh(QString reason, std::stop_token stop);

    // Ends a sign-in under way.
    virtual void cancelLogin() = 0;
    // Cancels a sign-in, erases the login slot, ends a poll under way as a reset would, and forgets
    // the account, what its polls read and what the source's last poll met; the status line says
    // so. A slot that cannot be erased is the error line's, and nothing else changes.
    void logout();
    // Looks the account up when a token is stored and none is known yet.
    virtual QCoro::Task<> loadAccount(std::stop_token stop) = 0;
    // The same, among the model's tasks.
    QCoro::Task<> loadAccountIfNeeded();

signals:
    void isRefreshingChanged();
    void isLoggingInChanged();
    void lastBackfillStatusChanged();
    void lastDiagnosticDetailsChanged();
    void signInErrorChanged();
    // A new sign-in is stored: the loop waiting for the source can poll it.
    void tokenSaved();
    // The sign-in is erased and what it could see forgotten.
    void signedOut();

protected:
    // What a service's source gives the shared shape: its words for the status lines before the
    // first poll, and what makes its poll its own (see `ChatPollSource`).
    struct Shape {
        QString noPollYet;
        QString noDiagnosticsYet;
        QString signedOut;
        NotificationSource source = NotificationSource::slack;
        const char* name = "";
        QString placesWord;
        PollErrorArea errorArea = PollErrorArea::slackPoll;
        std::function<bool()> canSignIn;
        std::function<QCoro::Task<std::optional<ChatScanOutcome>>(ChatScanRequest)> scan;
        std::function<Timestamp()> serviceNow;
    };

    ChatSource(const SourceParts& parts, const Clock& clock, TokenStore& tokenStore,
        PollMetadataStore& pollMetadata, Shape shape, QObject* parent);

    // At least one channel or space is monitored.
    virtual bool hasPlacesToPoll() const = 0;
    // What a sign-out forgets once the slot is erased: the account and what it could see.
    virtual void forgetSignedInState() = 0;

    // Back to what a source knows before its first poll, as far as the shared shape goes.
    void clearSharedState();

    void setIsRefreshing(bool value)
    {
        assignProperty(*this, m_isRefreshing, std::move(value), &ChatSource::isRefreshingChanged);
    }
    void setIsLoggingIn(bool value)
    {
        assignProperty(*this, m_isLoggingIn, std::move(value), &ChatSource::isLoggingInChanged);
    }
    void setLastBackfillStatus(QString value)
    {
        assignProperty(*this, m_lastBackfillStatus, std::move(value), &ChatSource::lastBackfillStatusChanged);
    }
    void setLastDiagnosticDetails(QString value)
    {
        assignProperty(
            *this, m_lastDiagnosticDetails, std::move(value), &ChatSource::lastDiagnosticDetailsChanged);
    }
    void setSignInError(std::optional<QString> value)
    {
        assignProperty(*this, m_signInError, std::move(value), &ChatSource::signInErrorChanged);
    }

    ModelTasks& m_tasks;
    SettingsModel& m_settings;
    InboxState& m_inbox;
    const Clock& m_clock;
    TokenStore& m_tokenStore;
    PollMetadataStore& m_pollMetadata;
    ChatPoll m_poll;

private:
    static ChatPollSource pollSource(const Shape& shape, ChatSource& source);

    const QString m_noPollYet;
    const QString m_noDiagnosticsYet;
    const QString m_signedOut;
    const PollErrorArea m_errorArea;
    bool m_isRefreshing = false;
    bool m_isLoggingIn = false;
    QString m_lastBackfillStatus;
    QString m_lastDiagnosticDetails;
    std::optional<QString> m_signInError;
};

} // namespace tarnwhistle
