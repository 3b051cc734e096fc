#pragma once

#include <QByteArrayView>
#include <QString>

#include <initializer_list>
#include <string_view>

// Reading plain JSON straight from its bytes into records, without a parsed document in
// between, where building the document only to copy every text out of it again would cost more
// than the rest of the reading together (the poll's search answers, the store's items at start).
//
// It reads plain documents only. At anything unusual (a malformed document, an escaped
// surrogate, a control character, text that is not well-formed UTF-8, a text that opens with
// U+FEFF, which the general parser drops, ...) it gives up by throwing DirectReadDeclined, and
// the caller reads the document the general way, through QJsonDocument, which then decides and
// words the outcome. So the two ways never disagree: the direct one either gives what the
// general one would give, or nothing. Each caller adds its own reasons to give up by choosing
// which of the value readings below it calls.

namespace tarnwhistle {

// The direct reading gave up; the general reading takes over.
struct DirectReadDeclined { };

class DirectJsonReader {
public:
    // What the next value is, by its first byte.
    enum class Kind { text, number, boolean, null, object, array };

    explicit DirectJsonReader(QByteArrayView bytes);

    [[noreturn]] static void decline() { throw DirectReadDeclined{}; }

    // An object: `read(key)` for each member, which must read or skip the member's value. Keys
    // are plain ASCII and point into the read bytes.
    template <class F> void eachMember(F&& read)
    {
        enterObject();
        bool first = true;
        std::string_view key;
        while (nextMember(first, key)) {
            read(key);
        }
    }

    // An object whose members named in `names` are read by `read(index)`, the index into
    // `names`; the others are passed over. A listed member given twice, or a member of
    // `required` (a bit per index) missing, gives up.
    template <class F> void members(std::initializer_list<std::string_view> names, quint32 required, F&& read)
    {
        quint32 seen = 0;
        eachMember([&](std::string_view key) {
            const int index = indexOf(names, key);
            if (index < 0) {
                skipValue();
                return;
            }
            const quint32 bit = quint32(1) << index;
            if (seen & bit) {
                decline();
            }
            seen |= bit;
            read(index);
        });
        if ((seen & required) != required) {
            decline();
        }
    }

    // An array: `read()` for each element.
    template <class F> void elements(F&& read)
    {
        enterArray();
        bool first = true;
        while (nextElement(first)) {
            read();
        }
    }

    // The kind of the value that comes next; gives up where no value can start.
    Kind nextKind();
    // Takes a null if one comes next.
    bool takeNull();
    QString string();
    bool boolean();
    // A whole number of up to 18 digits written without fraction or exponent.
    qint64 integer();
    // Any number as JSON writes it, to the nearest double, as the general parser reads it.
    double number();
    // Passes over a value; a number in it must be one `integer()` or a plain fraction would take.
    void skipValue();
    // Only white space may follow the document.
    void finish();

private:
    static int indexOf(std::initializer_list<std::string_view> names, std::string_view key)
    {
        int index = 0;
        for (const std::string_view name : names) {
            if (name == key) {
                return index;
            }
            ++index;
        }
        return -1;
    }

    void enterObject();
    void enterArray();
    bool nextMember(bool& first, std::string_view& key);
    bool nextElement(bool& first);
    void skipSpace();
    void expect(char c);
    void literal(std::string_view word);
    QString unusualString(const char* start);
    bool skipDigits();
    void skipNumber();
    void leave();

    const char* m_at;
    const char* m_end;
    int m_depth = 0;
};

} // namespace tarnwhistle
