#pragma once

#include "Cache/MirrorMappingStore.h"
#include "Foundation/Clock.h"
#include "GoogleChat/GoogleChatModels.h"
#include "Mirror/GuardedSlackBridgeWriter.h"
#include "Mirror/SlackBridgeRecords.h"
#include "Models/GoogleChatSettings.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tarnwhistle {

// Copies the messages of the mirrored Google Chat spaces one way into Slack: one public channel
// per space, one Slack thread per Google Chat thread, and an edit in Google Chat becomes an
// update of its Slack message. Every write goes through the guarded writer; nothing is ever
// deleted. The bridge keeps nothing between passes but what the store holds. A post is noted
// before it goes out and settled by its record; one left unsettled is looked for in its channel
// before the message is posted again, so that a message reaches Slack once.
class GoogleChatSlackBridge {
public:
    // The store and the clock must outlive the bridge; the writer is the bridge's own.
    GoogleChatSlackBridge(MirrorMappingStore& store, std::unique_ptr<GuardedSlackBridgeWriter> writer,
        const Clock& clock = SystemClock::shared());

    GoogleChatSlackBridge(const GoogleChatSlackBridge&) = delete;
    GoogleChatSlackBridge& operator=(const GoogleChatSlackBridge&) = delete;

    // What a scan stored as owed to the mirror (see `owe`): the threads it read, and when it owed
    // them. A pass over them settles what this scan owed, and nothing a later scan owed.
    struct Owing {
        QList<GoogleChatThreadSignal> threads;
        Timestamp owedAt;
    };

    // Whether a space is mirrored now, as the settings have it while the pass runs.
    using MirroredNow = std::function<bool(const QString& googleSpaceID)>;

    // One pass over a scan's owed threads, in the workspace signed in to Slack as it begins: a space's
    // threads in the order they began, oldest first, each root before its replies. Before each
    // thread it asks `isMirrored` about the thread's space: the threads of a space unticked meanwhile
    // are passed over and stay owed, for the pass after it is ticked again. Each thread is settled
    // once it is written whole, unless a scan owed it again after the one that read it for this pass:
    // what that scan read waits for the next pass. One pass runs at a time. Beyond that it never
    // fails: the first failure in a space pauses that space for the rest of the pass, with the
    // failure's text as the reason. A stop is no failure: it ends the pass with CancellationError,
    // pauses nothing, and keeps what was mirrored before it; so does a sign-out of Slack or a sign-in
    // to another workspace, before the pass's next request (a token renewed for the same workspace
    // goes on). Whatever ended the pass, what it did not write stays owed for the next one.
    QCoro::Task<GoogleChatSlackBridgeStatus> mirror(
        Owing owing, MirroredNow isMirrored, QString workspaceID, std::stop_token stop = {});

    // Stores as owed what a scan's `threads` bring the mirror, whether or not a pass writes them now:
    // the threads of the mirrored spaces, and of the spaces it wrote into Slack before and whose
    // mirroring is unticked now (ticked again, what came meanwhile is written then, as far back as
    // the window from `windowStart` reaches: what such a space owes from before it is forgotten).
    // What other spaces were owed is forgotten. Returns what a pass over the threads is to write and
    // settle. Fails when the threads cannot be stored: the scan that read them must not count them as
    // read.
    Owing owe(QList<GoogleChatThreadSignal> threads, const QList<GoogleChatSpaceSelection>& selections,
        Timestamp windowStart);

    // The threads of the mirrored spaces that earlier passes did not write whole: the scan reads
    // them again, so that the next pass writes them. Nothing when the store cannot say.
    QSet<QString> owedThreadNames(const QList<GoogleChatSpaceSelection>& selections);

    // The spaces a pass mirrors: the selections marked mirrored, direct messages excepted.
    static QSet<QString> mirroredSpaceIDs(const QList<GoogleChatSpaceSelection>& selections);

    // How a message looks on the Slack side. Each is a pure function of the message.

    // 64 lower-case hexadecimal digits over what the Slack text is made from (and nothing else:
    // no ids, no times), so an unchanged message keeps its hash from pass to pass.
    static QString contentHash(const GoogleChatMessageSignal& message);
    // The Slack message metadata tying the Slack message back to its source.
    static QMap<QString, QString> metadata(
        const GoogleChatMessageSignal& message, const QString& contentHash);
    // The sender as shown in Slack, on one line and escaped for Slack.
    static QString senderLabel(const GoogleChatMessageSignal& message);
    // The text with mentions resolved to "@" names, escaped for Slack so that nothing typed in
    // Google Chat can act as a Slack mention, broadcast or link.
    static QString renderedBody(const GoogleChatMessageSignal& message);
    // The attribution line, the body ("(no text)" when empty) and, when known, the link.
    static QString renderedText(const GoogleChatMessageSignal& message);
    // Runs of white space become one space; leading and trailing white space goes.
    static QString singleLine(const QString& text);
    // "&", "<" and ">" as Slack's entities.
    static QString escapedForSlack(const QString& text);

private:
    // Finds the space's mapping in the workspace (stored and verified, or newly created and
    // verified), marks it writable and stores it.
    QCoro::Task<GoogleChatSlackBridgeMapping> verifiedMapping(
        QString googleSpaceID, QString displayName, QString workspaceID, std::stop_token stop);
    // Mirrors one message and returns its Slack timestamp; an unchanged message costs no request.
    QCoro::Task<QString> mirror(GoogleChatMessageSignal message, GoogleChatSlackBridgeMapping mapping,
        std::optional<QString> threadTimestamp, std::stop_token stop);
    // The Slack copy a post of the message made whose outcome stayed unknown (its answer was lost,
    // the program quit before it came, or its record could not be written), as the channel shows
    // it; nothing when no such post was made or it never reached Slack.
    QCoro::Task<std::optional<GoogleChatSlackMessageMapping>> unsettledPost(GoogleChatMessageSignal message,
        QMap<QString, QString> messageMetadata, GoogleChatSlackBridgeMapping mapping,
        std::optional<QString> threadTimestamp, std::stop_token stop);
    // The time of an owing made now: later than every owing before it, though the clock has not moved
    // on since (or was set back), so that a pass never settles what a later scan read.
    Timestamp nextOwingTime();
    // Stores the threads of `spaces` as owed at `owedAt`.
    void oweThreads(
        const QList<GoogleChatThreadSignal>& threads, const QSet<QString>& spaces, Timestamp owedAt);
    // The thread was written whole as the scan that owed it at `owedAt` read it: it is owed no more,
    // as far as that can be stored, unless a scan owed it again since.
    void settleThread(const GoogleChatThreadSignal& thread, Timestamp owedAt);
    // Records the failure in the space's stored mapping in the workspace, as far as that is possible.
    void markUnwritable(const QString& googleSpaceID, const QString& workspaceID, const QString& reason);

    MirrorMappingStore* m_store;
    std::unique_ptr<GuardedSlackBridgeWriter> m_writer;
    const Clock* m_clock;
    // When the last owing was owed.
    Timestamp m_lastOwedAt = Timestamp::distantPast();
};

} // namespace tarnwhistle
