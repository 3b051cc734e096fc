#include "DirectJsonReader.h"

#include <charconv>
#include <cmath>

namespace tarnwhistle {

namespace {

// Far deeper than any document read this way, far shallower than the general parser's own limit.
constexpr int deepestNesting = 128;
// Whole numbers of up to 18 digits always fit in 64 bits.
constexpr int longestWholeNumber = 18;

// U+FEFF in UTF-8.
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool isContinuation(uchar c)
{
    return (c & 0xC0) == 0x80;
}

// Code points that no reading disputes: neither surrogates nor noncharacters.
bool isPlainCodePoint(char32_t code)
{
    return !(code >= 0xD800 && code <= 0xDFFF) && !(code >= 0xFDD0 && code <= 0xFDEF)
        && (code & 0xFFFE) != 0xFFFE && code <= 0x10FFFF;
}

// The length of the well-formed UTF-8 sequence at `at`, or 0. Overlong forms, surrogates,
// code points beyond U+10FFFF and noncharacters count as not well-formed here.
qsizetype sequenceLength(const uchar* at, const uchar* end)
{
    const uchar lead = at[0];
    qsizetype length = 0;
    char32_t code = 0;
    char32_t smallest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        smallest = 0x10000;
    } else {
        return 0;
    }
    if (end - at < length) {
        return 0;
    }
    for (qsizetype i = 1; i < length; ++i) {
        if (!isContinuation(at[i])) {
            return 0;
        }
        code = (code << 6) | (at[i] & 0x3F);
    }
    return code >= smallest && isPlainCodePoint(code) ? length : 0;
}

// The number written in [start, end), already known to be a JSON number, as the general parser
// reads it: to the nearest double, refused (here: given up) when that is out of range or when
// digits that are not all zero round to zero, and kept as an integer when the value is whole
// and fits 64 bits, which leaves no negative zero.
double generalValue(const char* start, const char* end)
{
    double value = 0;
    const auto [stop, error] = std::from_chars(start, end, value);
    if (error != std::errc() || stop != end || !std::isfinite(value)) {
        DirectJsonReader::decline();
    }
    if (value != 0) {
        return value;
    }
    for (const char* at = start; at < end && *at != 'e' && *at != 'E'; ++at) {
        if (*at >= '1' && *at <= '9') {
            DirectJsonReader::decline();
        }
    }
    return 0;
}

// The character of the escape that starts at `at` (just past its backslash), moving `at` past
// it. What the general reading must decide declines: an unknown escape, NUL, surrogates and
// noncharacters.
QChar unescaped(const char*& at, const char* end)
{
    if (at == end) {
        DirectJsonReader::decline();
    }
    const char escape = *at++;
    switch (escape) {
    case '"':
    case '\\':
    case '/':
        return QLatin1Char(escape);
    case 'b':
        return QLatin1Char('\b');
    case 'f':
        return QLatin1Char('\f');
    case 'n':
        return QLatin1Char('\n');
    case 'r':
        return QLatin1Char('\r');
    case 't':
        return QLatin1Char('\t');
    case 'u':
        break;
    default:
        DirectJsonReader::decline();
    }
    if (end - at < 4) {
        DirectJsonReader::decline();
    }
    char32_t code = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexValue(at[i]);
        if (digit < 0) {
            DirectJsonReader::decline();
        }
        code = (code << 4) | static_cast<char32_t>(digit);
    }
    if (code == 0 || !isPlainCodePoint(code)) {
        DirectJsonReader::decline();
    }
    at += 4;
    return QChar(static_cast<char16_t>(code));
}

} // namespace

DirectJsonReader::DirectJsonReader(QByteArrayView bytes)
    : m_at(bytes.data())
    , m_end(bytes.data() + bytes.size())
{
}

void DirectJsonReader::skipSpace()
{
    while (m_at < m_end && isSpace(*m_at)) {
        ++m_at;
    }
}

void DirectJsonReader::expect(char c)
{
    skipSpace();
    if (m_at == m_end || *m_at != c) {
        decline();
    }
    ++m_at;
}

void DirectJsonReader::enterObject()
{
    expect('{');
    if (++m_depth > deepestNesting) {
        decline();
    }
}

void DirectJsonReader::enterArray()
{
    expect('[');
    if (++m_depth > deepestNesting) {
        decline();
    }
}

void DirectJsonReader::leave()
{
    ++m_at;
    --m_depth;
}

bool DirectJsonReader::nextMember(bool& first, std::string_view& key)
{
    skipSpace();
    if (m_at == m_end) {
        decline();
    }
    if (*m_at == '}') {
        leave();
        return false;
    }
    if (!first) {
        expect(',');
        skipSpace();
    }
    first = false;
    // Keys are plain ASCII: one spelled with an escape or beyond ASCII gives up, since it
    // could name a member in another spelling.
    if (m_at == m_end || *m_at != '"') {
        decline();
    }
    const char* start = ++m_at;
    while (m_at < m_end && *m_at != '"') {
        const uchar c = static_cast<uchar>(*m_at);
        if (c < 0x20 || c >= 0x80 || c == '\\') {
            decline();
        }
        ++m_at;
    }
    if (m_at == m_end) {
        decline();
    }
    key = std::string_view(start, static_cast<size_t>(m_at - start));
    ++m_at;
    expect(':');
    skipSpace();
    return true;
}

bool DirectJsonReader::nextElement(bool& first)
{
    skipSpace();
    if (m_at == m_end) {
        decline();
    }
    if (*m_at == ']') {
        // "[1,]" is no array; "[]" and "[1]" are.
        leave();
        return false;
    }
    if (!first) {
        expect(',');
        skipSpace();
        if (m_at < m_end && *m_at == ']') {
            decline();
        }
    }
    first = false;
    return true;
}

bool DirectJsonReader::takeNull()
{
    skipSpace();
    if (m_end - m_at >= 4 && std::string_view(m_at, 4) == "null") {
        m_at += 4;
        return true;
    }
    return false;
}

void DirectJsonReader::literal(std::string_view word)
{
    if (m_end - m_at < static_cast<qsizetype>(word.size()) || std::string_view(m_at, word.size()) != word) {
        decline();
    }
    m_at += word.size();
}

bool DirectJsonReader::boolean()
{
    skipSpace();
    if (m_at < m_end && *m_at == 't') {
        literal("true");
        return true;
    }
    literal("false");
    return false;
}

qint64 DirectJsonReader::integer()
{
    skipSpace();
    const bool negative = m_at < m_end && *m_at == '-';
    if (negative) {
        ++m_at;
    }
    const char* start = m_at;
    qint64 value = 0;
    while (m_at < m_end && isDigit(*m_at)) {
        // Counted before the digit is taken in, so that the value never leaves 64 bits.
        if (m_at - start == longestWholeNumber) {
            decline();
        }
        value = value * 10 + (*m_at - '0');
        ++m_at;
    }
    const qsizetype digits = m_at - start;
    if (digits == 0 || (digits > 1 && *start == '0')) {
        decline();
    }
    // A fraction or an exponent: read the general way, which knows what it makes of them.
    if (m_at < m_end && (*m_at == '.' || *m_at == 'e' || *m_at == 'E')) {
        decline();
    }
    return negative ? -value : value;
}

void DirectJsonReader::skipNumber()
{
    const char* number = m_at;
    if (m_at < m_end && *m_at == '-') {
        ++m_at;
    }
    const char* start = m_at;
    while (m_at < m_end && isDigit(*m_at)) {
        ++m_at;
    }
    const qsizetype digits = m_at - start;
    if (digits == 0 || digits > longestWholeNumber || (digits > 1 && *start == '0')) {
        decline();
    }
    if (m_at < m_end && *m_at == '.') {
        ++m_at;
        const char* fraction = m_at;
        while (m_at < m_end && isDigit(*m_at)) {
            ++m_at;
        }
        if (m_at == fraction) {
            decline();
        }
        // A long fraction can round to zero, which the general parser refuses even in a member
        // nobody reads.
        generalValue(number, m_at);
    }
    if (m_at < m_end && (*m_at == 'e' || *m_at == 'E')) {
        decline();
    }
}

DirectJsonReader::Kind DirectJsonReader::nextKind()
{
    skipSpace();
    if (m_at == m_end) {
        decline();
    }
    switch (*m_at) {
    case '"':
        return Kind::text;
    case '{':
        return Kind::object;
    case '[':
        return Kind::array;
    case 't':
    case 'f':
        return Kind::boolean;
    case 'n':
        return Kind::null;
    default:
        if (*m_at == '-' || isDigit(*m_at)) {
            return Kind::number;
        }
        decline();
    }
}

bool DirectJsonReader::skipDigits()
{
    const char* start = m_at;
    while (m_at < m_end && isDigit(*m_at)) {
        ++m_at;
    }
    return m_at > start;
}

double DirectJsonReader::number()
{
    skipSpace();
    const char* start = m_at;
    if (m_at < m_end && *m_at == '-') {
        ++m_at;
    }
    if (m_at < m_end && *m_at == '0') {
        ++m_at;
    } else if (!skipDigits()) {
        decline();
    }
    if (m_at < m_end && *m_at == '.') {
        ++m_at;
        const char* fraction = m_at;
        while (m_at < m_end && isDigit(*m_at)) {
            ++m_at;
        }
        if (m_at == fraction) {
            decline();
        }
    }
    if (m_at < m_end && (*m_at == 'e' || *m_at == 'E')) {
        ++m_at;
        if (m_at < m_end && (*m_at == '+' || *m_at == '-')) {
            ++m_at;
        }
        if (!skipDigits()) {
            decline();
        }
    }
    return generalValue(start, m_at);
}

QString DirectJsonReader::string()
{
    skipSpace();
    if (m_at == m_end || *m_at != '"') {
        decline();
    }
    const char* start = ++m_at;
    while (m_at < m_end) {
        const uchar c = static_cast<uchar>(*m_at);
        if (c == '"') {
            QString text = QString::fromLatin1(start, m_at - start);
            ++m_at;
            return text;
        }
        if (c < 0x20 || c >= 0x80 || c == '\\') {
            return unusualString(start);
        }
        ++m_at;
    }
    decline();
}

// A text with escapes or beyond ASCII; `m_at` is at its first such byte.
QString DirectJsonReader::unusualString(const char* start)
{
    // The general parser keeps a text without escapes as UTF-8 and decodes it later with
    // QString::fromUtf8, so a U+FEFF that opens such a text is lost there; which way it goes
    // depends on the rest of the text, so the general reading decides.
    if (m_at == start && m_end - m_at >= 3 && std::string_view(m_at, 3) == byteOrderMark) {
        decline();
    }
    QString text = QString::fromLatin1(start, m_at - start);
    const char* run = m_at;
    const auto flushRun = [&] {
        // QString::fromUtf8 takes a U+FEFF at the start of its input for a byte-order mark and
        // drops it; inside a text it is a character like any other, kept by the general parser
        // too.
        while (m_at - run >= 3 && std::string_view(run, 3) == byteOrderMark) {
            text.append(QChar(u'\uFEFF'));
            run += 3;
        }
        if (m_at > run) {
            text.append(QString::fromUtf8(run, m_at - run));
        }
    };
    while (m_at < m_end) {
        const uchar c = static_cast<uchar>(*m_at);
        if (c == '"') {
            flushRun();
            ++m_at;
            return text;
        }
        if (c < 0x20) {
            decline();
        }
        if (c < 0x80 && c != '\\') {
            ++m_at;
            continue;
        }
        if (c >= 0x80) {
            const qsizetype length
                = sequenceLength(reinterpret_cast<const uchar*>(m_at), reinterpret_cast<const uchar*>(m_end));
            if (length == 0) {
                decline();
            }
            m_at += length;
            continue;
        }
        flushRun();
        const char* escape = m_at + 1;
        text.append(unescaped(escape, m_end));
        m_at = escape;
        run = m_at;
    }
    decline();
}

void DirectJsonReader::skipValue()
{
    skipSpace();
    if (m_at == m_end) {
        decline();
    }
    switch (*m_at) {
    case '"':
        string();
        return;
    case '{': {
        enterObject();
        bool first = true;
        std::string_view key;
        while (nextMember(first, key)) {
            skipValue();
        }
        return;
    }
    case '[':
        elements([this] { skipValue(); });
        return;
    case 't':
        literal("true");
        return;
    case 'f':
        literal("false");
        return;
    case 'n':
        literal("null");
        return;
    default:
        skipNumber();
    }
}

void DirectJsonReader::finish()
{
    skipSpace();
    if (m_at != m_end) {
        decline();
    }
}

} // namespace tarnwhistle
