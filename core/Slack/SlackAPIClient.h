#pragma once

#include "Auth/TokenProvider.h"
#include "Auth/TokenStore.h"
#include "Cache/ServiceStores.h"
#include "Foundation/Clock.h"
#include "Foundation/HTTPDataLoading.h"
#include "Models/ChatReadMarks.h"
#include "Models/SlackSettings.h"
#include "Slack/SlackModels.h"
#include "Slack/SlackOAuthAuthenticator.h"
#include "Slack/SlackResponses.h"
#include "Transport/CallPacing.h"
#include "Transport/ServiceTransport.h"

#include <QCoroTask>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;

namespace tarnwhistle {

class NetworkDataLoader;

// What one Slack poll reads.
struct SlackScanOptions {
    // Its team forms the thread identifiers; its user is the viewer whose mentions are collected.
    SlackAccount account;
    // Only the monitored ones are scanned, in list order.
    QList<SlackChannelSelection> selections;
    // The start of the look-back window of every channel's history.
    Timestamp since;
    SlackAuthSettings settings;
    // The size of a channel's first history page: what a quiet poll reads.
    int limit = 100;
    bool collectDirectMentions = false;
    // The threads the caller still holds open, read even when their root left the window.
    QSet<QString> activeThreadIDs;
    // How far each channel was last read in full (see ChatReadMarks): its history is read back to
    // there, or to `since` when it has no mark.
    QMap<QString, Timestamp> readThrough;
    // What each channel's read goes on with (see ChatPlaceProgress).
    QMap<QString, ChatPlaceProgress> progress;
    // Given what the scan has read so far while it reads on (see SlackAPIClient::scanThreads).
    std::function<QCoro::Task<>(SlackPollInput)> readSoFar;
    // While the threads are read, the channels' newest messages are read again this long after the
    // last such read ended (the first being the read of the histories), in seconds of the clock
    // (never when 0; see SlackAPIClient::scanThreads).
    double newestReadEvery = 0;
};

// The one object through which the application reads Slack with the signed-in user's token:
// who is signed in, which channels exist, and the channel scan that becomes the Slack inbox.
//
// Every Web API call is a form POST sent through the service transport with Slack's rules
// (SlackTransportPolicy), each send once Slack's limit for its method lets it go (counted for the
// workspace that "auth.test" names, whichever of its tokens the sends carried): it waits out a
// rate-limit block an earlier answer left in the store, is logged, leaves its answer in the
// response cache and a rate-limit record for its method, and is retried on 429 and on transient
// transport failures. A stored token that has expired, or that Slack rejects with "token_expired",
// is renewed once, one renewal shared by all concurrent callers.
//
// The client keeps no state of its own beyond the renewal in flight and its recent calls;
// `tokenStore`, the stores, the loader and the clock must outlive it. Operations that take a stop
// token end with CancellationError when it is requested during a wait or a transfer, and so does a
// scan stopped between two of its steps: a stopped scan never returns a partial result.
class SlackAPIClient {
public:
    // Slack's Web API lives under "/api/" on this origin.
    static inline const QUrl defaultBaseURL = QUrl(QStringLiteral("https://slack.com"));

    // The same rules as every client of the system: six attempts, back-off doubling from
    // 0.35 s up to 30 s.
    static constexpr int maximumRequestAttempts = 6;
    static constexpr double baseRetryDelay = 0.35;
    static constexpr double maximumRetryDelay = 30;
    // No single wait is longer than a day, whatever a server asks for.
    static constexpr double maximumSleep = 86400;
    // Slack's limits per method and workspace, in calls a minute, which the client's sends keep to.
    static const QHash<QString, int>& perMinuteLimits();
    // How long a looked-up user and a message link are reused from the response cache.
    static constexpr double userCacheMaxAge = 86400;
    static constexpr double permalinkCacheMaxAge = 2592000;
    // A channel's history is read page after page, newest first, until it reaches back to where the
    // channel was last read in full, and a thread's replies to their end. The pages after a
    // history's first are as large as Slack advises. A channel's history reads stop after the
    // ceiling in one poll: what lies between the oldest message read and the channel's mark is the
    // backlog, which the next polls go on with where the last stopped (the ceiling shared by the
    // newest part and the backlog) and whose messages count as new until it is read. A thread's
    // replies that stop at the ceiling leave the thread unjudged and its channel not read in full.
    static constexpr int laterPageLimit = 200;
    static constexpr int maximumMessagesPerRead = 2000;
    // Edits, deletions, joins, renames, archival and bot posts are not conversation.
    static inline const QSet<QString> ignoredMessageSubtypes{QStringLiteral("message_changed"),
        QStringLiteral("message_deleted"), QStringLiteral("channel_join"), QStringLiteral("channel_leave"),
        QStringLiteral("channel_name"), QStringLiteral("channel_archive"),
        QStringLiteral("channel_unarchive"), QStringLiteral("bot_message")};

    // Over any transport; it also serves the client's own token renewal. `slackClock` is Slack's
    // time, which a token's expiry counts by; `clock`'s when none is given.
    SlackAPIClient(TokenStore& tokenStore, ServiceStores stores, HTTPDataLoading& dataLoader,
        Clock& clock = SystemClock::shared(), QUrl baseURL = defaultBaseURL, Clock* slackClock = nullptr);
    // Over Qt's network stack through the given manager, which must outlive the client.
    SlackAPIClient(TokenStore& tokenStore, ServiceStores stores, QNetworkAccessManager& session,
        Clock& clock = SystemClock::shared(), QUrl baseURL = defaultBaseURL);
    ~SlackAPIClient();

    SlackAPIClient(const SlackAPIClient&) = delete;
    SlackAPIClient& operator=(const SlackAPIClient&) = delete;

    // Slack's time, as its answers told it.
    Clock& slackClock() const { return m_slackClock; }

    // The signed-in identity ("auth.test").
    QCoro::Task<SlackAccount> currentUser(SlackAuthSettings settings, std::stop_token stop = {});
    // The stored token, renewed first when it has expired or expires within `validFor` seconds,
    // through the same renewal as the client's calls (one renewal for every caller at a time).
    QCoro::Task<AuthToken> freshToken(SlackAuthSettings settings, double validFor, std::stop_token stop = {});
    // The token to send with once Slack has refused `rejectedAccessToken` as expired, to a caller
    // that sends without the client (the mirror's relay): the stored one when a renewal has replaced
    // the refused one meanwhile, else the stored one renewed, through the same renewal as the
    // client's calls. Stored before it is handed out.
    QCoro::Task<AuthToken> tokenAfterRejection(
        QString rejectedAccessToken, SlackAuthSettings settings, std::stop_token stop = {});
    // Every public and private channel the user can see, one entry per channel ID (its first
    // listing), sorted by name ignoring case by the user's locale.
    QCoro::Task<QList<SlackChannel>> accessibleChannels(
        SlackAuthSettings settings, std::stop_token stop = {});
    // One Slack poll: the history since `since` of every monitored channel, the threads found there
    // and the still-open `activeThreadIDs`, and the viewer's mentions when asked. Failures cost
    // only their channel or thread and become issues or missing channels; a stop is no failure and
    // ends the whole scan with CancellationError. The histories of all channels are read first,
    // then the threads that moved, across the channels, the latest active first: after every
    // `threadsPerHandOver` of them the threads read so far, with the mentions they hold, go to
    // `readSoFar`, so that after time off the newest stand in the inbox long before the last of a
    // backlog's threads is read. While the threads are read, `newestReadEvery` seconds after the
    // histories were read and after each such read ended, the channels' messages newer than any
    // read so far are read too, with their threads and the replies sent to the channel that mention
    // the viewer, and go to `readSoFar` at once: what comes while a long catch-up runs is not kept
    // waiting for it, and however long such a read takes, the scan's own reads go on between two of
    // them. The rest of each channel (the replies sent to it, the threads still open) follows. A
    // message's link is looked up only for a message that becomes an item (a thread's first
    // message, a mention), beside the reads that follow, and is in place before the item is handed
    // over. Each read of a channel's newest messages that succeeded is reported with when Slack
    // answered it and when what it found was handed over, by `readSoFar` or at the scan's end.
    static constexpr int threadsPerHandOver = 25;
    QCoro::Task<SlackPollInput> scanThreads(SlackScanOptions options, std::stop_token stop = {});
    // The permanent link of one message, reused from the cache for 30 days.
    QCoro::Task<std::optional<QUrl>> permalink(
        QString channelID, QString ts, SlackAuthSettings settings, std::stop_token stop = {});
    // The account signed in has ended (a sign-out, a reset): the calls of any account but the one
    // now current, those waiting for Slack's limit and those that come to a send later, end with
    // CancellationError rather than go out. What they sent still counts against Slack's limits for
    // their workspace until its minute has passed: a sign-in again to the same workspace waits for
    // it, while another workspace's calls do not wait behind those of the last.
    void endPastAccounts() { m_transport.endPastAccounts(); }

    // The members of one call, by name.
    using FormValues = QMap<QString, QString>;

    // "slack:" method ":" then name=value for every member (empty ones too) sorted by name and
    // joined by "&", values as they are.
    static QString cacheKey(const QString& method, const FormValues& values);
    // The members with non-empty values, form-encoded; nothing when none is left.
    static std::optional<QByteArray> formBody(const FormValues& values);
    // The user IDs a message mentions, in text order with repeats.
    static QStringList mentionedUserIDs(const QString& text);
    // `threadTitle` is the text of the thread's first message, when the scan has read it.
    static SlackScanIssue scanIssue(const SlackChannelSelection& selection, std::optional<QString> threadTS,
        const std::exception& error, std::optional<QString> threadTitle = std::nullopt);
    // The root ts of the open threads of the selection's channel that this scan has not read yet.
    static QStringList activeRootTS(const SlackAccount& account, const SlackChannelSelection& selection,
        const QSet<QString>& activeThreadIDs, const QSet<QString>& checkedThreadIDs);
    // One mention per message (its latest copy; the first of equals), newest first.
    static QList<SlackMentionSignal> uniqueMentions(const QList<SlackMentionSignal>& mentions);

private:
    struct ScanState;

    template <class Record>
    QCoro::Task<Record> form(
        QString method, SlackAuthSettings settings, FormValues values, std::stop_token stop);
    template <class Record>
    std::optional<Record> cachedFormResponse(const QString& method, const FormValues& values, double maxAge);

    // The steps of one channel's scan, in the order they run; the Google Chat client's space scan
    // takes the same steps. A step that fails records a missing channel or an issue and leaves the
    // rest of the scan to go on.
    QCoro::Task<std::optional<QList<SlackMessageDTO>>> readHistory(
        SlackChannelSelection selection, ScanState* state);
    // The threads of the histories' roots that moved, the latest active first, handed over as they
    // accumulate.
    QCoro::Task<> addRootThreads(ScanState* state);
    QCoro::Task<> handOverReadSoFar(ScanState* state);
    // What follows the root threads in each channel read.
    QCoro::Task<> finishChannel(
        SlackChannelSelection selection, QList<SlackMessageDTO> history, ScanState* state);
    QCoro::Task<> addReplyMentions(
        SlackChannelSelection selection, QList<SlackMessageDTO> history, ScanState* state);
    // The threads the caller holds open that this scan has not read yet.
    QCoro::Task<> addOpenThreads(SlackChannelSelection selection, ScanState* state);
    QCoro::Task<> addOpenThread(SlackChannelSelection selection, QString rootTS, ScanState* state);
    // Nothing for a root without a signal, nor for a thread that cannot be judged: one whose
    // replies cannot be read in full, or one whose judgement rests on a user who could not be
    // looked up. Such a thread leaves its channel unread.
    QCoro::Task<std::optional<SlackThreadSignal>> threadSignal(SlackMessageDTO rootDTO,
        SlackChannelSelection selection, std::optional<QList<SlackMessageDTO>> repliesDTOs, ScanState* state);
    QCoro::Task<> addThread(SlackThreadSignal thread, SlackChannelSelection selection, ScanState* state);
    QCoro::Task<std::optional<SlackMentionSignal>> mentionSignal(SlackMessageSignal message,
        SlackChannelSelection selection, QMap<QString, SlackUser> knownUsers, ScanState* state);
    QCoro::Task<QList<SlackMentionSignal>> mentionSignals(
        SlackThreadSignal thread, SlackChannelSelection selection, ScanState* state);

    // The requests of a scan, each absorbing its own failure: a thread's replies become a missing
    // channel or an issue (`threadLabel` names the thread in the log line, `threadTitle` is its
    // first message's text when known), a user an issue, a link only a log line.
    QCoro::Task<std::optional<QList<SlackMessageDTO>>> repliesForScan(SlackChannelSelection selection,
        QString rootTS, QString threadLabel, std::optional<QString> threadTitle, ScanState* state);
    QCoro::Task<std::optional<QUrl>> permalinkForScan(
        QString channelID, QString ts, SlackAuthSettings settings, std::stop_token stop);
    // Starts the look-up of the link of the thread `threadIndex` of the scan's threads, or of the
    // mention `mentionIndex` of its mentions; one look-up a message.
    void lookUpLink(const SlackMessageSignal& message, std::optional<qsizetype> threadIndex,
        std::optional<qsizetype> mentionIndex, ScanState* state);
    // Waits for the look-ups under way and puts their links in place.
    QCoro::Task<> settleLinks(ScanState* state);
    // Waits for the look-ups under way of a scan that ends by `failure`, and ends it so.
    QCoro::Task<> endWithLinksSettled(std::exception_ptr failure, ScanState* state);
    // The users of one look-up: those Slack described, and those it could not be asked about. A
    // user Slack says it does not know ("user_not_found") is answered, and described by nothing.
    struct UsersRead {
        QMap<QString, SlackUser> users;
        QSet<QString> unknownIDs;
    };
    QCoro::Task<UsersRead> usersForScan(QSet<QString> ids, SlackChannelSelection selection, ScanState* state);
    std::optional<SlackUser> cachedUser(const QString& id);
    // The messages of a paged read, whether it reached as far as it was to, and whether Slack had
    // nothing more to give.
    struct MessagesRead {
        QList<SlackMessageDTO> messages;
        bool complete = false;
        bool exhausted = false;
    };
    // The endpoints the scan reads through: "conversations.replies" of one thread, to its end;
    // "conversations.history" from the given members on, back to `readThrough` (or as far as the
    // members reach); and "users.info" (no user when Slack names none).
    QCoro::Task<MessagesRead> replies(
        QString channelID, QString ts, SlackAuthSettings settings, std::stop_token stop);
    QCoro::Task<MessagesRead> history(FormValues values, std::optional<Timestamp> readThrough, int ceiling,
        SlackAuthSettings settings, std::stop_token stop);
    // Reads `method` page after page, from `values` on, until Slack has no more, a page holds a
    // message no later than `readThrough`, or `ceiling` messages are read.
    QCoro::Task<MessagesRead> pagedMessages(QString method, FormValues values,
        std::optional<Timestamp> readThrough, int ceiling, SlackAuthSettings settings, std::stop_token stop);
    // The older parts of a channel's history a scan reads after its newest part, each noting in
    // `after` where the next read goes on: the backlog, with `ceiling` messages left; and one page
    // (the first page's size) of the look over the window for threads that moved, every poll
    // whatever backlog is owed, passing over the backlog, from the newest part again once it reached
    // the window's edge. `oldestRead` is the oldest message time the newest part held, `exhausted`
    // whether Slack had nothing older. A reply in a thread whose root lies in the window is thus
    // found once the look reaches the root, however busy the channel: within one round, as many
    // polls as the window holds such pages of messages read before below the newest part (the
    // backlog not yet read passed over), plus one.
    QCoro::Task<QList<SlackMessageDTO>> readBacklog(
        SlackChannelSelection selection, int ceiling, ChatPlaceProgress* after, ScanState* state);
    QCoro::Task<QList<SlackMessageDTO>> lookOverWindow(SlackChannelSelection selection,
        std::optional<Timestamp> oldestRead, bool exhausted, ChatPlaceProgress* after, ScanState* state);
    // Whether the channels' newest messages are due to be read again, and that read: of each
    // channel whose history was read, one page of the messages newer than any it read, reaching
    // back to the oldest root whose thread the scan read there; the threads the scan read that were
    // answered since and the new roots' threads that moved, newest first, and the replies among the
    // new messages that mention the viewer, then handed over. A channel whose read fails here goes
    // on as before: its mark, which this read does not move, has the next poll read the same
    // messages.
    bool newestReadDue(const ScanState* state) const;
    QCoro::Task<> readNewestAgain(ScanState* state);
    // The members of a channel's read of its newest messages, and the ts of the newest message the
    // scan read there, if any.
    struct NewestPage {
        FormValues values;
        std::optional<QString> after;
    };
    NewestPage newestPage(const QString& channelID, const ScanState* state) const;
    // Whether a root of the history needs its thread read: not when its thread holds nothing later
    // than its own record; from the root alone when it has no replies.
    enum class RootRead { unmoved, alone, replies };
    RootRead rootRead(const QString& channelID, const SlackMessageDTO& root, const ScanState* state) const;
    // A root whose thread the scan reads, with the latest message time its thread holds.
    struct PendingRoot {
        SlackChannelSelection selection;
        SlackMessageDTO root;
        RootRead read = RootRead::alone;
        Timestamp activity;
    };
    // The roots of a channel's history whose threads need reading; counts the channel's roots.
    QList<PendingRoot> pendingRoots(const SlackChannelSelection& selection,
        const QList<SlackMessageDTO>& history, ScanState* state) const;
    QCoro::Task<> addRootThread(PendingRoot pending, ScanState* state);
    // The roots among `messages` whose threads the scan read and that have a reply later than it
    // read; and the reading of such roots and of new ones, newest first, handed over at the end.
    QList<PendingRoot> repliedSinceRead(const SlackChannelSelection& selection,
        const QList<SlackMessageDTO>& messages, const ScanState* state) const;
    QCoro::Task<> readMovedAgain(QList<PendingRoot> moved, ScanState* state);
    // Notes how far the thread of `root` was read in `messages`.
    void noteThreadRead(const QString& channelID, const SlackMessageDTO& root,
        const QList<SlackMessageDTO>& messages, ScanState* state) const;
    QCoro::Task<std::optional<SlackUser>> userInfo(
        QString id, SlackAuthSettings settings, std::stop_token stop);
    std::optional<SlackMessageSignal> messageSignal(const SlackMessageDTO& message,
        const SlackAccount& account, const SlackChannelSelection& selection) const;
    void forgetSupersededHistory(const QString& channelID, const QString& currentKey);

    QUrl methodURL(const QString& method) const;
    // How a log line names a Web API call: its HTTP method and path. Never its form members, which
    // carry message timestamps and cursors, nor its headers, one of which holds the token.
    static QString callName(const QString& method);

    std::unique_ptr<NetworkDataLoader> m_ownLoader;
    // The response cache, for what the client reads and keeps there itself.
    APIResponseCache& m_cacheStore;
    HTTPDataLoading& m_dataLoader;
    QUrl m_baseURL;
    Clock& m_clock;
    Clock& m_slackClock;
    CallPacing m_pacing;
    TokenProvider m_tokens;
    ServiceTransport m_transport;
    SlackOAuthAuthenticator m_authenticator;
};

} // namespace tarnwhistle
