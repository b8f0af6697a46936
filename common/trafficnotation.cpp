/*
 * Builds the monitor's text one UTF-16 unit at a time: codes 32 to 127 are copied, any other unit
 * becomes '#' and its decimal number.
 */
#include "trafficnotation.h"

QString trafficNotation(const QString &text)
{
    QString rendering;
    rendering.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code >= 32 && code <= 127) {
            rendering.append(c);
        } else {
            rendering.append(QLatin1Char('#'));
            rendering.append(QString::number(code));
        }
    }
    return rendering;
}
