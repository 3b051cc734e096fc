/*
 * Tests JSON reading and writing, timestamps, blank text handling, stored settings and the system
 * clock. The small structs give the JSON reader nested input, and decodingFailure turns the
 * exception of a failed read into its message, so that a test can compare the whole text including
 * the path. Tests with many inputs take them from a table filled by the function of the same name
 * ending in _data. The settings test writes to a file in a temporary directory, and the clock test
 * relies on QCoro::waitFor to run the event loop while a sleep is pending.
 */
#include "Foundation/Clock.h"
#include "Foundation/Json.h"
#include "Foundation/Text.h"
#include "Foundation/Timestamp.h"
#include "Foundation/UserDefaults.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace tarnwhistle;

namespace {

// Small records in the shape of the service answers, to see the error paths of nested reads.
struct Run {
    qint64 id = 0;
    std::optional<QString> name;

    static Run fromJson(const QJsonValue& value)
    {
        const JsonObjectReader reader(value);
        // The braces fill the fields by position, so this order has to match the declaration order
        // in Run. They are also evaluated left to right, so if both members are bad, the id is the
        // one reported.
        return {reader.required<qint64>("id"), reader.optional<QString>("name")};
    }
    // A name without a value adds no member at all, so such a Run is written without a null.
    QJsonObject toJson() const { return JsonObjectWriter().set("id", id).set("name", name); }
};

struct Runs {
    QList<Run> workflowRuns;

    static Runs fromJson(const QJsonValue& value)
    {
        const JsonObjectReader reader(value);
        // Run::fromJson knows neither the list nor its own index. Messages such as
        // $.workflow_runs[1].id therefore depend on the surrounding reads putting their part of
        // the path in front.
        return {reader.required<QList<Run>>("workflow_runs")};
    }
    QJsonObject toJson() const { return JsonObjectWriter().set("workflow_runs", workflowRuns); }
};

// Read as the element of a root array, which gives paths that begin with an index, such as
// $[2].private. The field can't share the name of its JSON member, because private is a C++
// keyword.
struct Repository {
    bool isPrivate = false;

    static Repository fromJson(const QJsonValue& value)
    {
        return {JsonObjectReader(value).required<bool>("private")};
    }
    QJsonObject toJson() const { return JsonObjectWriter().set("private", isPrivate); }
};

// Runs a read and gives back the message of its DecodingError. Exceptions of other types are not
// caught here and go on to the test.
QString decodingFailure(const std::function<void()>& read)
{
    try {
        read();
    } catch (const DecodingError& error) {
        return error.errorDescription();
    }
    // A read that succeeds gives a text that no test expects, so the comparison fails and shows
    // what happened.
    return QStringLiteral("<no error>");
}

} // namespace

// Qt Test runs the private slots in the order of declaration. A slot ending in _data is not a
// test: it fills the table for its namesake, which then runs once per row.
class FoundationTests : public QObject {
    Q_OBJECT

private slots:
    void timestampRoundTripsThroughJsonText_data();
    void timestampRoundTripsThroughJsonText();
    void timestampConversions();

    void decodingFailuresNameThePath_data();
    void decodingFailuresNameThePath();
    void int64Boundaries_data();
    void int64Boundaries();
    void nullReadsAsMissingAndUnknownMembersAreIgnored();
    void absentOptionalsAreLeftOutWhenWriting();

    void blankText_data();
    void blankText();

    void settingsDefaultsKeepDataAndTextApart();
    void inMemoryDefaultsBehaveLikeTheFile();

    void systemClockSleepEndsEarlyOnStop();
};

void FoundationTests::timestampRoundTripsThroughJsonText_data()
{
    QTest::addColumn<double>("seconds");
    QTest::newRow("reference date") << 0.0;
    // Near 7.9e8 neighbouring doubles lie about 1.2e-7 apart, so the last digits of this literal
    // are already rounded here. The test asks for the stored double back, not for these digits.
    QTest::newRow("fraction") << 788918400.123456789;
    QTest::newRow("tiny fraction") << 1e-7;
    QTest::newRow("before 2001") << -86400.5;
    QTest::newRow("distant past") << Timestamp::distantPast().referenceSeconds();
    QTest::newRow("distant future") << Timestamp::distantFuture().referenceSeconds();
    // The sum is 0.30000000000000004 as a double and needs 17 significant digits in the text.
    // Writing fewer would read back as a neighbouring value.
    QTest::newRow("awkward binary fraction") << 0.1 + 0.2;
}

void FoundationTests::timestampRoundTripsThroughJsonText()
{
    QFETCH(double, seconds);
    const Timestamp time = Timestamp::fromReferenceSeconds(seconds);
    QJsonObject object;
    object.insert(QStringLiteral("t"), writeJson(time));
    // Going through bytes, and not just through the QJsonObject, brings the number formatting and
    // the parser into the test.
    const QByteArray text = serializeJson(object);
    const Timestamp back = JsonObjectReader(parseJson(text)).required<Timestamp>("t");
    QCOMPARE(back, time);
    // QCOMPARE on doubles accepts a relative difference of about 1e-12, so this check alone would
    // not show an exact round trip. The one before it uses the equality of Timestamp itself.
    QCOMPARE(back.referenceSeconds(), seconds);
}

void FoundationTests::timestampConversions()
{
    // Unix time 978307200 is midnight UTC at the start of 2001, the zero point of reference
    // seconds.
    QCOMPARE(Timestamp::fromUnixSeconds(978307200).referenceSeconds(), 0.0);
    QCOMPARE(
        Timestamp::fromReferenceSeconds(0).toDateTime(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    QVERIFY(Timestamp::distantPast() < Timestamp::fromUnixSeconds(0));
    // 4e9 Unix seconds fall in the year 2096, so distantFuture has to lie beyond that.
    QVERIFY(Timestamp::fromUnixSeconds(4e9) < Timestamp::distantFuture());
    QCOMPARE(Timestamp::fromReferenceSeconds(10) - Timestamp::fromReferenceSeconds(4), 6.0);
    QCOMPARE((Timestamp::fromReferenceSeconds(10) + 5).referenceSeconds(), 15.0);
    const Timestamp now = Timestamp::now();
    // The two clocks are read one after the other and one gives whole seconds, so a small
    // difference is normal.
    QVERIFY(std::abs(now.unixSeconds() - QDateTime::currentSecsSinceEpoch()) < 5);
}

void FoundationTests::decodingFailuresNameThePath_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("rootIsArray");
    QTest::addColumn<QString>("message");

    QTest::newRow("fractional id") << QByteArray(R"({"workflow_runs":[{"id":1.5}]})") << false
                                   << "$.workflow_runs[0].id: expected Int64";
    QTest::newRow("id as text") << QByteArray(R"({"workflow_runs":[{"id":1},{"id":"2"}]})") << false
                                << "$.workflow_runs[1].id: expected Int64";
    QTest::newRow("missing id") << QByteArray(R"({"workflow_runs":[{"name":"x"}]})") << false
                                << "$.workflow_runs[0].id: missing Int64";
    // A null counts as missing, while a value of another type, as in the next row, gives
    // "expected".
    QTest::newRow("null list") << QByteArray(R"({"workflow_runs":null})") << false
                               << "$.workflow_runs: missing Array";
    QTest::newRow("list is object") << QByteArray(R"({"workflow_runs":{}})") << false
                                    << "$.workflow_runs: expected Array";
    QTest::newRow("optional of wrong type") << QByteArray(R"({"workflow_runs":[{"id":1,"name":7}]})") << false
                                            << "$.workflow_runs[0].name: expected String";
    QTest::newRow("root not object") << QByteArray(R"([1])") << false << "$: expected Object";
    // Elements 2 and 3 both lack the member. The message names index 2, so reading stops at the
    // first failure in list order.
    QTest::newRow("missing bool in array") << QByteArray(R"([{"private":true},{"private":false},{},{}])")
                                           << true << "$[2].private: missing Bool";
    // The number 1 is not accepted as true.
    QTest::newRow("bool as number") << QByteArray(R"([{"private":true},{"private":1}])") << true
                                    << "$[1].private: expected Bool";
}

void FoundationTests::decodingFailuresNameThePath()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, rootIsArray);
    QFETCH(QString, message);
    const QString failure = decodingFailure([&] {
        if (rootIsArray) {
            readJson<QList<Repository>>(json);
        } else {
            readJson<Runs>(json);
        }
    });
    QCOMPARE(failure, message);
}

void FoundationTests::int64Boundaries_data()
{
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("max") << QByteArray("9223372036854775807") << true << std::numeric_limits<qint64>::max();
    QTest::newRow("min") << QByteArray("-9223372036854775808") << true << std::numeric_limits<qint64>::min();
    QTest::newRow("max + 1") << QByteArray("9223372036854775808") << false << qint64(0);
    // This is exactly 2^63, one more than the largest qint64. That maximum itself rounds up to
    // 2^63 as a double, so a range check of the form "value <= double(max)" would wrongly let this
    // through.
    QTest::newRow("2^63 as double") << QByteArray("9.223372036854775808e18") << false << qint64(0);
    // A number counts as an integer by its value, not its spelling: 42.0 and 1e3 are accepted, 0.5
    // is not.
    QTest::newRow("integral double") << QByteArray("42.0") << true << qint64(42);
    QTest::newRow("exponent") << QByteArray("1e3") << true << qint64(1000);
    QTest::newRow("fraction") << QByteArray("0.5") << false << qint64(0);
    QTest::newRow("huge") << QByteArray("1e300") << false << qint64(0);
    QTest::newRow("negative zero") << QByteArray("-0") << true << qint64(0);
}

void FoundationTests::int64Boundaries()
{
    QFETCH(QByteArray, number);
    QFETCH(bool, valid);
    QFETCH(qint64, expected);
    // The number is pasted in as raw text so that the parser sees the spelling of the row, which a
    // QJsonValue built in C++ would not keep.
    const QJsonValue document = parseJson("{\"id\":" + number + "}");
    const JsonObjectReader reader(document);
    if (!valid) {
        // The expected column plays no part in rows that are not valid; its zero is a filler.
        QVERIFY_THROWS_EXCEPTION(DecodingError, reader.required<qint64>("id"));
        return;
    }
    QCOMPARE(reader.required<qint64>("id"), expected);
}

void FoundationTests::nullReadsAsMissingAndUnknownMembersAreIgnored()
{
    const Runs runs
        = readJson<Runs>(QByteArray(R"({"workflow_runs":[{"id":7,"name":null,"extra":[1,2]}],"x":1})"));
    QCOMPARE(runs.workflowRuns.size(), 1);
    QCOMPARE(runs.workflowRuns[0].id, 7);
    QVERIFY(!runs.workflowRuns[0].name.has_value());

    const JsonObjectReader reader(parseJson(R"({"a":null,"b":true})"));
    QVERIFY(!reader.contains("a"));
    QVERIFY(!reader.contains("c"));
    // The fallback applies to a null member too. In the next line the member is present, so its
    // true wins over the fallback false.
    QCOMPARE(reader.value<bool>("a", true), true);
    QCOMPARE(reader.value<bool>("b", false), true);

    // The first 17 characters end with the opening bracket. What follows it is left open, so the
    // test doesn't depend on the wording of the parse error.
    QCOMPARE(decodingFailure([] { parseJson("{\"a\":"); }).left(17), QStringLiteral("$: invalid JSON ("));
    // A space is not allowed in a host name, so the string is of the right JSON type but still no
    // valid URL.
    QCOMPARE(decodingFailure([] { readJson<QUrl>(QJsonValue(QStringLiteral("http://exa mple.com"))); }),
        QStringLiteral("$: expected URL"));
    QCOMPARE(
        decodingFailure([] { readJson<QUrl>(QJsonValue(QString())); }), QStringLiteral("$: expected URL"));
}

void FoundationTests::absentOptionalsAreLeftOutWhenWriting()
{
    const QJsonObject withoutName = Run{5, std::nullopt}.toJson();
    // Comparing the whole key list also rules out a "name" member holding null, which a lookup of
    // its value could miss.
    QCOMPARE(withoutName.keys(), QStringList{QStringLiteral("id")});
    const QJsonObject withName = Run{5, QStringLiteral("build")}.toJson();
    QCOMPARE(withName.value(QStringLiteral("name")).toString(), QStringLiteral("build"));
    QCOMPARE(serializeJson(withoutName), QByteArray(R"({"id":5})"));
}

void FoundationTests::blankText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("blank");
    QTest::addColumn<QString>("trimmedText");

    QTest::newRow("empty") << QString() << true << QString();
    QTest::newRow("spaces, tab, line feed") << QStringLiteral("  \t\n") << true << QString();
    // Line separator, paragraph separator, next line, no-break space and ideographic space: a
    // check for ASCII white space alone would take this for text.
    QTest::newRow("unicode separators")
        << QString::fromUtf8("\u2028\u2029\u0085\u00a0\u3000") << true << QString();
    // White space goes from both ends only; the space between A and b stays.
    QTest::newRow("text inside") << QStringLiteral(" \tA b\n") << false << QStringLiteral("A b");
}

void FoundationTests::blankText()
{
    QFETCH(QString, text);
    QFETCH(bool, blank);
    QFETCH(QString, trimmedText);
    QCOMPARE(isBlank(text), blank);
    QCOMPARE(trimmed(text), trimmedText);
    QCOMPARE(nonBlankTrimmed(text).has_value(), !blank);
}

void FoundationTests::settingsDefaultsKeepDataAndTextApart()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("defaults.conf"));
    // The length is given because the bytes are not plain text: 7 for the JSON, then a line feed,
    // 0x01 and 0xff. The last never occurs in valid UTF-8, so a detour through a string would
    // damage the payload.
    const QByteArray payload("{\"a\":1}\n\x01\xff", 10);
    {
        QSettingsUserDefaults defaults(path);
        defaults.setData(QStringLiteral("Tarnwhistle.UserSettings"), payload);
        defaults.setString(
            QStringLiteral("Tarnwhistle.LastSoftwareUpdateFeedChannel"), QStringLiteral("normal"));
        // QSettings spells a stored byte array as @ByteArray(...) in its text format, so this
        // string checks that real text of that form still comes back as text.
        defaults.setString(QStringLiteral("Text.LooksLikeData"), QStringLiteral("@ByteArray(x)"));
    }
    // The writing store ended with the block above, so these reads go through a store that did
    // none of the writing.
    QSettingsUserDefaults defaults(path);
    QCOMPARE(defaults.data(QStringLiteral("Tarnwhistle.UserSettings")), std::optional<QByteArray>(payload));
    QVERIFY(!defaults.string(QStringLiteral("Tarnwhistle.UserSettings")).has_value());
    QCOMPARE(defaults.string(QStringLiteral("Tarnwhistle.LastSoftwareUpdateFeedChannel")),
        std::optional<QString>(QStringLiteral("normal")));
    QVERIFY(!defaults.data(QStringLiteral("Tarnwhistle.LastSoftwareUpdateFeedChannel")).has_value());
    QCOMPARE(defaults.string(QStringLiteral("Text.LooksLikeData")),
        std::optional<QString>(QStringLiteral("@ByteArray(x)")));
    QVERIFY(!defaults.data(QStringLiteral("Missing")).has_value());

    defaults.remove(QStringLiteral("Tarnwhistle.UserSettings"));
    // A second store on the same path has to see the removal while the first one still exists.
    QVERIFY(!QSettingsUserDefaults(path).data(QStringLiteral("Tarnwhistle.UserSettings")).has_value());

    // Naming a foreign domain must leave the settings alone; only the application's own domain
    // clears them.
    defaults.removePersistentDomain(QStringLiteral("some.other.domain"));
    QVERIFY(defaults.string(QStringLiteral("Tarnwhistle.LastSoftwareUpdateFeedChannel")).has_value());
    defaults.removePersistentDomain(applicationDefaultsDomain);
    QVERIFY(!QSettingsUserDefaults(path).string(QStringLiteral("Tarnwhistle.LastSoftwareUpdateFeedChannel")));
}

void FoundationTests::inMemoryDefaultsBehaveLikeTheFile()
{
    InMemoryUserDefaults defaults;
    defaults.setData(QStringLiteral("k"), QByteArray("v"));
    QVERIFY(!defaults.string(QStringLiteral("k")).has_value());
    QCOMPARE(defaults.data(QStringLiteral("k")), std::optional<QByteArray>(QByteArray("v")));
    // A key holds one value of one kind, so writing text replaces the data stored under it.
    defaults.setString(QStringLiteral("k"), QStringLiteral("t"));
    QVERIFY(!defaults.data(QStringLiteral("k")).has_value());
    defaults.removePersistentDomain(applicationDefaultsDomain);
    QVERIFY(defaults.isEmpty());
}

void FoundationTests::systemClockSleepEndsEarlyOnStop()
{
    SystemClock& clock = SystemClock::shared();
    QVERIFY(QCoro::waitFor(clock.sleep(0.001)));
    // A negative duration counts as a sleep that ran to its end, so the result is true, as for a
    // normal one.
    QVERIFY(QCoro::waitFor(clock.sleep(-5)));

    std::stop_source stop;
    // The timer fires from the event loop that waitFor runs, so the stop arrives while the
    // hour-long sleep is under way.
    QTimer::singleShot(10, [&stop] { stop.request_stop(); });
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(!QCoro::waitFor(clock.sleep(3600, stop.get_token())));
    // The bound is generous for slow machines but far below the 3600 seconds asked for, so only a
    // sleep cut short can meet it.
    QVERIFY(elapsed.elapsed() < 60'000);

    // The token is already stopped here, and a stop requested before the call has to give false as
    // well.
    QVERIFY(!QCoro::waitFor(clock.sleep(1, stop.get_token())));
}

// Supplies a QCoreApplication without a GUI; timers and the event loop need one. The moc include
// after it is required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(FoundationTests)
#include "tst_foundation.moc"
