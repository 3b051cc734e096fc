/*
 * Qt Test cases that run each JSON document through two readings and fail on a mismatch. Documents
 * come from a fixed table of rows or from DocumentGenerator, which writes them from a seed. A
 * judge function takes the raw bytes, does both readings and returns a description of the first
 * difference, or an empty string. There are three judges, one for the bare reader, one for stored
 * items and one for search answers, and an empty string is what lets a test go on. The generator
 * keeps state between calls, so a generated document depends on its seed and on what was drawn
 * before it.
 */
#include "Foundation/DirectJsonReader.h"
#include "Foundation/Json.h"
#include "GitHub/GitHubDirectWire.h"
#include "GitHub/GitHubGraphQLRecords.h"
#include "Models/NotificationItem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <optional>
#include <variant>

using namespace tarnwhistle;

// The direct reading of JSON must never disagree with the general one (QJsonDocument and the
// readers over it): on every input it either gives exactly what the general reading gives or
// gives up. These tests hold the two side by side on inputs written to hit the edges and on
// many generated ones, at the reader itself and at both of its callers, the search answers
// and the stored items.

namespace {

// `bytes` with everything outside printable ASCII spelled as \xHH, for failure messages.
QByteArray printable(const QByteArray& bytes)
{
    // The cast to uchar matters where char is signed: 0xef would be negative there and pass the
    // test for being below 0x20 by accident, then print as a long number. Short values are padded,
    // so a newline comes out as \x0a.
    QByteArray out;
    for (const char c : bytes) {
        const auto byte = static_cast<uchar>(c);
        if (byte < 0x20 || byte >= 0x7f) {
            out += "\\x" + QByteArray::number(byte, 16).rightJustified(2, '0');
        } else {
            out += c;
        }
    }
    return out;
}

// Compares the bits, not the values. With == the zeros 0.0 and -0.0 would count as equal, and the
// difference in sign that several rows look for would go unseen.
bool sameDouble(double left, double right)
{
    return std::memcmp(&left, &right, sizeof left) == 0;
}

// ---- The reader ------------------------------------------------------------------------------

// How the direct reading takes the numbers of a document.
enum class Numbers { asDoubles, asIntegers, skipped };

// One member of a top-level object as the direct reading took it.
struct DirectMember {
    // At most one of number and integer is set. When either is set, or skipped is true, value
    // keeps its default, which is a JSON null, so a judge has to look at those three before it
    // looks at value.
    QString key;
    QJsonValue value; // texts, booleans, null
    std::optional<double> number;
    std::optional<qint64> integer;
    // Marks a member that was passed over without taking its value, so there is nothing to
    // compare.
    bool skipped = false;
};

// The members of the object `document`, read directly; nothing when the reading gave up.
std::optional<QList<DirectMember>> readMembersDirectly(const QByteArray& document, Numbers numbers)
{
    // One declined value ends the whole reading: the exception leaves eachMember and the members
    // gathered so far are dropped. An exception of another type is not turned into an empty
    // result.
    try {
        DirectJsonReader in(document);
        QList<DirectMember> members;
        in.eachMember([&](std::string_view key) {
            DirectMember member;
            // Latin-1 turns each byte into one character, which is exact for ASCII names such as
            // m0 that anyObject writes.
            member.key = QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size()));
            switch (in.nextKind()) {
            case DirectJsonReader::Kind::text:
                member.value = in.string();
                break;
            case DirectJsonReader::Kind::number:
                if (numbers == Numbers::asDoubles) {
                    member.number = in.number();
                } else if (numbers == Numbers::asIntegers) {
                    member.integer = in.integer();
                } else {
                    in.skipValue();
                    member.skipped = true;
                }
                break;
            case DirectJsonReader::Kind::boolean:
                member.value = in.boolean();
                break;
            case DirectJsonReader::Kind::null:
                // A kind of null does not settle the matter; if takeNull returns false, the
                // document is given up instead of a null being recorded.
                if (!in.takeNull()) {
                    DirectJsonReader::decline();
                }
                member.value = QJsonValue::Null;
                break;
            case DirectJsonReader::Kind::object:
            case DirectJsonReader::Kind::array:
                // Nested values are not compared here. They still take part, since passing over
                // them must succeed for the document to count as read.
                in.skipValue();
                member.skipped = true;
            }
            members.append(member);
        });
        // The members count only if finish also returns without declining, so it has to come
        // before the return.
        in.finish();
        return members;
    } catch (const DirectReadDeclined&) {
        return std::nullopt;
    }
}

// Where the direct reading of `document` differs from the general one; empty where they agree.
QString readerDisagreement(const QByteArray& document)
{
    QJsonParseError error;
    const QJsonDocument general = QJsonDocument::fromJson(document, &error);
    const bool generalReads = error.error == QJsonParseError::NoError;

    // Passed over as a whole.
    bool skipped = false;
    // The check goes one way. Declining is an allowed outcome, so the empty catch leaves skipped
    // false and the test goes on; only accepting what the general parser refuses is a
    // disagreement.
    try {
        DirectJsonReader in(document);
        in.skipValue();
        in.finish();
        skipped = true;
    } catch (const DirectReadDeclined&) {
    }
    if (skipped && !generalReads) {
        return QStringLiteral("passed over, but the general parser refuses it: ") + error.errorString();
    }

    // Each way of taking numbers gets a pass of its own, because a single declined number gives up
    // the whole document. A document with 1.5 in it may yield nothing as integers and still be
    // compared as doubles.
    for (const Numbers numbers : {Numbers::asDoubles, Numbers::asIntegers, Numbers::skipped}) {
        const std::optional<QList<DirectMember>> members = readMembersDirectly(document, numbers);
        if (!members) {
            continue;
        }
        // The direct reading was asked for the members of an object, so a general result that is
        // valid but has an array at the top is a disagreement too.
        if (!generalReads || !general.isObject()) {
            return QStringLiteral("read, but the general parser refuses it: ") + error.errorString();
        }
        const QJsonObject object = general.object();
        for (const DirectMember& member : *members) {
            const QJsonValue expected = object.value(member.key);
            const QString where = QStringLiteral("member \"%1\": ").arg(member.key);
            if (member.skipped) {
                continue;
            }
            // The general side goes through JsonTraits, not through a double, so large integers
            // are compared exactly. A DecodingError there means that the direct reading found an
            // integer where the general one has none.
            if (member.integer) {
                try {
                    const qint64 wanted = JsonTraits<qint64>::read(expected);
                    if (wanted != *member.integer) {
                        return where
                            + QStringLiteral("integer %1, generally %2").arg(*member.integer).arg(wanted);
                    }
                } catch (const DecodingError&) {
                    return where + QStringLiteral("integer %1, generally no integer").arg(*member.integer);
                }
                // Falling through would compare the untouched null in member.value with a number
                // and report a false difference. The same holds for the continue after the
                // doubles.
                continue;
            }
            if (member.number) {
                // The message prints the sign bit apart from the value, so that two zeros
                // differing only in sign can be told apart in it.
                if (!expected.isDouble() || !sameDouble(expected.toDouble(), *member.number)) {
                    return where
                        + QStringLiteral("number %1 (sign %2), generally %3 (sign %4)")
                              .arg(*member.number, 0, 'g', 17)
                              .arg(QChar(std::signbit(*member.number) ? u'-' : u'+'))
                              .arg(expected.toDouble(), 0, 'g', 17)
                              .arg(QChar(std::signbit(expected.toDouble()) ? u'-' : u'+'));
                }
                continue;
            }
            // The message gives lengths in UTF-16 units because a lost U+FEFF is invisible in
            // print: the text a, U+FEFF, x has 3 units, and 2 once the mark is dropped.
            if (member.value.isString()) {
                if (!expected.isString() || expected.toString() != member.value.toString()) {
                    return where
                        + QStringLiteral("text of %1 units, generally %2 units")
                              .arg(member.value.toString().size())
                              .arg(expected.toString().size());
                }
            } else if (member.value != expected) {
                return where + QStringLiteral("another value");
            }
        }
    }
    return {};
}

// ---- The stored items ------------------------------------------------------------------------

QString itemDisagreement(const QByteArray& document)
{
    // Unlike the other two judges, this one has no outcome for giving up. Both readings must yield
    // equal items or both must fail with the same error description. The general reading runs
    // first, and expected stays empty exactly when it threw a DecodingError.
    std::optional<NotificationItem> expected;
    QString expectedError;
    try {
        expected = readJson<NotificationItem>(document);
    } catch (const DecodingError& error) {
        expectedError = error.errorDescription();
    }
    try {
        const NotificationItem item = NotificationItem::fromJsonText(document);
        if (!expected) {
            return QStringLiteral("read, but the general reading fails: ") + expectedError;
        }
        // Equal items must also hash alike, or a hash container would treat the two readings of
        // one document as different entries.
        if (!(item == *expected) || qHash(item) != qHash(*expected)) {
            return QStringLiteral("another item");
        }
        if (item.title.size() != expected->title.size() || item.detail.size() != expected->detail.size()) {
            return QStringLiteral("other texts");
        }
        // Compared bit by bit, apart from the item's own equality, since an ordinary comparison of
        // doubles takes 0.0 and -0.0 as equal.
        if (!sameDouble(item.createdAt.referenceSeconds(), expected->createdAt.referenceSeconds())
            || !sameDouble(item.updatedAt.referenceSeconds(), expected->updatedAt.referenceSeconds())) {
            return QStringLiteral("other times: %1 and %2 for %3 and %4")
                .arg(item.createdAt.referenceSeconds(), 0, 'g', 17)
                .arg(item.updatedAt.referenceSeconds(), 0, 'g', 17)
                .arg(expected->createdAt.referenceSeconds(), 0, 'g', 17)
                .arg(expected->updatedAt.referenceSeconds(), 0, 'g', 17);
        }
    } catch (const DecodingError& error) {
        if (expected) {
            return QStringLiteral("fails, but the general reading reads it: ") + error.errorDescription();
        }
        // Failing on both sides is not enough: the descriptions must match, so that a caller sees
        // the same error whichever way the text was read.
        if (error.errorDescription() != expectedError) {
            return QStringLiteral("fails with \"%1\", generally with \"%2\"")
                .arg(error.errorDescription(), expectedError);
        }
    }
    return {};
}

// ---- The search answers ----------------------------------------------------------------------

using SearchAnswer = GraphQLResponse<GraphQLSearchResponse>;

// Compares readDirectly with the general path, which parses the body and then reads the record
// from the parsed value. A DecodingError from either step of the general path leaves expected
// empty.
QString searchDisagreement(const QByteArray& body)
{
    std::optional<SearchAnswer> expected;
    QString expectedError;
    try {
        expected = githubwire::readWire<SearchAnswer>(parseJson(body));
    } catch (const DecodingError& error) {
        expectedError = error.errorDescription();
    }
    const std::optional<SearchAnswer> direct = githubwire::readDirectly<SearchAnswer>(body);
    if (!direct) {
        // Giving up is allowed for every body, even one the general path reads, so it ends the
        // comparison as agreement.
        return {};
    }
    if (!expected) {
        return QStringLiteral("read, but the general reading fails: ") + expectedError;
    }
    if (!(*direct == *expected)) {
        return QStringLiteral("another answer");
    }
    return {};
}

// ---- Generated documents ---------------------------------------------------------------------

// Documents of the shapes the callers read, from a seed, with the values drawn towards the
// edges: texts beyond ASCII (byte-order marks among them), escapes, surrogates, broken UTF-8,
// numbers near the ends of their ranges, zeros with signs and exponents, fractions that round
// to nothing, unknown members, and now and then a document damaged after it was written.
class DocumentGenerator {
public:
    // Equal seeds followed by equal calls give equal documents. The generator runs on from one
    // document to the next, so document 57 of a seed is reached by making documents 0 to 56 first,
    // and a changed draw alters what follows it.
    explicit DocumentGenerator(quint32 seed)
        : m_random(seed)
    {
    }

    // Gives 0 to bound - 1, so bound must be at least 1.
    int below(int bound) { return static_cast<int>(m_random.bounded(bound)); }
    // The draw is 0 to 99, so chance(30) holds for the 30 values 0 to 29.
    bool chance(int percent) { return below(100) < percent; }

    // The choices are equally likely and the list must not be empty. Choices picked as const char*
    // end at their first zero byte, so one that holds such a byte has to be picked as QByteArray.
    template <class T> T pick(std::initializer_list<T> choices)
    {
        return choices.begin()[below(int(choices.size()))];
    }

    // With leadingNonZero the first digit is drawn from 1 to 9, because JSON allows no leading
    // zero in a number of several digits. Digits after a decimal point leave it off.
    QByteArray digits(int count, bool leadingNonZero = false)
    {
        QByteArray out;
        for (int i = 0; i < count; ++i) {
            out += char('0' + (i == 0 && leadingNonZero ? 1 + below(9) : below(10)));
        }
        return out;
    }

    // The inside of a JSON text.
    QByteArray textContent()
    {
        // Joins zero to five pieces, so that marks, escapes and plain letters meet in many orders
        // and the empty text occurs as well.
        QByteArray out;
        const int pieces = below(6);
        for (int i = 0; i < pieces; ++i) {
            const int roll = below(12);
            // In a smooth document rolls 8 and 9, the malformed pieces, are turned into roll 0.
            // Plain pieces then take 4 of the 12 rolls instead of 2.
            switch (m_rough || (roll != 8 && roll != 9) ? roll : 0) {
            case 0:
            case 1:
                out += pick<const char*>({"a", "Fix", " ", "x y", "#7", "octo/repo", "~"});
                break;
            case 2:
            case 3:
                out += "\xef\xbb\xbf"; // U+FEFF
                break;
            case 4:
                out += pick<const char*>({"\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x9a\x80", "\xee\x80\x80",
                    "\xc2\xa0", "\xef\xbb\xbf\xef\xbb\xbf", "\x7f"});
                break;
            case 5:
                out += pick<const char*>(
                    {R"(\")", R"(\\)", R"(\/)", R"(\b)", R"(\f)", R"(\n)", R"(\r)", R"(\t)"});
                break;
            case 6:
                // A smooth document leaves out the escaped zero character, the surrogates and the
                // code points such as U+FFFE from this list.
                if (!m_rough) {
                    out += pick<const char*>(
                        {R"(\ufeff)", R"(\uFEFF)", R"(\u00e9)", R"(\u0041)", R"(\u20ac)"});
                    break;
                }
                out += pick<const char*>({R"(\ufeff)", R"(\uFEFF)", R"(\u00e9)", R"(\u0041)", R"(\u0000)",
                    R"(\ud83d\ude80)", R"(\ud83d)", R"(\ude80)", R"(\ufffe)", R"(\ufdd0)", R"(\uffff)"});
                break;
            case 7: {
                static constexpr char hex[] = "0123456789abcdefABCDEF";
                out += "\\u";
                for (int d = 0; d < 4; ++d) {
                    out += hex[below(22)];
                }
                break;
            }
            case 8:
                // Not well-formed, or a code point that only the general reading judges.
                out += pick<const char*>(
                    {"\xff", "\x80", "\xc0\xaf", "\xe6\x97", "\xed\xa0\x80", "\xed\xbf\xbf", "\xef\xbf\xbe",
                        "\xef\xb7\x90", "\xf4\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xe0\x80\x80"});
                break;
            case 9:
                // Raw control characters and escapes that JSON does not know. The lone backslash
                // at the end takes the next piece with it, or the closing quote if it comes last.
                out += pick<const char*>({"\x01", "\x1f", "\t", R"(\x)", R"(\u12)", R"(\U0041)", "\\"});
                break;
            default:
                // Puts the mark after a letter, after a letter beyond ASCII and after an escape,
                // which are the places where a text decoded in pieces would start a new piece.
                out += pick<const char*>(
                    {"a\xef\xbb\xbfx", "\xc3\xa9\xef\xbb\xbf", "\\n\xef\xbb\xbf", "Gr\xc3\xbc\xc3\x9f"});
            }
        }
        // A mark that opens a text sends it the general way (whose parser drops it).
        if (!m_rough && out.startsWith("\xef\xbb\xbf")) {
            out.prepend('a');
        }
        return out;
    }

    QByteArray text() { return '"' + textContent() + '"'; }

    QByteArray number()
    {
        const QByteArray sign = chance(30) ? "-" : "";
        switch (below(12)) {
        case 0:
            return QByteArray::number(below(2001) - 1000);
        case 1:
            // From 20 digits on the value is beyond a signed 64-bit integer, and with 19 it may be
            // on either side of the limit.
            return sign + digits(1 + below(25), true);
        case 2:
            // The values sit on both sides of the signed 64-bit limits. 9007199254740993 is 2^53 +
            // 1, which a double cannot hold: read through a double it becomes 9007199254740992, so
            // it shows whether the integer was kept exact.
            return pick<const char*>({"9223372036854775807", "9223372036854775808", "-9223372036854775808",
                "-9223372036854775809", "9999999999999999999", "-9999999999999999999", "999999999999999999",
                "1000000000000000000", "18446744073709551616", "9007199254740993", "9007199254740993.0",
                "-9007199254740993e0"});
        case 3:
            return pick<const char*>({"0", "-0", "-0.0", "-0e0", "-0.0E+3", "0.000", "-0.0e-5", "0e999",
                "-0E-999", "-0.000000", "0.0e+0"});
        case 4:
            return sign + (chance(50) ? QByteArray("0") : digits(1 + below(18), true)) + "."
                + digits(1 + below(30));
        case 5:
            // Fractions whose first non-zero digit lies at or beyond the last a double can hold.
            return sign + "0." + QByteArray(300 + below(40), '0') + digits(1 + below(3), true);
        case 6:
            // Exponents run from 0 to 399 with either sign, so the results reach past both ends of
            // what a double can hold, about 1.8e308 and 4.9e-324.
            return sign + digits(1 + below(3), true)
                + (chance(50) ? "." + digits(1 + below(5)) : QByteArray()) + pick<const char*>({"e", "E"})
                + pick<const char*>({"", "+", "-"}) + QByteArray::number(below(400));
        case 7:
            // Half the smallest double is about 2.47e-324, so 2.4e-324 rounds to zero and 2.5e-324
            // rounds up to the smallest double. The two values near 1.797e308 lie on either side
            // of the overflow limit in the same way.
            return pick<const char*>({"4.9e-324", "2.4e-324", "2.5e-324", "2.2250738585072011e-308",
                "1.7976931348623157e308", "1.7976931348623159e308", "1e-400", "1e400", "-1e-320"});
        case 8:
            if (!m_rough) {
                return "0";
            }
            // None of these is a JSON number, though several start like one, so a reader that
            // stops at the first odd character would accept a prefix.
            return pick<const char*>({"01", "-", "1.", ".5", "+1", "1e", "1e+", "--1", "1.5.2", "0x10",
                "Infinity", "NaN", "-01", "00", "1.0e"});
        default:
            return sign + digits(1 + below(10), true)
                + (chance(30) ? "." + digits(1 + below(4)) : QByteArray());
        }
    }

    // Whole numbers of every length up to beyond 64 bits.
    QByteArray wholeNumber()
    {
        if (chance(20)) {
            return pick<const char*>({"0", "-0", "9223372036854775807", "-9223372036854775808",
                "9223372036854775808", "9999999999999999999", "-9999999999999999999", "999999999999999999"});
        }
        // One to 20 digits, with the length drawn evenly, so lengths 19 and 20, around the 64-bit
        // limit, make up a tenth of these.
        return (chance(30) ? "-" : "") + digits(1 + below(20), true);
    }

    QByteArray key()
    {
        // The first of these spells id with an escape, so in a rough item or search node it can
        // name a member that is already there.
        if (m_rough && chance(5)) {
            return pick<const char*>({R"("\u0069d")", "\"\xc3\xa9\"", R"("")", R"("a\"b")"});
        }
        // A letter followed by a number, as in q42. None of the member names written elsewhere in
        // the generator for items and answers ends in a digit, so such a key adds an unknown
        // member and does not replace a known one.
        return '"' + QByteArray(1, char('a' + below(26))) + QByteArray::number(below(100)) + '"';
    }

    QByteArray space() { return chance(85) ? QByteArray() : pick<QByteArray>({" ", "\n\t", " \r\n ", "\t"}); }

    QByteArray value(int depth)
    {
        // Of 100 rolls 35 give a text, 30 a number, 8 a boolean, 7 a null, 10 an array and 10 an
        // object. From depth 3 on the last 20 give null as well, which is what ends the recursion.
        const int roll = below(100);
        if (roll < 35) {
            return text();
        }
        if (roll < 65) {
            return number();
        }
        if (roll < 73) {
            // The wrong words begin like the right ones, so a reader has to check the full word
            // and also what follows it.
            return m_rough ? pick<const char*>({"true", "false", "tru", "falsey"})
                           : pick<const char*>({"true", "false"});
        }
        if (roll < 80 || depth >= 3) {
            return m_rough && chance(50) ? pick<const char*>({"nul", "Null"}) : "null";
        }
        if (roll < 90) {
            QByteArray out = "[";
            const int count = below(4);
            for (int i = 0; i < count; ++i) {
                out += (i ? "," : "") + space() + value(depth + 1) + space();
            }
            return out + "]";
        }
        QByteArray out = "{";
        const int count = below(4);
        for (int i = 0; i < count; ++i) {
            out += (i ? "," : "") + space() + key() + space() + ":" + space() + value(depth + 1);
        }
        return out + "}";
    }

    // An object of the given members, in a shuffled order, now and then damaged.
    QByteArray object(QList<QByteArray> members)
    {
        // A Fisher-Yates shuffle: the bound i + 1 lets an element stay where it is, which keeps
        // all orders equally likely. The list is taken by value, so the caller's order is
        // untouched.
        for (qsizetype i = members.size() - 1; i > 0; --i) {
            members.swapItemsAt(i, below(int(i + 1)));
        }
        QByteArray out = space() + "{";
        for (qsizetype i = 0; i < members.size(); ++i) {
            out += (i ? "," : "") + space() + members[i] + space();
        }
        return damaged(out + "}" + space());
    }

    QByteArray damaged(QByteArray document)
    {
        // About 40 percent of documents are rough and 30 percent of those get damaged, so a single
        // pass through here changes roughly 12 in 100.
        if (!m_rough || !chance(30) || document.isEmpty()) {
            return document;
        }
        // An index from 0 to size - 1, valid for each case below. With 0 the truncating case
        // leaves an empty document.
        const int at = below(int(document.size()));
        switch (below(7)) {
        case 0:
            return document.remove(at, 1);
        case 1:
            return document.insert(at, document.at(at));
        case 2:
            return document.left(at);
        case 3:
            // Picked as QByteArray so that the single zero byte survives; as a const char* it
            // would be an empty string.
            return document + pick<QByteArray>({" x", ",", "}", QByteArray(1, '\0'), "\xef\xbb\xbf"});
        case 4:
            return "\xef\xbb\xbf" + document;
        case 5:
            return document.insert(at, pick<const char*>({",", "\"", "\\", "\xff", "-0.0"}));
        default:
            // Whitespace changes nothing between tokens but breaks a number or a word it lands in,
            // and becomes part of a text.
            return document.insert(at, pick<const char*>({" ", "\n", "\xef\xbb\xbf"}));
        }
    }

    // One object of members with distinct plain names.
    QByteArray anyObject()
    {
        // Must come before any value is made, because text, number, key and value all consult
        // m_rough.
        startDocument();
        QList<QByteArray> members;
        const int count = 1 + below(8);
        for (int i = 0; i < count; ++i) {
            // The names m0, m1 and so on are distinct on purpose. For a repeated name the direct
            // reading would list two members while QJsonObject keeps one value, and the judge
            // would report a difference that means nothing.
            members.append("\"m" + QByteArray::number(i) + "\":" + space() + value(0));
        }
        return object(members);
    }

    // A member `name` with a value of its kind most of the time, else null, another kind or
    // nothing at all.
    void member(QList<QByteArray>& members, const char* name, const QByteArray& usual)
    {
        const int roll = below(100);
        if (roll < 6) {
            return;
        }
        // In a smooth document 6 in 100 members are absent, 90 have the usual value and 4 are
        // null, since rolls stop at 99 and never reach 102. In a rough one 6 are absent, 78 usual,
        // 6 null and 10 of any kind.
        const int usually = m_rough ? 84 : 96;
        // The local variable hides the method of the same name, hence this->value. Depth 1 leaves
        // room for two more levels of nesting.
        const QByteArray value
            = roll < usually ? usual : (roll < usually + 6 ? QByteArray("null") : this->value(1));
        members.append('"' + QByteArray(name) + "\":" + space() + value);
    }

    QByteArray plainText()
    {
        return chance(70) ? '"' + pick<QByteArray>({"octo/repo", "C1", "i", "mention:octo/repo#7", ""}) + '"'
                          : text();
    }

    QByteArray address()
    {
        if (!m_rough) {
            return pick<QByteArray>({R"("https://github.com/o/r/pull/7")", R"("mailto:a@b.test")"});
        }
        // The last address is split into two literals because a hex escape takes as many hex
        // digits as follow: the c of cher would otherwise be read as part of \xbc.
        return '"'
            + pick<QByteArray>(
                {"https://github.com/o/r/pull/7", "https://exa mple.com/", "", "mailto:a@b.test",
                    "https://b\xc3\xbc"
                    "cher.example/x"})
            + '"';
    }

    QByteArray storedItem()
    {
        startDocument();
        QList<QByteArray> members;
        member(members, "id", plainText());
        member(members, "source", '"' + pick<QByteArray>({"github", "slack", "googleChat", "mail"}) + '"');
        member(members, "kind",
            '"'
                + pick<QByteArray>(
                    {"mention", "reviewRequested", "slackMention", "googleChatDirectMessage", "x"})
                + '"');
        // Writes one of the two spellings, never both, so each name is met both present and
        // absent. The next member does the same with its two names.
        member(members, chance(80) ? "contextID" : "contextId", plainText());
        member(members, chance(80) ? "contextLabel" : "context", plainText());
        member(members, "repositoryFullName", plainText());
        member(members, "title", text());
        member(members, "detail", text());
        member(members, "actor", text());
        member(members, "subjectID", plainText());
        member(members, "url", address());
        member(members, "createdAt", number());
        member(members, "updatedAt", number());
        member(members, "isUnread", pick<QByteArray>({"true", "false"}));
        member(members, "isDismissed", pick<QByteArray>({"true", "false"}));
        const int unknown = below(3);
        for (int i = 0; i < unknown; ++i) {
            members.append(key() + ":" + value(1));
        }
        // The copy has the same value as the first, and the shuffle in object may put other
        // members between the two.
        if (chance(4) && !members.isEmpty()) {
            members.append(members.at(below(int(members.size()))));
        }
        return object(members);
    }

    QByteArray searchNode()
    {
        // Does not call startDocument, so the nodes of one answer share its roughness. A smooth
        // answer therefore has no malformed node in it.
        QList<QByteArray> members;
        member(members, "__typename", '"' + pick<QByteArray>({"Issue", "PullRequest"}) + '"');
        member(members, "id", plainText());
        member(members, "number", chance(70) ? wholeNumber() : number());
        member(members, "title", text());
        member(members, "bodyText", text());
        member(members, "url", address());
        member(members, "createdAt", text());
        member(members, "state",
            '"'
                + (m_rough ? pick<QByteArray>({"OPEN", "CLOSED", "MERGED", "DRAFT"})
                           : pick<QByteArray>({"OPEN", "MERGED"}))
                + '"');
        member(members, "isDraft", pick<QByteArray>({"true", "false"}));
        member(members, "repository", "{\"nameWithOwner\":" + plainText() + "}");
        member(members, "author", "{\"login\":" + (chance(80) ? text() : QByteArray("null")) + "}");
        // The member extra lies inside a nested record, so unknown members are met below the top
        // level of the node too.
        member(members, "comments",
            R"({"nodes":[{"id":)" + plainText() + R"(,"bodyText":)" + text() + R"(,"extra":)" + value(1)
                + "}]}");
        member(members, "reactionGroups",
            R"([{"viewerHasReacted":)" + pick<QByteArray>({"true", "false"}) + "}]");
        const int unknown = below(3);
        for (int i = 0; i < unknown; ++i) {
            members.append(key() + ":" + value(1));
        }
        // A node may be damaged here before searchAnswer puts it in place. A cut-off node then
        // upsets the answer around it, as brackets no longer match.
        return object(members);
    }

    QByteArray searchAnswer()
    {
        startDocument();
        QByteArray nodes;
        const int count = below(4);
        for (int i = 0; i < count; ++i) {
            nodes += (i ? "," : "") + searchNode();
        }
        // The search data comes first in the list, but object shuffles it with the errors and the
        // unknown member, so errors may precede data.
        QList<QByteArray> members{R"("data":{"search":{"nodes":[)" + nodes + "]}}"};
        if (chance(15)) {
            members.append(R"("errors":[{"message":)" + text() + "}]");
        }
        if (chance(30)) {
            members.append(key() + ":" + value(0));
        }
        // The finished answer can be damaged a second time, so a rough answer may carry several
        // faults at once.
        return object(members);
    }

private:
    // A rough document may hold anything; a smooth one only what the direct reading takes in,
    // edges and all, so that it is read both ways often.
    void startDocument() { m_rough = chance(40); }

    QRandomGenerator m_random;
    // The starting value hardly matters: anyObject, storedItem and searchAnswer each draw it anew
    // through startDocument.
    bool m_rough = true;
};

// Seeds and counts: enough documents to meet every kind of edge many times over, few enough to
// run in a moment under the sanitizers.
constexpr quint32 firstSeed = 20260412;
constexpr int seeds = 8;
// With 8 seeds this makes 3200 documents for each of the three generated tests.
constexpr int documentsPerSeed = 400;

// QFAIL records the failure and leaves this function, not the test that called it. The tests below
// have nothing after the call; a step added there would need to check QTest::currentTestFailed
// first.
template <class Make, class Judge> void compareGenerated(Make make, Judge judge)
{
    for (quint32 seed = firstSeed; seed < firstSeed + seeds; ++seed) {
        DocumentGenerator generator(seed);
        for (int index = 0; index < documentsPerSeed; ++index) {
            const QByteArray document = make(generator);
            const QString disagreement = judge(document);
            if (!disagreement.isEmpty()) {
                // The last two texts go in through one call of arg, so a percent sign with a digit
                // in the document is not taken for a placeholder.
                QFAIL(qPrintable(QStringLiteral("seed %1, document %2: %3\n%4")
                                     .arg(seed)
                                     .arg(index)
                                     .arg(disagreement, QString::fromLatin1(printable(document)))));
            }
        }
    }
}

QByteArray tinyFraction()
{
    // 323 zeros and then a 1 make 1e-324, which is less than half the smallest double, about
    // 4.9e-324, and so rounds to zero although one digit is not zero.
    return "0." + QByteArray(323, '0') + "1";
}

// The given members follow a comma, so they must not be empty, and repeating one of the names
// already written would make a duplicate. The same goes for searchWith.
QByteArray withItem(const QByteArray& members)
{
    return R"({"id":"i","kind":"mention","title":"T","detail":"D","subjectID":"s",)" + members + "}";
}

QByteArray searchWith(const QByteArray& members)
{
    return R"({"data":{"search":{"nodes":[{"__typename":"Issue","id":"I_1",)" + members + "}]}}}";
}

} // namespace

// Qt Test runs the private slots as tests, except that a slot whose name ends in _data supplies
// the rows for the slot of the same name without that ending.
class DirectJsonTests : public QObject {
    Q_OBJECT

private slots:
    void edgeCasesReadAlike_data();
    void edgeCasesReadAlike();
    void generatedDocumentsReadAlike();
    void generatedStoredItemsReadAlike();
    void generatedSearchAnswersReadAlike();
};

void DirectJsonTests::edgeCasesReadAlike_data()
{
    // The first column names the judge and the second holds the raw bytes. They are stored as
    // QByteArray so that malformed or unusual sequences reach the readers undecoded.
    QTest::addColumn<QString>("reading");
    QTest::addColumn<QByteArray>("document");

    const QString reader = QStringLiteral("reader");
    const QString item = QStringLiteral("item");
    const QString search = QStringLiteral("search");

    // QString::fromUtf8 drops a byte-order mark at the start of what it decodes, and a text is
    // decoded piece by piece between its escapes and ASCII.
    QTest::newRow("U+FEFF inside a text") << reader << QByteArray("{\"t\":\"a\xef\xbb\xbfx\"}");
    QTest::newRow("U+FEFF after an escape") << reader << QByteArray("{\"t\":\"\\n\xef\xbb\xbf\"}");
    QTest::newRow("U+FEFF after a letter beyond ASCII")
        << reader << QByteArray("{\"t\":\"\xc3\xa9\xef\xbb\xbf\"}");
    // The general parser itself drops a U+FEFF that opens a text without escapes.
    QTest::newRow("two U+FEFF") << reader << QByteArray("{\"t\":\"\xef\xbb\xbf\xef\xbb\xbfx\"}");
    QTest::newRow("U+FEFF opening a text") << reader << QByteArray("{\"t\":\"\xef\xbb\xbfx\"}");
    QTest::newRow("U+FEFF opening a text with an escape")
        << reader << QByteArray("{\"t\":\"\xef\xbb\xbfx\\n\"}");
    QTest::newRow("U+FEFF in a stored actor")
        << item << withItem("\"createdAt\":1,\"actor\":\"a\xef\xbb\xbfx\"");
    QTest::newRow("U+FEFF in a search title") << search << searchWith("\"title\":\"a\xef\xbb\xbfx\"");

    // Past 2^63: the digits must be counted before the value takes in the next one.
    QTest::newRow("19 digits past 2^63") << reader << QByteArray(R"({"number":9999999999999999999})");
    // The digits alone do not decide whether a value fits: 9223372036854775807 also has 19 of
    // them, while 9999999999999999999 is beyond the limit.
    QTest::newRow("negative 19 digits") << reader << QByteArray(R"({"number":-9999999999999999999})");
    QTest::newRow("19 digits in a search answer") << search << searchWith(R"("number":9999999999999999999)");

    // The general parser refuses a number that rounds to zero from digits that are not all zero.
    QTest::newRow("fraction that rounds to zero, passed over")
        << reader << QByteArray(R"({"unknown":)" + tinyFraction() + "}");
    QTest::newRow("fraction that rounds to zero in a search answer")
        << search << searchWith(R"("unknown":[)" + tinyFraction() + "]");

    // The general parser keeps a whole value as an integer, so no zero keeps its sign.
    for (const char* zero : {"-0.0", "-0e0", "-0.0E+3", "-0.000", "-0e-7"}) {
        // The zero is part of the row name, which keeps the names in this loop distinct and shows
        // in a failure which spelling caused it.
        QTest::addRow("%s read as a number", zero)
            << reader << QByteArray(R"({"n":)" + QByteArray(zero) + "}");
        QTest::addRow("%s as a stored time", zero) << item << withItem(R"("createdAt":)" + QByteArray(zero));
        // Here createdAt is a plain 1, so that the zero under test is in updatedAt alone.
        QTest::addRow("%s as a stored update time", zero)
            << item << withItem(R"("createdAt":1,"updatedAt":)" + QByteArray(zero));
    }
}

void DirectJsonTests::edgeCasesReadAlike()
{
    QFETCH(QString, reading);
    QFETCH(QByteArray, document);
    QString disagreement;
    if (reading == QLatin1String("reader")) {
        disagreement = readerDisagreement(document);
    } else if (reading == QLatin1String("item")) {
        disagreement = itemDisagreement(document);
    } else {
        // Any name other than reader and item ends up here, so a new kind of row needs a branch of
        // its own above.
        disagreement = searchDisagreement(document);
    }
    QVERIFY2(disagreement.isEmpty(), qPrintable(disagreement));
}

void DirectJsonTests::generatedDocumentsReadAlike()
{
    compareGenerated([](DocumentGenerator& generator) { return generator.anyObject(); }, readerDisagreement);
}

// Items are judged more strictly than the other two kinds of document, since the error texts must
// match as well.
void DirectJsonTests::generatedStoredItemsReadAlike()
{
    compareGenerated([](DocumentGenerator& generator) { return generator.storedItem(); }, itemDisagreement);
}

void DirectJsonTests::generatedSearchAnswersReadAlike()
{
    compareGenerated(
        [](DocumentGenerator& generator) { return generator.searchAnswer(); }, searchDisagreement);
}

// Starts a QCoreApplication without a GUI, so the tests run without a display. The moc file is
// included after it because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(DirectJsonTests)
#include "tst_direct_json.moc"
