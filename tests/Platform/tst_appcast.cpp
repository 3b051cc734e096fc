/*
 * Checks the path of a software update from feed to running program: reading the feed, ordering
 * versions, choosing the item to offer, verifying signatures, and replacing and restarting the
 * AppImage. Feed tests feed small XML documents to the parser, while the selection tests fill
 * items directly and need no XML. The version order is tested twice, by hand-picked pairs and by
 * generated sets drawn from fixed seeds, where a separately written normal form says which
 * spellings are equal. The installer tests work on real files and processes in temporary
 * directories.
 */
#include "Linux/AppImageInstaller.h"
#include "Linux/Ed25519PublicKey.h"
#include "Linux/SoftwareUpdateError.h"
#include "Platform/Appcast.h"

#include "Support/TestFiles.h"
#include "Support/UpdateSigning.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// Filler of the right size, 64 bytes, and not the signature of anything. The parser accepts it by
// its form, as verifying is a separate step that needs the key and the downloaded bytes.
const QByteArray signature(64, '\x5a');
const QString file = QStringLiteral("https://tarnwhistle.app/download/Tarnwhistle-0.2.0.AppImage");

QByteArray oneItem(const QByteArray& item)
{
    // The argument may hold several items strung together, as the test of incomplete items does.
    return appcastXML(item);
}

// The one spelling of all the versions that compare equal: runs of digits without their
// leading zeros, and no trailing parts that are zero.
QString canonicalVersion(const QString& version)
{
    QStringList parts;
    for (const QString& part : version.trimmed().split(u'.')) {
        QString canonical;
        qsizetype at = 0;
        while (at < part.size()) {
            // Only the ASCII digits count. The Arabic-Indic digit among the generated pieces is
            // therefore treated as text, where a Unicode-aware test would take it for a number.
            const auto isDigit = [&](qsizetype i) { return part[i] >= u'0' && part[i] <= u'9'; };
            const bool digits = isDigit(at);
            qsizetype end = at;
            // Takes the longest run of the same kind, digits or other characters, so "10b2" is
            // split into "10", "b" and "2".
            while (end < part.size() && isDigit(end) == digits) {
                ++end;
            }
            QString run = part.mid(at, end - at);
            // Stops at the last digit, so "010" becomes "10" but "00" stays a "0". Runs are
            // handled as text, which puts no limit on their length.
            while (digits && run.size() > 1 && run.front() == u'0') {
                run.remove(0, 1);
            }
            canonical += run;
            at = end;
        }
        parts.append(canonical);
    }
    // Runs after the zeros were shortened, so a last part of "00" goes too. "1.0.0" becomes "1",
    // while "1..0" becomes "1." because the empty part is not a zero and stops the loop.
    while (!parts.isEmpty() && parts.last() == QLatin1String("0")) {
        parts.removeLast();
    }
    return parts.join(u'.');
}

// Versions drawn towards what makes an order hard: numbers with leading zeros and beyond 64
// bits, letters, parts that mix both, empty parts, other characters, trailing zero parts.
QStringList generatedVersions(quint32 seed, int count)
{
    // A fixed seed gives the same versions on every run, so a failure can be repeated.
    QRandomGenerator random(seed);
    // Several pieces are one number in two spellings, such as "1" and "01" or "10" and "010", so
    // that equal versions really occur. The empty string produces empty parts, and the long number
    // does not fit in 64 bits.
    const QStringList pieces{QStringLiteral("0"), QStringLiteral("00"), QStringLiteral("1"),
        QStringLiteral("01"), QStringLiteral("9"), QStringLiteral("10"), QStringLiteral("010"),
        QStringLiteral("1a"), QStringLiteral("1b"), QStringLiteral("a1"), QStringLiteral("a"),
        QStringLiteral("b"), QStringLiteral("beta"), QStringLiteral("rc2"), QStringLiteral("rc10"),
        QStringLiteral("0b"), QStringLiteral("10b2"), QStringLiteral("-1"), QStringLiteral("+"), QString(),
        QStringLiteral("123456789012345678901"), QStringLiteral("\u0663"), QStringLiteral("B"),
        QStringLiteral("1 a")};
    // These nine are always included, whatever the seed. A count below nine would still return all
    // of them.
    QStringList versions{QStringLiteral("9"), QStringLiteral("10"), QStringLiteral("1a"),
        QStringLiteral("1.0"), QStringLiteral("1.0.0"), QStringLiteral("1."), QStringLiteral("1..0"),
        QStringLiteral(" 1.10 "), QStringLiteral("1.9")};
    while (versions.size() < count) {
        // One to four parts, since bounded(4) gives 0 to 3.
        const int parts = 1 + int(random.bounded(4));
        QStringList chosen;
        for (int i = 0; i < parts; ++i) {
            chosen.append(pieces.at(int(random.bounded(int(pieces.size())))));
        }
        versions.append(chosen.join(u'.'));
    }
    return versions;
}

// The number goes into the file's address, so two offers can agree in version and build and still
// be different items. The parameter hides the address constant of the same name above.
AppcastItem offer(const QString& version, const std::optional<QString>& build, int file)
{
    AppcastItem item;
    item.version = version;
    item.build = build;
    item.fileURL = QUrl(QStringLiteral("https://tarnwhistle.app/download/%1.AppImage").arg(file));
    item.fileLength = 5;
    item.signature = signature;
    return item;
}

} // namespace

// The slots share no fields, so each can be run alone. A slot whose name ends in _data fills the
// table for the test of the same name, which then runs once for every row.
class AppcastTests : public QObject {
    Q_OBJECT

private slots:
    void readsEveryPartOfAnItem()
    {
        // The parser receives XML text, so the signature travels as Base64 and must come back as
        // the same 64 bytes, and the length must come back as a number.
        const QList<AppcastItem> items = parseAppcast(oneItem(
            appcastItemXML("0.2.0", "12", file, 4096, signature, "https://tarnwhistle.app/download")));

        QCOMPARE(items.size(), 1);
        const AppcastItem& item = items.first();
        QCOMPARE(item.title, QStringLiteral("Tarnwhistle 0.2.0"));
        QCOMPARE(item.version, QStringLiteral("0.2.0"));
        QCOMPARE(item.build, std::optional<QString>(QStringLiteral("12")));
        QCOMPARE(item.displayVersion(), QStringLiteral("0.2.0 (12)"));
        QCOMPARE(item.downloadPage, std::optional(QUrl(QStringLiteral("https://tarnwhistle.app/download"))));
        QCOMPARE(item.fileURL, QUrl(file));
        QCOMPARE(item.fileLength, qint64(4096));
        QCOMPARE(item.signature, signature);
    }

    void itemsWithoutWhatAnUpdateNeedsAreLeftOut_data()
    {
        QTest::addColumn<QByteArray>("item");
        const QString sig = QString::fromLatin1(signature.toBase64());
        // Wraps the attributes in an item that is otherwise complete, so that a row fails for the
        // one attribute it leaves out or spoils.
        const auto enclosure = [](const QString& attributes) {
            return QStringLiteral("<item><tw:version>0.2.0</tw:version><enclosure %1/></item>")
                .arg(attributes)
                .toUtf8();
        };
        // Written out in full because the helper above puts a version into every item.
        QTest::newRow("no version") << QStringLiteral(
            "<item><enclosure url=\"https://a.example/x\" length=\"5\" tw:signature=\"%1\"/></item>")
                                           .arg(sig)
                                           .toUtf8();
        QTest::newRow("no enclosure") << QByteArray("<item><tw:version>0.2.0</tw:version></item>");
        QTest::newRow("no signature") << enclosure(QStringLiteral("url=\"%1\" length=\"5\"").arg(file));
        // The attribute is there with a proper value but lacks the prefix, so a parser that
        // matched local names alone would wrongly accept it.
        QTest::newRow("signature without our namespace")
            << enclosure(QStringLiteral("url=\"%1\" length=\"5\" signature=\"%2\"").arg(file, sig));
        // 63 bytes still make valid Base64, so only a check of the decoded size can refuse this
        // one.
        QTest::newRow("signature too short")
            << enclosure(QStringLiteral("url=\"%1\" length=\"5\" tw:signature=\"%2\"")
                             .arg(file, QString::fromLatin1(QByteArray(63, 'a').toBase64())));
        // 88 characters is just the length that 64 bytes have in Base64, so here the alphabet is
        // wrong and not the length.
        QTest::newRow("signature not Base64") << enclosure(
            QStringLiteral("url=\"%1\" length=\"5\" tw:signature=\"%2\"").arg(file, QString(88, u'!')));
        QTest::newRow("no length") << enclosure(
            QStringLiteral("url=\"%1\" tw:signature=\"%2\"").arg(file, sig));
        QTest::newRow("zero length") << enclosure(
            QStringLiteral("url=\"%1\" length=\"0\" tw:signature=\"%2\"").arg(file, sig));
        // The whole text must be a number: reading the leading 5 and ignoring the rest would
        // accept a length the feed never gave.
        QTest::newRow("length not a number")
            << enclosure(QStringLiteral("url=\"%1\" length=\"5MB\" tw:signature=\"%2\"").arg(file, sig));
        QTest::newRow("file over ftp") << enclosure(
            QStringLiteral("url=\"ftp://tarnwhistle.app/x\" length=\"5\" tw:signature=\"%1\"").arg(sig));
        QTest::newRow("file address not an address")
            << enclosure(QStringLiteral("url=\"not a url\" length=\"5\" tw:signature=\"%1\"").arg(sig));
    }
    void itemsWithoutWhatAnUpdateNeedsAreLeftOut()
    {
        QFETCH(QByteArray, item);
        const QByteArray good = appcastItemXML("0.1.5", "", file, 5, signature);

        // The faulty item comes first, so a parser that gave up on it would never reach the good
        // one.
        const QList<AppcastItem> items = parseAppcast(oneItem(item + good));

        // The good item beside it still counts.
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().version, QStringLiteral("0.1.5"));
        // The empty build passed to the helper must arrive as no build at all, not as an empty
        // string, because the choice of an update treats an unknown build differently.
        QCOMPARE(items.first().build, std::nullopt);
    }

    void documentsThatAreNoFeedAreRefused_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("HTML page") << QByteArray("<html><body>Not found</body></html>");
        QTest::newRow("RSS 0.91") << QByteArray("<rss version=\"0.91\"><channel/></rss>");
        QTest::newRow("no channel") << QByteArray("<rss version=\"2.0\"></rss>");
        // The item itself is complete, but the root element is never closed. A feed cut off in
        // transit is refused as a whole, and what was already read is not used.
        QTest::newRow("cut short") << appcastXML(appcastItemXML("0.2.0", "", file, 5, signature)).chopped(20);
    }
    void documentsThatAreNoFeedAreRefused()
    {
        QFETCH(QByteArray, xml);
        try {
            parseAppcast(xml);
            // Reached only when the parser returns normally. QFAIL records the failure and
            // returns; it throws nothing, so the handler below does not catch it.
            QFAIL("the document was read as a feed");
        } catch (const SoftwareUpdateError& error) {
            QCOMPARE(error.kind(), SoftwareUpdateError::Kind::invalidFeed);
            QVERIFY(error.errorDescription().startsWith(QStringLiteral("The update feed could not be read")));
        }
    }

    // A channel without items is a valid feed, unlike a feed without a channel, so the result is
    // an empty list and no error.
    void anEmptyChannelOffersNothing() { QVERIFY(parseAppcast(appcastXML({})).isEmpty()); }

    void versionsCompareByTheirParts_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        // The expected sign for left against right. The test also swaps the two and expects the
        // opposite sign, so one row covers both directions.
        QTest::addColumn<int>("order");
        QTest::newRow("equal") << "0.1.0"
                               << "0.1.0" << 0;
        QTest::newRow("missing part is zero") << "1.0"
                                              << "1.0.0" << 0;
        QTest::newRow("numbers by value") << "1.10"
                                          << "1.9" << 1;
        QTest::newRow("leading zeros") << "1.010"
                                       << "1.10" << 0;
        QTest::newRow("older") << "2026.8.41"
                               << "2026.8.42" << -1;
        QTest::newRow("longer is newer") << "1.0.1"
                                         << "1.0" << 1;
        // Both numbers exceed 64 bits. The left one has 21 digits and the right one 20, so it is
        // larger by value although it starts with a smaller digit.
        QTest::newRow("huge parts") << "1.123456789012345678901"
                                    << "1.99999999999999999999" << 1;
        QTest::newRow("text parts by text") << "1.0b"
                                            << "1.0a" << 1;
        QTest::newRow("a number before the same number with text") << "1.0b"
                                                                   << "1.0" << 1;
        // Together with the next row this rules out a circle. If mixed parts were compared as
        // plain text, "10" would come before "1a" and "1a" before "9", while 9 comes before 10 as
        // a number, and no version would be the newest.
        QTest::newRow("mixed part before a larger number") << "1a"
                                                           << "9" << -1;
        QTest::newRow("mixed part after a smaller number") << "10"
                                                           << "1a" << 1;
        QTest::newRow("numbers inside mixed parts by value") << "1.0b10"
                                                             << "1.0b9" << 1;
        QTest::newRow("letters after the number they follow") << "1.0b"
                                                              << "1.1" << -1;
        QTest::newRow("a number before a text") << "1.2"
                                                << "1.beta" << -1;
        QTest::newRow("white space around") << " 1.10 "
                                            << "1.10.0" << 0;
        // The right side has no second part, which counts as zero, while the left side has one
        // that is empty. Empty sorts below zero, so the two are not equal.
        QTest::newRow("empty part before zero") << "1."
                                                << "1" << -1;
    }
    void versionsCompareByTheirParts()
    {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(int, order);
        QCOMPARE(compareVersions(left, right), order);
        QCOMPARE(compareVersions(right, left), -order);
    }

    // Over every pair and triple of a generated set: antisymmetric, transitive, and zero
    // exactly for versions that differ only in spelling.
    void versionsAreTotallyOrdered()
    {
        const QStringList versions = generatedVersions(20260412, 90);
        const qsizetype count = versions.size();
        // A square table with a's row and b's column at a * count + b. With 90 versions that is
        // 8100 comparisons made once, and the loops over 729000 triples below need only look them
        // up.
        QList<int> order(count * count);
        for (qsizetype a = 0; a < count; ++a) {
            for (qsizetype b = 0; b < count; ++b) {
                order[a * count + b] = compareVersions(versions[a], versions[b]);
            }
        }
        const auto describe = [&](qsizetype a, qsizetype b) {
            return QStringLiteral("\"%1\" against \"%2\": %3")
                .arg(versions[a], versions[b])
                .arg(order[a * count + b]);
        };
        QStringList canonical;
        for (const QString& version : versions) {
            canonical.append(canonicalVersion(version));
        }
        // The messages are built only for a failure: there are hundreds of thousands of checks.
        for (qsizetype a = 0; a < count; ++a) {
            for (qsizetype b = 0; b < count; ++b) {
                const int ab = order[a * count + b];
                // Three rules at once: the result is -1, 0 or 1, the swapped pair gives the
                // opposite sign, and 0 goes with equal normal forms. The case of a against itself
                // is included, where only 0 is its own opposite.
                if (ab < -1 || ab > 1 || ab != -order[b * count + a]
                    || (ab == 0) != (canonical[a] == canonical[b])) {
                    QFAIL(qPrintable(describe(a, b) + QStringLiteral(" and the other way round: ")
                        + QString::number(order[b * count + a])));
                }
                for (qsizetype c = 0; c < count; ++c) {
                    // Transitivity including ties: if a is not after b and b is not after c, then
                    // a must not be after c. Using "not after" also covers versions that are equal
                    // but spelled differently.
                    if (ab <= 0 && order[b * count + c] <= 0 && order[a * count + c] > 0) {
                        QFAIL(qPrintable(describe(a, b) + QStringLiteral(", ") + describe(b, c)
                            + QStringLiteral(", ") + describe(a, c)));
                    }
                }
            }
        }
    }

    // Whatever the order of the feed, the same item is offered, and none offered is newer.
    void theNewestUpdateDoesNotDependOnTheFeedsOrder()
    {
        const QStringList versions = generatedVersions(7, 40);
        // "9" and "09" are the same build in two spellings, which makes ties between items that
        // are not identical.
        const QStringList builds{QStringLiteral("7"), QStringLiteral("9"), QStringLiteral("10"),
            QStringLiteral("09"), QStringLiteral("9a")};
        QRandomGenerator random(20260412);
        const auto draw
            = [&random](const QStringList& from) { return from.at(int(random.bounded(int(from.size())))); };
        for (int feed = 0; feed < 300; ++feed) {
            QList<AppcastItem> items;
            const int size = 1 + int(random.bounded(6));
            for (int i = 0; i < size; ++i) {
                // About one item in three has no build, so known and unknown builds of one version
                // meet in the same feed.
                const std::optional<QString> build
                    = random.bounded(3) == 0 ? std::nullopt : std::optional<QString>(draw(builds));
                // With three possible files, two items can tie in version and build and differ in
                // address alone. Such a tie has to be settled by the items' contents, because
                // their positions change below.
                items.append(offer(draw(versions), build, int(random.bounded(3))));
            }
            const QString running = draw(versions);
            const std::optional<QString> runningBuild
                = random.bounded(2) == 0 ? std::nullopt : std::optional<QString>(draw(builds));
            const std::optional<AppcastItem> first = newestUpdate(items, running, runningBuild);
            for (int shuffle = 0; shuffle < 12; ++shuffle) {
                QList<AppcastItem> reordered = items;
                // A Fisher-Yates shuffle on a fresh copy: the item at i changes places with one
                // from 0 to i, itself included.
                for (qsizetype i = reordered.size() - 1; i > 0; --i) {
                    reordered.swapItemsAt(i, qsizetype(random.bounded(int(i + 1))));
                }
                const std::optional<AppcastItem> again = newestUpdate(reordered, running, runningBuild);
                // Compares the whole items, not just their versions, so an equal version with
                // another file already counts as a different offer.
                if (again != first) {
                    QFAIL(qPrintable(QStringLiteral("feed %1 offers %2 and, reordered, %3")
                                         .arg(feed)
                                         .arg(first ? first->displayVersion() : QStringLiteral("nothing"),
                                             again ? again->displayVersion() : QStringLiteral("nothing"))));
                }
            }
            for (const AppcastItem& item : items) {
                // The rule for an update, restated apart from the code under test: a higher
                // version, or the same version with a higher build when both builds are known.
                const bool newerThanRunning = compareVersions(item.version, running) > 0
                    || (compareVersions(item.version, running) == 0 && item.build && runningBuild
                        && compareVersions(*item.build, *runningBuild) > 0);
                // If any item is newer than the running program, something must be offered.
                QVERIFY(!newerThanRunning || first);
                if (first) {
                    // No newer item may have a version above the offered one. Builds are not
                    // compared here; the table of fixed cases below covers them.
                    QVERIFY(compareVersions(item.version, first->version) <= 0 || !newerThanRunning);
                }
            }
            if (first) {
                // The offer is one of the feed's items unchanged, not one put together from
                // several.
                QVERIFY(items.contains(*first));
            }
        }
    }

    void theNewestNewerReleaseIsOffered_data()
    {
        QTest::addColumn<QStringList>("versions"); // "version" or "version#build"
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("runningBuild");
        QTest::addColumn<QString>("offered"); // empty: nothing
        QTest::newRow("newest of several, in any order") << QStringList{"0.2.0", "0.3.0", "0.1.0"} << "0.1.0"
                                                         << ""
                                                         << "0.3.0";
        QTest::newRow("nothing newer") << QStringList{"0.1.0", "0.0.9"} << "0.1.0"
                                       << ""
                                       << "";
        QTest::newRow("same version, newer build") << QStringList{"0.1.0#5"} << "0.1.0"
                                                   << "4"
                                                   << "0.1.0#5";
        QTest::newRow("same version, same build") << QStringList{"0.1.0#4"} << "0.1.0"
                                                  << "4"
                                                  << "";
        // Without a build to compare with, build 5 cannot be called newer, so the same version is
        // not offered.
        QTest::newRow("same version, running build unknown") << QStringList{"0.1.0#5"} << "0.1.0"
                                                             << ""
                                                             << "";
        QTest::newRow("newer build of the newest version")
            << QStringList{"0.2.0#7", "0.2.0#9", "0.2.0#8"} << "0.1.0"
            << ""
            << "0.2.0#9";
        QTest::newRow("an empty feed") << QStringList{} << "0.1.0"
                                       << ""
                                       << "";
        const QStringList mixed{"9", "10", "1a"};
        const QStringList builds{"0.2.0#7", "0.2.0", "0.2.0#9"};
        // The three rotations and their reversals are all six orders of three entries. Rotation 1
        // of the first list is "10", "1a", "9", and reversed "9", "1a", "10".
        for (int rotation = 0; rotation < 3; ++rotation) {
            QStringList feed = mixed.mid(rotation) + mixed.mid(0, rotation);
            QTest::addRow("parts of digits and letters, order %d", rotation) << feed << "1"
                                                                             << ""
                                                                             << "10";
            // Reverses the list in place. The row added before it holds its own copy and is not
            // affected.
            std::reverse(feed.begin(), feed.end());
            QTest::addRow("parts of digits and letters, reversed order %d", rotation) << feed << "1"
                                                                                      << ""
                                                                                      << "10";
            // Of one version, the item with build 9 must win over build 7 and over the item that
            // names no build, wherever that one stands.
            feed = builds.mid(rotation) + builds.mid(0, rotation);
            QTest::addRow("with and without a build, order %d", rotation) << feed << "0.1.0"
                                                                          << ""
                                                                          << "0.2.0#9";
            std::reverse(feed.begin(), feed.end());
            QTest::addRow("with and without a build, reversed order %d", rotation) << feed << "0.1.0"
                                                                                   << ""
                                                                                   << "0.2.0#9";
        }
    }
    void theNewestNewerReleaseIsOffered()
    {
        QFETCH(QStringList, versions);
        QFETCH(QString, running);
        QFETCH(QString, runningBuild);
        QFETCH(QString, offered);
        QList<AppcastItem> items;
        for (const QString& entry : versions) {
            AppcastItem item;
            // The part before the mark, or the whole entry when there is none. The other fields
            // stay at their defaults, since the choice is tested here by version and build alone.
            item.version = entry.section(u'#', 0, 0);
            if (entry.contains(u'#')) {
                item.build = entry.section(u'#', 1);
            }
            items.append(item);
        }
        const std::optional<AppcastItem> update = newestUpdate(
            items, running, runningBuild.isEmpty() ? std::nullopt : std::optional<QString>(runningBuild));
        QCOMPARE(update.has_value(), !offered.isEmpty());
        if (update) {
            // Puts the offer back into the table's notation, so version and build are checked in
            // one comparison.
            QCOMPARE(
                update->version + (update->build ? QLatin1Char('#') + *update->build : QString()), offered);
        }
    }

    void theBuiltInKeyReads()
    {
        // 32 bytes take 44 characters of Base64: eleven groups of four, the last with one padding
        // sign. A damaged constant is noticed here and not first at an update.
        QCOMPARE(Ed25519PublicKey::releaseKeyBase64.size(), 44);
        QCOMPARE(Ed25519PublicKey::releaseKey().rawBytes().size(), 32);
    }

    void publicKeysMustBeExactly32BytesOfBase64_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        const QString good = QString::fromLatin1(QByteArray(32, '\x11').toBase64());
        QTest::newRow("32 bytes") << good << true;
        // 31 and 33 bytes also give 44 characters, so the length of the text cannot tell them from
        // a good key; the decoded size must be checked.
        QTest::newRow("31 bytes") << QString::fromLatin1(QByteArray(31, '\x11').toBase64()) << false;
        QTest::newRow("33 bytes") << QString::fromLatin1(QByteArray(33, '\x11').toBase64()) << false;
        // The space replaces one character, which keeps the length. Qt's default decoding skips
        // characters outside the alphabet, so strict decoding is needed to refuse this.
        QTest::newRow("white space") << good.left(20) + u' ' + good.mid(21) << false;
        // The repeated byte encodes as "ERER", so there are letters to replace. The minus sign
        // belongs to the URL-friendly alphabet, which is not accepted here.
        QTest::newRow("URL alphabet") << QString(good).replace(u'E', u'-') << false;
        QTest::newRow("empty") << QString() << false;
    }
    void publicKeysMustBeExactly32BytesOfBase64()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(Ed25519PublicKey::fromBase64(text).has_value(), accepted);
    }

    void signaturesVerifyOnlyTheSignedBytes()
    {
        const TestSigningKey key;
        const QByteArray message("the whole AppImage");
        // Hides the filler constant of the same name; this one is a real signature over the
        // message.
        const QByteArray signature = key.sign(message);
        QVERIFY(key.publicKey().verify(message, signature));

        QByteArray flipped = message;
        // Changes the lowest bit of one byte and keeps the length, the smallest damage a download
        // could have.
        flipped[3] = char(flipped[3] ^ 0x01);
        QVERIFY(!key.publicKey().verify(flipped, signature));
        QVERIFY(!key.publicKey().verify(message + '\n', signature));
        // A signature of the wrong size must give a plain false.
        QVERIFY(!key.publicKey().verify(message, signature.left(63)));
        // A second key pair must not accept what the first one signed, so every test key has to be
        // a new one. The release key must refuse it as well.
        QVERIFY(!TestSigningKey().publicKey().verify(message, signature));
        QVERIFY(!Ed25519PublicKey::releaseKey().verify(message, signature));
    }

    void replacesAWritableAppImageWhole()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("Tarnwhistle.AppImage"));
        QVERIFY(writeFile(path, "old program"));
        // Rights that a newly written file would not have by itself. The replacement receives
        // nothing but bytes, so it has to carry the executable bits over from the old file, or the
        // new program could not be started.
        QVERIFY(QFile::setPermissions(path,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                | QFileDevice::ExeGroup));
        QVERIFY(AppImageInstaller::canReplace(path));

        AppImageInstaller::replace(path, "new program");

        QCOMPARE(readFile(path), QByteArray("new program"));
        QVERIFY(QFile::permissions(path) & QFileDevice::ExeOwner);
        QVERIFY(QFile::permissions(path) & QFileDevice::ExeGroup);
        // No temporary file is left beside it.
        QCOMPARE(
            QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Tarnwhistle.AppImage"});
    }

    void theNewProgramStartsOnceTheOldOneHasEnded()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The new program is a shell script that writes this file, so the file's existence tells
        // that it has started.
        const QString marker = folder.filePath(QStringLiteral("started"));
        // A path with a space and a quote, as a user's folder may have.
        const QString program = folder.filePath(QStringLiteral("new \"Tarnwhistle\".AppImage"));
        QVERIFY(writeFile(program, QStringLiteral("#!/bin/sh\necho started > '%1'\n").arg(marker).toUtf8()));
        QVERIFY(QFile::setPermissions(
            program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QProcess oldProgram;
        oldProgram.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("read line")});
        QVERIFY(oldProgram.waitForStarted());

        QVERIFY(AppImageInstaller::startAfterProcessExits(program, oldProgram.processId()));
        // Nothing starts while the old program runs.
        QTest::qWait(500);
        QVERIFY(!QFile::exists(marker));
        // Closing the pipe makes the shell's read meet the end of its input, and the shell exits.
        oldProgram.closeWriteChannel();
        // Also collects the ended child. Until that happens, its process ID remains in the
        // system's table as if it still existed.
        QVERIFY(oldProgram.waitForFinished());

        // Checks again and again for up to 10 seconds, because the start happens in another
        // process at a time the test cannot know.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 10000);
    }

    void refusesWhatItMayNotReplace_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no path") << "none";
        QTest::newRow("missing file") << "missing";
        QTest::newRow("a folder") << "folder";
        QTest::newRow("read-only file") << "readOnlyFile";
        QTest::newRow("read-only folder") << "readOnlyFolder";
        QTest::newRow("relative path") << "relative";
    }
    void refusesWhatItMayNotReplace()
    {
        QFETCH(QString, kind);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString sub = folder.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(sub));
        // The program lies in a subfolder so that a row can take the rights away from that folder
        // while the temporary directory above it stays usable.
        QString path = sub + QStringLiteral("/Tarnwhistle.AppImage");
        QVERIFY(writeFile(path, "old program"));
        if (kind == QLatin1String("none")) {
            path.clear();
        } else if (kind == QLatin1String("missing")) {
            path = sub + QStringLiteral("/Other.AppImage");
        } else if (kind == QLatin1String("folder")) {
            path = sub;
        } else if (kind == QLatin1String("readOnlyFile")) {
            // The folder stays writable, so a new file could be put in place by renaming; the
            // file's own missing write permission must be respected all the same.
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        } else if (kind == QLatin1String("readOnlyFolder")) {
            // The reverse case: the file may be written, but nothing can be created beside it. The
            // executable bit stays so that the file can still be reached.
            QVERIFY(QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        } else if (kind == QLatin1String("relative")) {
            // Leads to the same existing, writable file, so its being relative is the one reason
            // to refuse it.
            path = QDir::current().relativeFilePath(path);
        }
        // Root is not held back by permission bits, so the two read-only rows would find
        // everything writable.
        if (::geteuid() == 0 && kind.startsWith(QLatin1String("readOnly"))) {
            QSKIP("root may write anywhere");
        }

        // The question and the action must agree: a path that canReplace turns down must make
        // replace throw as well, for callers that did not ask first.
        QVERIFY(!AppImageInstaller::canReplace(path));
        try {
            AppImageInstaller::replace(path, "new program");
            QFAIL("replaced what it may not");
        } catch (const SoftwareUpdateError& error) {
            QCOMPARE(error.kind(), SoftwareUpdateError::Kind::installationFailed);
        }
        // Gives back the folder's write permission, without which the temporary directory could
        // not delete the file in it. For the other rows it changes nothing that matters.
        QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The original program is checked in every row, also where the path pointed elsewhere: a
        // refusal must leave it whole.
        QCOMPARE(readFile(sub + QStringLiteral("/Tarnwhistle.AppImage")), QByteArray("old program"));
    }
};

// Runs the slots without a graphical application, so no display is needed. The include below
// brings in the code that moc generates, needed because the Q_OBJECT class is declared in a source
// file and not in a header.
QTEST_GUILESS_MAIN(AppcastTests)
#include "tst_appcast.moc"
