/*
 * Finds the first key repeated within one JSON object by walking the raw bytes once with a stack
 * of open containers. Braces and brackets push and pop entries; inside an object, ',' and ':'
 * switch whether the next string is a key. Every string is consumed whole by readString, so
 * brackets, colons or commas inside it are never taken as structure. Each object keeps its own key
 * set, so {"a":{"a":1},"a":2} reports "a" only at the outer object's second key.
 */
#include "json_duplicate_keys.h"

#include <QList>
#include <QSet>

namespace zerlin::control {

namespace {

// One open object or array; keys and expectingKey are used only for an object.
struct Container
{
    bool isObject = false;
    bool expectingKey = false;
    QSet<QString> keys;
};

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

// Reads the string that starts at the quote at `i`; leaves `i` on its
// closing quote. Valid JSON is assumed.
QString readString(const QByteArray &json, qsizetype &i)
{
    // Bytes between escapes are gathered and decoded together so that a multi-byte UTF-8 character
    // is never split; takePlain runs before each escape and at the end to keep the order.
    QByteArray plain; // runs of UTF-8 between escapes
    QString text;
    const auto takePlain = [&] {
        text += QString::fromUtf8(plain);
        plain.clear();
    };
    for (++i; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] != '\\') {
            plain += json[i];
            continue;
        }
        if (++i >= json.size())
            break;
        takePlain();
        switch (json[i]) {
        case 'b':
            text += QLatin1Char('\b');
            break;
        case 'f':
            text += QLatin1Char('\f');
            break;
        case 'n':
            text += QLatin1Char('\n');
            break;
        case 'r':
            text += QLatin1Char('\r');
            break;
        case 't':
            text += QLatin1Char('\t');
            break;
        case 'u': {
            char16_t unit = 0;
            for (int digit = 0; digit < 4 && i + 1 < json.size(); ++digit)
                unit = char16_t(unit * 16 + hexValue(json[++i]));
            text += QChar(unit);
            break;
        }
        default: // '"', '\\', '/'
            text += QLatin1Char(json[i]);
            break;
        }
    }
    takePlain();
    return text;
}

} // namespace

std::optional<QString> duplicateKey(const QByteArray &json)
{
    QList<Container> stack;
    for (qsizetype i = 0; i < json.size(); ++i) {
        switch (json[i]) {
        case '{':
            stack.append({true, true, {}});
            break;
        case '[':
            stack.append({false, false, {}});
            break;
        case '}':
        case ']':
            if (!stack.isEmpty())
                stack.removeLast();
            break;
        case ':':
            if (!stack.isEmpty())
                stack.last().expectingKey = false;
            break;
        case ',':
            if (!stack.isEmpty() && stack.last().isObject)
                stack.last().expectingKey = true;
            break;
        case '"': {
            const QString text = readString(json, i);
            if (!stack.isEmpty() && stack.last().isObject && stack.last().expectingKey) {
                if (stack.last().keys.contains(text))
                    return text;
                stack.last().keys.insert(text);
            }
            break;
        }
        default:
            break;
        }
    }
    return std::nullopt;
}

} // namespace zerlin::control
