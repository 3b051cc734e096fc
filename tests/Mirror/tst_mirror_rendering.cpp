/*
 * Checks how a Google Chat message becomes the text, the content hash and the metadata of its
 * Slack copy. The tests climb from the smallest step to the whole: collapsing white space, then
 * the sender label, then the body with its mentions, then the full text with header and link.
 * Apart from the white space rows they start from message(), change the fields under test and call
 * a static function of GoogleChatSlackBridge. The hash tests spell out the digest input by hand,
 * so a changed separator, field order or version tag shows up here. The tests share no state and
 * may run in any order.
 */
#include "Mirror/GoogleChatSlackBridge.h"

#include <QCryptographicHash>
#include <QtTest>

using namespace tarnwhistle;

namespace {

using DisplayNames = QMap<QString, QString>;

// The baseline has a display name, so a rendered header reads "Google Chat · Ada Lovelace" until a
// test clears or replaces it. Link and mentions are not set here, which is why tests that need
// them fill them in themselves.
GoogleChatMessageSignal message(const QString& text = QStringLiteral("hello"))
{
    GoogleChatMessageSignal message;
    message.id = QStringLiteral("spaces/S1/messages/M1");
    message.spaceID = QStringLiteral("spaces/S1");
    message.spaceDisplayName = QStringLiteral("Support");
    message.spaceType = QStringLiteral("SPACE");
    message.senderName = QStringLiteral("users/111");
    message.senderDisplayName = QStringLiteral("Ada Lovelace");
    message.text = text;
    message.threadName = QStringLiteral("spaces/S1/threads/T1");
    message.createdAt = Timestamp::fromReferenceSeconds(800'000'000.25);
    message.updatedAt = message.createdAt;
    return message;
}

// Hashes the UTF-8 bytes and returns lower-case hex. It uses Qt directly and nothing from the
// bridge, so the expected value does not depend on the code under test.
QString sha256(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace

// QTest::addColumn and QFETCH need a metatype for the optional. The macro specializes a template
// of Qt, so it has to stand outside the unnamed namespace and ahead of the first use in the class
// below.
Q_DECLARE_METATYPE(std::optional<QString>)

class MirrorRenderingTests : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this first and then runs singleLine() once per row. The same pairing holds for
    // the other functions whose names end in _data.
    void singleLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "Ada"
                               << "Ada";
        // Three neighbouring white space characters of different kinds shrink to one space, and
        // both ends are trimmed.
        QTest::newRow("runs and ends") << "  Ada \t\n Lovelace  "
                                       << "Ada Lovelace";
        QTest::newRow("only white space") << " \r\n\t "
                                          << "";
        QTest::newRow("empty") << ""
                               << "";
        // U+00A0, U+3000, U+2028 and U+0085 each stand between two letters and each turn into one
        // ordinary space, so the rule covers Unicode white space and not just ASCII.
        QTest::newRow("no-break and ideographic spaces")
            << QStringLiteral("a\u00A0b\u3000c\u2028d\u0085e") << "a b c d e";
        // U+200B is a format character in Unicode, so it stays in the text although it is
        // invisible.
        QTest::newRow("zero-width space is no white space")
            << QStringLiteral("a\u200Bb") << QStringLiteral("a\u200Bb");
    }
    void singleLine()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(GoogleChatSlackBridge::singleLine(text), expected);
    }

    void senderLabel_data()
    {
        QTest::addColumn<QString>("senderName");
        QTest::addColumn<std::optional<QString>>("displayName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("display name collapsed")
            << "users/1" << std::optional<QString>(QStringLiteral("  Ada\nLovelace ")) << "Ada Lovelace";
        // The three characters &, < and > are escaped, and in a single pass: the typed "&amp;"
        // comes out as "&amp;amp;", so Slack shows the five characters as they were entered.
        QTest::newRow("display name escaped once")
            << "users/1" << std::optional<QString>(QStringLiteral("R&D <ops> &amp;"))
            << "R&amp;D &lt;ops&gt; &amp;amp;";
        QTest::newRow("no display name, resource name")
            << "users/1" << std::optional<QString>() << "Google Chat user";
        // The "users/" prefix of a sender is recognised in capitals too, unlike the mention tokens
        // in the body, which must match in case.
        QTest::newRow("resource name in capitals")
            << "USERS/1" << std::optional<QString>() << "Google Chat user";
        QTest::newRow("blank display name")
            << "users/1" << std::optional<QString>(QStringLiteral(" \n ")) << "Google Chat user";
        QTest::newRow("empty sender") << "" << std::optional<QString>() << "Google Chat user";
        // A sender without the "users/" prefix is shown by its own name, first collapsed to one
        // line and then escaped.
        QTest::newRow("other sender name shown and escaped")
            << " bot <x>\tname " << std::optional<QString>() << "bot &lt;x&gt; name";
    }
    void senderLabel()
    {
        QFETCH(QString, senderName);
        QFETCH(std::optional<QString>, displayName);
        QFETCH(QString, expected);
        GoogleChatMessageSignal sent = message();
        sent.senderName = senderName;
        // An empty optional must overwrite the display name from message(), or the fallback rows
        // would show that name.
        sent.senderDisplayName = displayName;
        QCOMPARE(GoogleChatSlackBridge::senderLabel(sent), expected);
    }

    void renderedBody_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("mentioned");
        QTest::addColumn<DisplayNames>("displayNames");
        QTest::addColumn<QString>("expected");

        // The two spaces in the name check that mention labels are collapsed to one line like
        // sender labels. The map knows users/2 and nobody else.
        const DisplayNames grace{{QStringLiteral("users/2"), QStringLiteral("Grace  Hopper")}};
        QTest::newRow("known display name")
            << "hi <users/2>!" << QStringList{"users/2"} << grace << "hi @Grace Hopper!";
        // The name is listed twice and occurs twice. Each token is still replaced exactly once,
        // with no second "@" or doubled label.
        QTest::newRow("every occurrence, duplicates listed")
            << "<users/2> and <users/2>" << QStringList{"users/2", "users/2"} << grace
            << "@Grace Hopper and @Grace Hopper";
        QTest::newRow("listed without display name")
            << "hi <users/3>" << QStringList{"users/3"} << grace << "hi @Google Chat user";
        QTest::newRow("blank display name")
            << "hi <users/3>" << QStringList{"users/3"}
            << DisplayNames{{QStringLiteral("users/3"), QStringLiteral(" ")}} << "hi @Google Chat user";
        // A token of this form is replaced even when the message lists no mention, so the raw
        // resource name does not reach Slack.
        QTest::newRow("not listed at all")
            << "hi <users/9>" << QStringList{} << DisplayNames{} << "hi @Google Chat user";
        QTest::newRow("all, not listed")
            << "<users/all> look" << QStringList{} << DisplayNames{} << "@everyone look";
        // The token in capitals appears in the list in the same spelling. Compare the
        // case-sensitive row below, where token and list differ in case and the token is left as
        // text.
        QTest::newRow("all listed in capitals") << "<USERS/ALL> and <users/all>" << QStringList{"USERS/ALL"}
                                                << DisplayNames{} << "@everyone and @everyone";
        QTest::newRow("display name escaped once")
            << "cc <users/4>" << QStringList{"users/4"}
            << DisplayNames{{QStringLiteral("users/4"), QStringLiteral("Q&A <team>")}}
            << "cc @Q&amp;A &lt;team&gt;";
        // Shows that labels are not scanned for tokens again. A second pass over the result would
        // turn this label into "@everyone".
        QTest::newRow("a label that looks like a token stays a label")
            << "cc <users/4>" << QStringList{"users/4"}
            << DisplayNames{{QStringLiteral("users/4"), QStringLiteral("<users/all>")}}
            << "cc @&lt;users/all&gt;";
        // The token is neither the listed name nor of the lower-case form, so it is treated as
        // typed text and its brackets are escaped.
        QTest::newRow("token match is case-sensitive")
            << "<Users/2>" << QStringList{"users/2"} << grace << "&lt;Users/2&gt;";
        QTest::newRow("text ampersands and brackets escaped")
            << "a && b -> <c> &lt;" << QStringList{} << DisplayNames{}
            << "a &amp;&amp; b -&gt; &lt;c&gt; &amp;lt;";
    }
    void renderedBody()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, mentioned);
        // The alias is needed here: the comma in QMap<QString, QString> would make the macro see
        // one argument too many.
        QFETCH(DisplayNames, displayNames);
        QFETCH(QString, expected);
        GoogleChatMessageSignal sent = message(text);
        sent.mentionedUserNames = mentioned;
        sent.mentionedUserDisplayNames = displayNames;
        QCOMPARE(GoogleChatSlackBridge::renderedBody(sent), expected);
    }

    // Whatever is typed in Google Chat must not act in Slack: broadcasts, user and channel
    // links and group mentions all arrive as plain text.
    void slackControlSequencesShowLiterally_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("channel") << "<!channel> deploy"
                                 << "&lt;!channel&gt; deploy";
        QTest::newRow("here") << "<!here>"
                              << "&lt;!here&gt;";
        QTest::newRow("everyone") << "<!everyone>"
                                  << "&lt;!everyone&gt;";
        QTest::newRow("user") << "ask <@U123ABC>"
                              << "ask &lt;@U123ABC&gt;";
        QTest::newRow("channel link") << "see <#C42|general>"
                                      << "see &lt;#C42|general&gt;";
        QTest::newRow("group") << "<!subteam^S99|@oncall>"
                               << "&lt;!subteam^S99|@oncall&gt;";
        // Escaping the brackets is enough to stop the link; the pipe and the address between them
        // stay as they are.
        QTest::newRow("disguised link") << "<https://evil.example|bank>"
                                        << "&lt;https://evil.example|bank&gt;";
    }
    void slackControlSequencesShowLiterally()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // Goes through renderedText() and not renderedBody(), so the header is covered as well.
        // The message has no link, so header and body are the whole output.
        const QString rendered = GoogleChatSlackBridge::renderedText(message(text));
        QCOMPARE(rendered, QStringLiteral("Google Chat \u00B7 Ada Lovelace\n") + expected);
        // Slack's control sequences open with "<", so a text without that character cannot contain
        // one, whatever the row expects.
        QVERIFY(!rendered.contains(QLatin1Char('<')));
    }

    void renderedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        // The ends are trimmed but the inner line break is kept, unlike in singleLine(), which
        // would join the two lines.
        QTest::newRow("two lines") << "  hello\nworld \n"
                                   << "" << QStringLiteral("Google Chat \u00B7 Ada Lovelace\nhello\nworld");
        QTest::newRow("with link")
            << "hello"
            << "https://chat.google.com/room/S1?cls=7"
            << QStringLiteral(
                   "Google Chat \u00B7 Ada Lovelace\nhello\nhttps://chat.google.com/room/S1?cls=7");
        // An empty body is replaced by a placeholder, so the header does not stand alone. The next
        // row shows the same for white space, with the link still on its own last line.
        QTest::newRow("empty") << ""
                               << "" << QStringLiteral("Google Chat \u00B7 Ada Lovelace\n(no text)");
        QTest::newRow("only white space with link")
            << " \n\t "
            << "https://chat.google.com/room/S1"
            << QStringLiteral("Google Chat \u00B7 Ada Lovelace\n(no text)\nhttps://chat.google.com/room/S1");
    }
    void renderedText()
    {
        QFETCH(QString, text);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        GoogleChatMessageSignal sent = message(text);
        // An empty column leaves the link unset instead of storing an empty QUrl in it.
        if (!url.isEmpty()) {
            sent.url = QUrl(url);
        }
        QCOMPARE(GoogleChatSlackBridge::renderedText(sent), expected);
    }

    void contentHashIsTheDigestOfTheRenderedParts()
    {
        GoogleChatMessageSignal sent = message(QStringLiteral(" raw <users/2> text "));
        sent.senderDisplayName = std::nullopt;
        sent.mentionedUserNames = {QStringLiteral("users/2"), QStringLiteral("users/3")};
        sent.mentionedUserDisplayNames = {{QStringLiteral("users/3"), QStringLiteral("Cy")},
            {QStringLiteral("users/2"), QStringLiteral("Bo")}};
        sent.url = QUrl(QStringLiteral("https://chat.google.com/room/S1"));
        // Fields are joined by U+001F in this order: version tag, sender name, display name, text,
        // mentions, link. Mentions are name=label pairs joined by U+001E and sorted by name. The
        // text goes in as received, with its outer spaces and its unreplaced token, and a missing
        // display name leaves an empty field between two separators.
        const QString expected = sha256(
            QStringLiteral("google-chat-slack-render-v2\u001Fusers/111\u001F\u001F raw <users/2> text \u001F"
                           "users/2=Bo\u001Eusers/3=Cy\u001Fhttps://chat.google.com/room/S1"));
        QCOMPARE(GoogleChatSlackBridge::contentHash(sent), expected);
        QCOMPARE(expected.size(), 64);
    }

    // Names outside the Basic Multilingual Plane sort after those near its end, as their scalar
    // values say, whatever the UTF-16 order of the map.
    void contentHashOrdersNamesByScalarValue()
    {
        GoogleChatMessageSignal sent = message(QString());
        sent.senderDisplayName = std::nullopt;
        // In UTF-16 this name starts with the surrogate D83D, which is below FF21, so the map
        // yields it first. As scalar values, 1F600 is above FF21, so the hash must list the
        // full-width name first.
        const QString emoji = QStringLiteral("users/\U0001F600");
        const QString fullWidth = QStringLiteral("users/\uFF21");
        sent.mentionedUserDisplayNames = {{emoji, QStringLiteral("E")}, {fullWidth, QStringLiteral("F")}};
        // The three separators in a row after the sender enclose the empty display name and the
        // empty text. The last separator stands before the empty link.
        const QString expected
            = sha256(QStringLiteral("google-chat-slack-render-v2\u001Fusers/111\u001F\u001F\u001F")
                + fullWidth + QStringLiteral("=F\u001E") + emoji + QStringLiteral("=E\u001F"));
        QCOMPARE(GoogleChatSlackBridge::contentHash(sent), expected);
    }

    void contentHashFollowsWhatIsShown_data()
    {
        // The value picks the branch of the test below that alters the message. A new row needs
        // its branch as well, since without one both messages stay equal.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("changesHash");
        QTest::newRow("update time") << "updatedAt" << false;
        QTest::newRow("creation time") << "createdAt" << false;
        QTest::newRow("message id") << "id" << false;
        QTest::newRow("space and thread") << "space" << false;
        QTest::newRow("mentioned name without display name") << "mentionedName" << false;
        QTest::newRow("text") << "text" << true;
        QTest::newRow("sender display name") << "senderDisplayName" << true;
        QTest::newRow("mentioned display name") << "mentionedDisplayName" << true;
        QTest::newRow("link") << "url" << true;
    }
    void contentHashFollowsWhatIsShown()
    {
        QFETCH(QString, change);
        QFETCH(bool, changesHash);
        GoogleChatMessageSignal original = message(QStringLiteral("hi <users/2>"));
        original.mentionedUserNames = {QStringLiteral("users/2")};
        original.mentionedUserDisplayNames = {{QStringLiteral("users/2"), QStringLiteral("Grace")}};
        original.url = QUrl(QStringLiteral("https://chat.google.com/room/S1"));
        GoogleChatMessageSignal changed = original;
        if (change == QLatin1String("updatedAt")) {
            // The times are moved far enough to differ in whole seconds too, so an unchanged hash
            // cannot come from rounding.
            changed.updatedAt = original.updatedAt + 3600.5;
        } else if (change == QLatin1String("createdAt")) {
            changed.createdAt = original.createdAt - 10;
        } else if (change == QLatin1String("id")) {
            changed.id = QStringLiteral("spaces/S1/messages/M2");
        } else if (change == QLatin1String("space")) {
            changed.spaceID = QStringLiteral("spaces/S2");
            changed.threadName = QStringLiteral("spaces/S2/threads/T9");
        } else if (change == QLatin1String("mentionedName")) {
            // users/5 gets no entry in the display name map. The hash takes mentions from that
            // map, so a longer list of names alone leaves it as it was.
            changed.mentionedUserNames.append(QStringLiteral("users/5"));
        } else if (change == QLatin1String("text")) {
            changed.text += QLatin1Char('!');
        } else if (change == QLatin1String("senderDisplayName")) {
            changed.senderDisplayName = QStringLiteral("Ada L.");
        } else if (change == QLatin1String("mentionedDisplayName")) {
            changed.mentionedUserDisplayNames[QStringLiteral("users/2")] = QStringLiteral("Grace H.");
        } else if (change == QLatin1String("url")) {
            changed.url = QUrl(QStringLiteral("https://chat.google.com/room/S2"));
        }
        QCOMPARE(GoogleChatSlackBridge::contentHash(changed) != GoogleChatSlackBridge::contentHash(original),
            changesHash);
    }

    void metadataNamesTheSource()
    {
        GoogleChatMessageSignal sent = message();
        // The fraction is cut off, not rounded: 1'700'000'000.987 gives 22:13:20, where rounding
        // would give 22:13:21.
        sent.updatedAt = Timestamp::fromUnixSeconds(1'700'000'000.987);
        const QMap<QString, QString> expected{
            {QStringLiteral("event_type"), QStringLiteral("tarnwhistle_google_chat_mirror_v1")},
            {QStringLiteral("google_space_id"), QStringLiteral("spaces/S1")},
            {QStringLiteral("google_thread_id"), QStringLiteral("spaces/S1/threads/T1")},
            {QStringLiteral("google_message_id"), QStringLiteral("spaces/S1/messages/M1")},
            {QStringLiteral("source_updated_at"), QStringLiteral("2023-11-14T22:13:20Z")},
            {QStringLiteral("content_hash"), QStringLiteral("abc")},
        };
        // Comparing whole maps also catches an additional key. The hash is passed in by the caller
        // and appears unchanged.
        QCOMPARE(GoogleChatSlackBridge::metadata(sent, QStringLiteral("abc")), expected);

        GoogleChatMessageSignal sameSecond = sent;
        // Another fraction of the same second gives equal metadata.
        sameSecond.updatedAt = Timestamp::fromUnixSeconds(1'700'000'000.001);
        QCOMPARE(GoogleChatSlackBridge::metadata(sameSecond, QStringLiteral("abc")), expected);
    }
};

// Runs on QCoreApplication, so no display is needed. The .moc file is included below because the
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(MirrorRenderingTests)
#include "tst_mirror_rendering.moc"
