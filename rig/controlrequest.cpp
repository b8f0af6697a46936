/*
 * Reads control request lines strictly. parse accepts only a line that Qt's JSON reader reads as
 * one object, and then refuses it if any object in it repeats a key. hasDuplicateKey scans the raw
 * bytes with a stack of Level entries, one per open brace or bracket. Each entry tracks whether
 * the next string in an object is a key, and it collects the decoded keys seen in that object. The
 * scan runs only after the JSON parse has succeeded, so it can assume well-formed input.
 */
#include "controlrequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <vector>

namespace
{

// isObject tells {} from []. expectKey is true after '{' or an object's ',' and false after ':',
// and keys holds the decoded keys of that object so far.
struct Level {
    bool isObject = false;
    bool expectKey = false;
    QSet<QString> keys;
};

// A key as the JSON reader sees it: escapes such as \u0063 decoded.
QString decodedKey(const QByteArray &quoted)
{
    // With no backslash, the key is simply the bytes between its two quotes.
    if (!quoted.contains('\\'))
        return QString::fromUtf8(quoted.mid(1, quoted.size() - 2));
    const QJsonDocument document = QJsonDocument::fromJson('[' + quoted + ']');
    return document.array().at(0).toString();
}

} // namespace

namespace ControlRequest
{

bool hasDuplicateKey(const QByteArray &json)
{
    std::vector<Level> levels;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '{') {
            levels.push_back({true, true, {}});
        } else if (c == '[') {
            levels.push_back({false, false, {}});
        } else if (c == '}' || c == ']') {
            if (!levels.empty())
                levels.pop_back();
        } else if (c == ',') {
            if (!levels.empty() && levels.back().isObject)
                levels.back().expectKey = true;
        } else if (c == ':') {
            if (!levels.empty())
                levels.back().expectKey = false;
        } else if (c == '"') {
            const qsizetype start = i;
            // The string is skipped as a whole, and a backslash jumps over the next byte so an
            // escaped quote does not end it. Braces, colons and commas inside strings are never
            // treated as structure, and i stops on the closing quote.
            for (++i; i < json.size() && json[i] != '"'; ++i) {
                if (json[i] == '\\')
                    ++i;
            }
            // Strings that are values or array elements are skipped, and only keys are recorded.
            if (levels.empty() || !levels.back().isObject || !levels.back().expectKey)
                continue;
            // The slice runs from the opening quote to the closing quote, both included, which is
            // the form decodedKey expects.
            const QString key = decodedKey(json.mid(start, i - start + 1));
            if (levels.back().keys.contains(key))
                return true;
            levels.back().keys.insert(key);
        }
    }
    return false;
}

bool parse(const QByteArray &line, QJsonObject *request, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    // A valid array or a bare value such as [1] or 5 fails here too, because only an object is
    // accepted. On failure, *request is left unchanged.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("malformed request: one JSON object per line");
        return false;
    }
    if (hasDuplicateKey(line)) {
        *error = QStringLiteral("malformed request: a key appears twice in one object");
        return false;
    }
    *request = document.object();
    return true;
}

} // namespace ControlRequest
