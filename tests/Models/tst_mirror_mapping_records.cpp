/*
 * Checks how a Google Chat space is turned into a Slack channel name and a marker text, and how
 * the records that tie the two sides together survive JSON. Name and marker both carry the same
 * short hash of the space ID, which links them to the space even after it is renamed. Expected
 * hashes are worked out here with QCryptographicHash, separately from the code under test. The
 * record tests first show a round trip and then damage single members to show which ones a record
 * cannot do without.
 */
#include "Models/GoogleChatSlackChannelName.h"
#include "Models/GoogleChatSlackMappings.h"

#include <QCryptographicHash>
#include <QtTest>

using namespace tarnwhistle;

namespace {

// The first 8 hex digits, that is 4 bytes, of the SHA-256 of the UTF-8 text. Changing the encoding
// or length would give existing spaces different channel names and markers.
QString hashOf(const QString& spaceID)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(spaceID.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
}

// For names that a test takes as given. It ends the run through qFatal on an invalid one, because
// QVERIFY returns without a value and so cannot be used in a function that returns something.
GoogleChatSlackChannelName validName(const QString& text)
{
    const auto name = GoogleChatSlackChannelName::fromRawValue(text);
    if (!name) {
        qFatal("test name %s is invalid", qPrintable(text));
    }
    return *name;
}

} // namespace

class MirrorMappingRecordTests : public QObject {
    Q_OBJECT

private slots:
    void channelNameFromSpace_data()
    {
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("base");
        QTest::newRow("words") << "Customer Support"
                               << "customer-support";
        // A run of characters outside a-z and 0-9 becomes one hyphen, so the blank, slash and
        // blank give a single one. Hyphens at the ends are removed.
        QTest::newRow("surrounding blanks and punctuation") << "  Acme / Ops  "
                                                            << "acme-ops";
        // When nothing usable remains, the base is the word space, so the name keeps its shape.
        // The same goes for punctuation, hyphens, emoji and CJK text.
        QTest::newRow("empty") << ""
                               << "space";
        QTest::newRow("only punctuation") << "!!!"
                                          << "space";
        QTest::newRow("only hyphens") << "---"
                                      << "space";
        QTest::newRow("only emoji") << QString::fromUtf8("\xF0\x9F\x9A\x80\xF0\x9F\x8E\x89") << "space";
        // The single character for é turns into a hyphen at the end and is trimmed, leaving caf.
        QTest::newRow("precomposed accent") << QString::fromUtf8("Caf\xC3\xA9") << "caf";
        // Here the e is a letter of its own followed by a combining accent, and just the accent is
        // lost. Text that looks the same can thus give different bases.
        QTest::newRow("combining accent") << QString::fromUtf8("Cafe\xCC\x81") << "cafe";
        // Lowercasing turns this letter into a plain i followed by a combining dot, and the dot
        // becomes the hyphen.
        QTest::newRow("capital I with dot above") << QString::fromUtf8("\xC4\xB0stanbul") << "i-stanbul";
        QTest::newRow("umlauts") << QString::fromUtf8("\xC3\x84\xC3\x96\xC3\x9C Team") << "team";
        // The prefix has 16 characters, the base at most 55, then come a hyphen and 8 hash digits:
        // 16 + 55 + 1 + 8 = 80, the longest valid name.
        QTest::newRow("cut at 55") << QString(60, QLatin1Char('a')) << QString(55, QLatin1Char('a'));
        // Character 55 is the hyphen made from the blank. Trimming has to follow the cut, or the
        // name would have two hyphens before the hash.
        QTest::newRow("cut on a hyphen is trimmed")
            << QString(54, QLatin1Char('b')) + QStringLiteral(" tail") << QString(54, QLatin1Char('b'));
        QTest::newRow("digits and line breaks")
            << QStringLiteral("Team 42\n\tOn-call\r\n") << "team-42-on-call";
        QTest::newRow("only white space and line breaks") << QStringLiteral(" \n\t\r\n ") << "space";
        QTest::newRow("only CJK") << QString::fromUtf8("\xE6\x94\xAF\xE6\x8F\xB4") << "space";
        // Such letters take two QChar units each. Together with the blanks around them they still
        // form one run and give one hyphen.
        QTest::newRow("letters from outside the basic plane")
            << QString::fromUtf8("ops \xF0\x9D\x90\x80\xF0\x9D\x90\x81 team") << "ops-team";
        // The literal is split after \x9C because the following b and e are hex digits and would
        // be read as part of the escape. Each repetition yields the 8 characters ber-caf-, so 7 of
        // them make 56 and the cut at 55 drops the final hyphen.
        QTest::newRow("long Unicode name") << QString::fromUtf8("\xC3\x9C"
                                                                "ber Caf\xC3\xA9 ")
                                                  .repeated(40)
                                           << QStringLiteral("ber-caf-").repeated(7).left(55);
        QTest::newRow("long name of single letters cut after a letter")
            << QStringLiteral("a ").repeated(100) << QStringLiteral("a-").repeated(28).left(55);
    }
    void channelNameFromSpace()
    {
        QFETCH(QString, displayName);
        QFETCH(QString, base);
        const QString spaceID = QStringLiteral("spaces/AAAA1234");
        const GoogleChatSlackChannelName name(spaceID, displayName);
        QCOMPARE(
            name.rawValue(), QStringLiteral("ext-google-chat-") + base + QLatin1Char('-') + hashOf(spaceID));
        QVERIFY(name.rawValue().size() <= 80);
        // Whatever the constructor builds must pass the check in fromRawValue, since a stored name
        // is read back through that check.
        QVERIFY(GoogleChatSlackChannelName::fromRawValue(name.rawValue()).has_value());
    }

    void sameSpaceKeepsItsSuffixAndCaseMatters()
    {
        const GoogleChatSlackChannelName first(QStringLiteral("spaces/X"), QStringLiteral("One"));
        const GoogleChatSlackChannelName renamed(QStringLiteral("spaces/X"), QStringLiteral("Two"));
        const GoogleChatSlackChannelName other(QStringLiteral("spaces/x"), QStringLiteral("One"));
        // The last 9 characters are the hyphen and the 8 hash digits. They depend on the space ID
        // alone, so a new display name leaves them unchanged.
        QCOMPARE(first.rawValue().right(9), renamed.rawValue().right(9));
        // Both have the display name One, so the difference comes from the hash of spaces/X
        // against spaces/x. Space IDs must not be case-folded.
        QVERIFY(first != other);
    }

    void validation_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("shortest") << "ext-google-chat-a" << true;
        // The check is looser than the constructor: a hyphen at the end is accepted, and so is a
        // name without a hash.
        QTest::newRow("trailing hyphen") << "ext-google-chat-a-" << true;
        // 16 characters of prefix and 64 more make exactly 80. The next row adds one and is
        // refused.
        QTest::newRow("exactly 80") << QStringLiteral("ext-google-chat-") + QString(64, QLatin1Char('z'))
                                    << true;
        QTest::newRow("81") << QStringLiteral("ext-google-chat-") + QString(65, QLatin1Char('z')) << false;
        QTest::newRow("bare prefix") << "ext-google-chat-" << false;
        QTest::newRow("hyphen first") << "ext-google-chat--a" << false;
        QTest::newRow("capital prefix") << "Ext-google-chat-a" << false;
        QTest::newRow("capital after prefix") << "ext-google-chat-A" << false;
        QTest::newRow("underscore") << "ext-google-chat-a_b" << false;
        QTest::newRow("surrounding space") << " ext-google-chat-a " << false;
        // In a regular expression, $ also matches just before a final newline, so a pattern
        // anchored that way would let this text through.
        QTest::newRow("trailing newline") << "ext-google-chat-a\n" << false;
        QTest::newRow("trailing carriage return and newline") << "ext-google-chat-a\r\n" << false;
        QTest::newRow("leading newline") << "\next-google-chat-a" << false;
        QTest::newRow("newline inside") << "ext-google-chat-a\nb" << false;
        QTest::newRow("non-ASCII letter") << QString::fromUtf8("ext-google-chat-caf\xC3\xA9") << false;
        QTest::newRow("81 with a non-ASCII tail") << QStringLiteral("ext-google-chat-")
                + QString(64, QLatin1Char('z'))
                + QString::fromUtf8("\xC3\xA9") << false;
        QTest::newRow("other prefix") << "general" << false;
    }
    void validation()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const auto name = GoogleChatSlackChannelName::fromRawValue(text);
        QCOMPARE(name.has_value(), valid);
        if (name) {
            // An accepted name is stored as given, without trimming or case changes.
            QCOMPARE(name->rawValue(), text);
        }
    }

    void markerNamesTheSpaceHash_data()
    {
        QTest::addColumn<QString>("spaceID");
        QTest::newRow("resource name") << "spaces/AAAA";
        QTest::newRow("empty") << "";
        // The ID is hashed as it stands, blanks and newline included. Trimming it first would give
        // a different marker.
        QTest::newRow("untrimmed") << " spaces/AAAA\n";
        QTest::newRow("Unicode") << QString::fromUtf8("spaces/\xC3\x84\xF0\x9F\x9A\x80");
    }
    void markerNamesTheSpaceHash()
    {
        QFETCH(QString, spaceID);
        const QString marker = GoogleChatSlackBridgeMapping::marker(spaceID);
        QCOMPARE(marker,
            QStringLiteral("Tarnwhistle Google Chat mirror ") + hashOf(spaceID)
                + QStringLiteral("; one-way mirror"));
        // 31 characters before the hash, 8 for the hash and 16 after it, whatever the length of
        // the space ID.
        QCOMPARE(marker.size(), 55);
        QCOMPARE(GoogleChatSlackChannelName(spaceID, QStringLiteral("x")).rawValue().right(8),
            GoogleChatSlackChannelName::spaceHash(spaceID));
    }

    void bridgeMappingJson()
    {
        const GoogleChatSlackBridgeMapping mapping(QStringLiteral("spaces/A"), QStringLiteral("C1"),
            validName(QStringLiteral("ext-google-chat-a-1234abcd")), QStringLiteral("T1"), true, std::nullopt,
            Timestamp::fromReferenceSeconds(800'000'000.5));
        // The constructor derives the marker from the space ID, so callers do not pass one in.
        QCOMPARE(mapping.sourceMarker, GoogleChatSlackBridgeMapping::marker(QStringLiteral("spaces/A")));
        const QJsonObject json = mapping.toJson();
        // An absent reason is left out of the JSON. Reading accepts null for it as well, as
        // checked below.
        QVERIFY(!json.contains(QStringLiteral("unsafeReason")));
        QCOMPARE(json.value(QStringLiteral("channelName")).toString(),
            QStringLiteral("ext-google-chat-a-1234abcd"));
        QCOMPARE(GoogleChatSlackBridgeMapping::fromJson(json), mapping);

        QJsonObject stored = json;
        stored.insert(QStringLiteral("unsafeReason"), QJsonValue::Null);
        // A stored marker is taken over as it is and not worked out again from the space ID, so
        // the record keeps the text it was saved with.
        stored.insert(QStringLiteral("sourceMarker"), QStringLiteral("an older marker"));
        const auto decoded = GoogleChatSlackBridgeMapping::fromJson(stored);
        QCOMPARE(decoded.unsafeReason, std::nullopt);
        QCOMPARE(decoded.sourceMarker, QStringLiteral("an older marker"));
    }

    void bridgeMappingJsonFailures_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("value");
        // An undefined value stands for removing the member, and any other value replaces it.
        QTest::newRow("no marker") << "sourceMarker" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("no writable flag") << "isWritable" << QJsonValue(QJsonValue::Undefined);
        // The value has the right type but lacks the prefix, so decoding has to run the name check
        // and report a failure as a DecodingError.
        QTest::newRow("channel outside the rule") << "channelName" << QJsonValue(QStringLiteral("general"));
    }
    void bridgeMappingJsonFailures()
    {
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);
        // Starts from a complete record and alters just the member named by the row, so the
        // exception can be traced to that member.
        QJsonObject json = GoogleChatSlackBridgeMapping(QStringLiteral("spaces/A"), QStringLiteral("C1"),
            validName(QStringLiteral("ext-google-chat-a")), QStringLiteral("T1"), false,
            QStringLiteral("paused"), Timestamp())
                               .toJson();
        if (value.isUndefined()) {
            json.remove(member);
        } else {
            json.insert(member, value);
        }
        QVERIFY_THROWS_EXCEPTION(DecodingError, GoogleChatSlackBridgeMapping::fromJson(json));
    }

    void messageMappingJson()
    {
        const GoogleChatSlackMessageMapping mapping{QStringLiteral("spaces/A/messages/M"),
            QStringLiteral("spaces/A"), QStringLiteral("spaces/A/threads/T"), QStringLiteral("1700.0001"),
            QStringLiteral("abc"), Timestamp::fromReferenceSeconds(1.5)};
        QCOMPARE(GoogleChatSlackMessageMapping::fromJson(mapping.toJson()), mapping);
        QJsonObject missing = mapping.toJson();
        // The content hash is required: a record without it must be refused and not read with an
        // empty hash.
        missing.remove(QStringLiteral("contentHash"));
        QVERIFY_THROWS_EXCEPTION(DecodingError, GoogleChatSlackMessageMapping::fromJson(missing));
    }
};

QTEST_GUILESS_MAIN(MirrorMappingRecordTests)
#include "tst_mirror_mapping_records.moc"
