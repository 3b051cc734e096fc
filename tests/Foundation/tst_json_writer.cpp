/*
 * Holds serializeJson to the bytes that QJsonDocument::toJson writes in compact form for the same
 * value. Each _data function fills a table, and Qt Test runs the test of the same name once per
 * row; random values from a fixed seed widen the range. The expected bytes are made by Qt at run
 * time, so the comparison follows the Qt it runs with. The one departure is a U+FEFF at the start
 * of a string, for which Qt's text is edited before the comparison.
 */
#include "Foundation/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>

using namespace tarnwhistle;

namespace {

// A QJsonDocument has an array or an object at its root, so a single number or string is wrapped
// in an array before it comes here.
QByteArray qtText(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Takes UTF-16 units as they are, with their count, so lone surrogates and a zero unit survive.
// QString copies them, so the list may go once the call ends.
QString fromUnits(std::initializer_list<char16_t> units)
{
    return QString(reinterpret_cast<const QChar*>(std::data(units)), static_cast<qsizetype>(units.size()));
}

double fromBits(quint64 bits)
{
    double value = 0;
    // Copying the bytes keeps the exact bit pattern, where a cast would convert the number. A
    // random pattern may be a denormal, an infinity or a NaN.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

// The compact writer must give exactly the bytes Qt's own writer gives: stored payloads written
// before and after must compare equal, and readers elsewhere parse them with Qt.
class JsonWriterTests : public QObject {
    Q_OBJECT

private slots:
    void numbers_data();
    void numbers();
    void strings_data();
    void strings();
    void textsOpeningWithAByteOrderMarkReadBack_data();
    void textsOpeningWithAByteOrderMarkReadBack();
    void structures();
    void parsedDocuments_data();
    void parsedDocuments();
    void randomValues();
};

void JsonWriterTests::numbers_data()
{
    QTest::addColumn<QJsonValue>("value");
    // Above 2^53 neighbouring doubles lie 2 apart, which is why the rows step by 1 below it and by
    // 2 above it. Qt writes the infinities and NaN further down as null.
    constexpr double two53 = 9007199254740992.0;
    const struct {
        const char* name;
        double value;
    } doubles[] = {
        {"zero", 0.0},
        {"negative zero", -0.0},
        {"one", 1.0},
        {"minus one", -1.0},
        {"tenth", 0.1},
        {"half", 0.5},
        {"small", 1e-7},
        {"tiny", 1e-300},
        {"denormal", 5e-324},
        {"1e21", 1e21},
        {"1e300", 1e300},
        {"largest", std::numeric_limits<double>::max()},
        {"2^53", two53},
        {"-2^53", -two53},
        {"2^53 - 1", two53 - 1},
        {"2^53 + 2", two53 + 2},
        {"2^63", 9223372036854775808.0},
        {"stored time", 780000000.25},
        {"whole stored time", 780000000.0},
        {"distant past", -63114076800.0},
        {"fraction", 123456.789},
        {"awkward", 0.1 + 0.2},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"minus infinity", -std::numeric_limits<double>::infinity()},
        {"not a number", std::nan("")},
    };
    for (const auto& row : doubles) {
        QTest::newRow(row.name) << QJsonValue(row.value);
    }
    // These go in as qint64, not double: 9007199254740993 as a double would round to
    // 9007199254740992 and lose its last digit.
    QTest::newRow("int64 max") << QJsonValue(std::numeric_limits<qint64>::max());
    QTest::newRow("int64 min") << QJsonValue(std::numeric_limits<qint64>::min());
    QTest::newRow("int64 2^53 + 1") << QJsonValue(qint64(9007199254740993));
    QTest::newRow("int") << QJsonValue(-42);
}

void JsonWriterTests::numbers()
{
    QFETCH(QJsonValue, value);
    const QJsonArray array{value};
    QCOMPARE(serializeJson(array), qtText(array));
}

void JsonWriterTests::strings_data()
{
    QTest::addColumn<QString>("text");

    QString ascii;
    for (char16_t unit = 0; unit < 0x80; ++unit) {
        ascii.append(QChar(unit));
    }
    QTest::newRow("every ASCII unit") << ascii;
    QTest::newRow("empty") << QString();
    QTest::newRow("quotes and backslashes") << QStringLiteral(R"(say "hi" \ back\slash / slash)");
    QTest::newRow("two-byte UTF-8") << QString::fromUtf8("Grüße, ½ ß");
    QTest::newRow("three-byte UTF-8") << QString::fromUtf8("日本語 €");
    QTest::newRow("surrogate pair") << QString::fromUtf8("emoji 😀 end");
    QTest::newRow("lone high surrogate at end") << fromUnits({u'a', 0xd83d});
    QTest::newRow("lone high surrogate before text") << fromUnits({0xd83d, u'a'});
    QTest::newRow("lone low surrogate") << fromUnits({u'a', 0xde00, u'b'});
    // The first high surrogate stands alone and the second pairs with the low one to make U+1F600,
    // so a writer must look at the next unit before it joins two.
    QTest::newRow("high, high, low") << fromUnits({0xd83d, 0xd83d, 0xde00});
    // 0x7f is the last unit that takes one byte in UTF-8 and 0x80 the first that takes two; 0xffff
    // and 0xfffe take three.
    QTest::newRow("non-ASCII then control") << fromUnits({0xe9, 0x1, 0xe9, 0x7f, 0x80, 0xffff, 0xfffe});
}

void JsonWriterTests::strings()
{
    QFETCH(QString, text);
    QJsonArray array{text};
    QCOMPARE(serializeJson(array), qtText(array));
    QJsonObject object;
    // The text serves as key and value, so the writing of keys meets the same cases, the empty
    // string included.
    object.insert(text, text);
    QCOMPARE(serializeJson(object), QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void JsonWriterTests::textsOpeningWithAByteOrderMarkReadBack_data()
{
    QTest::addColumn<QString>("text");
    const QChar mark(u'\uFEFF');
    QTest::newRow("alone") << QString(mark);
    QTest::newRow("before letters") << mark + QStringLiteral("Fix");
    QTest::newRow("twice") << QString(mark) + mark + QStringLiteral("x");
    QTest::newRow("before a letter beyond ASCII") << mark + QStringLiteral("\u00e9");
    QTest::newRow("before an escape") << mark + QStringLiteral("\n");
}

// Qt's parser drops a U+FEFF that opens a text written without escapes, so the writer escapes
// that one mark (and only it: the rest is as Qt writes it), and the text reads back whole.
void JsonWriterTests::textsOpeningWithAByteOrderMarkReadBack()
{
    QFETCH(QString, text);
    QJsonObject object;
    object.insert(text, text);
    const QByteArray written = serializeJson(object);
    QCOMPARE(parseJson(written).toObject(), object);
    QCOMPARE(QJsonDocument::fromJson(written).object().value(text).toString(), text);
    QByteArray qtWritten = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // The pattern includes the opening quote, so a mark further in keeps its three raw bytes: in
    // the row "twice" the first mark becomes an escape and the second does not. Key and value are
    // both replaced.
    QCOMPARE(written, qtWritten.replace("\"\xef\xbb\xbf", "\"\\ufeff"));
}

void JsonWriterTests::structures()
{
    QJsonObject inner;
    // QJsonObject keeps its keys sorted, so "b" put in before "a" must still be written after it,
    // as must "zeta" after "alpha" below.
    inner.insert(QStringLiteral("b"), QJsonArray{true, false, QJsonValue::Null, QJsonArray(), QJsonObject()});
    inner.insert(QStringLiteral("a"), QJsonValue::Null);
    QJsonObject outer;
    outer.insert(QStringLiteral("zeta"), inner);
    outer.insert(QStringLiteral("alpha"), QJsonArray{1, 2.5, QStringLiteral("x"), inner});
    outer.insert(QStringLiteral("empty"), QJsonObject());
    QCOMPARE(serializeJson(outer), QJsonDocument(outer).toJson(QJsonDocument::Compact));
    QCOMPARE(serializeJson(QJsonObject()), QByteArray("{}"));
    QCOMPARE(serializeJson(QJsonArray()), QByteArray("[]"));
}

void JsonWriterTests::parsedDocuments_data()
{
    QTest::addColumn<QByteArray>("json");
    // 12345678901234567890 is beyond the largest qint64, 9223372036854775807, so it can be held
    // only as a double, while the last two numbers fit a qint64.
    QTest::newRow("numbers as written by others") << QByteArray(
        R"([1e3,1.0,-0,-0.0,12345678901234567890,0.000001,1E-7,9007199254740993,-9223372036854775808])");
    QTest::newRow("escapes") << QByteArray(
        R"({"k\u0001":"\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\","\u2028":"x"})");
    QTest::newRow("nesting") << QByteArray(R"({"a":[{"b":[[],{}]},null,true],"c":{"d":{"e":"f"}}})");
}

void JsonWriterTests::parsedDocuments()
{
    QFETCH(QByteArray, json);
    const QJsonDocument document = QJsonDocument::fromJson(json);
    // Text that cannot be parsed gives a null document, so a broken row stops here.
    QVERIFY(!document.isNull());
    if (document.isArray()) {
        QCOMPARE(serializeJson(document.array()), document.toJson(QJsonDocument::Compact));
    } else {
        QCOMPARE(serializeJson(document.object()), document.toJson(QJsonDocument::Compact));
    }
}

void JsonWriterTests::randomValues()
{
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    QRandomGenerator random(20240501);
    QJsonArray values;
    for (int i = 0; i < 4000; ++i) {
        switch (random.bounded(4)) {
        case 0:
            values.append(fromBits(random.generate64()));
            break;
        case 1:
            values.append(static_cast<qint64>(random.generate64()));
            break;
        case 2:
            // A shift of 0 to 63 bits spreads the sizes: 0 keeps the full number, 63 leaves 0 or
            // -1.
            values.append(
                static_cast<double>(static_cast<qint64>(random.generate64()) >> random.bounded(64)));
            break;
        default: {
            QString text;
            const int length = random.bounded(12);
            for (int j = 0; j < length; ++j) {
                // Mostly the interesting ranges: ASCII, controls, Latin-1, surrogates.
                const char16_t ranges[] = {0x20, 0x80, 0x800, 0xd800, 0xdc00, 0xe000};
                const char16_t base = ranges[random.bounded(6)];
                // The first range runs from 0x20 to 0x5f and so holds the quote and the backslash.
                // A high surrogate followed by chance by a low one makes a pair; other orders
                // leave them alone.
                text.append(QChar(static_cast<char16_t>(base + random.bounded(0x40))));
            }
            values.append(text);
        }
        }
    }
    QCOMPARE(serializeJson(values), qtText(values));
}

QTEST_GUILESS_MAIN(JsonWriterTests)
#include "tst_json_writer.moc"
