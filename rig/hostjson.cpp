/*
 * Turns the machine's records into JSON objects with fixed key names, one function per record
 * kind, each building a fresh object from its argument alone. Times pass through milliseconds() so
 * that every record rounds them the same way.
 */
#include "hostjson.h"

#include "jobarchive.h"

#include <cmath>

namespace HostJson
{

QJsonObject format(const FormatTable &table, int32_t cardWidth, int32_t cardHeight)
{
    QJsonArray fields;
    // Bounded by both Count and the array's length, so a Count beyond the fixed table lists only
    // the fields that exist, while "count" still reports Count as given.
    for (int i = 0; i < table.Count && i < int(std::size(table.Fields)); ++i) {
        const FieldDef &f = table.Fields[i];
        fields.append(QJsonObject{{QStringLiteral("font"), QString(f.Font)},
                                  {QStringLiteral("pitch"), f.Pitch},
                                  {QStringLiteral("y"), f.Y},
                                  {QStringLiteral("x"), f.X}});
    }
    return {{QStringLiteral("count"), table.Count},
            {QStringLiteral("card_width_tenth_mm"), cardWidth},
            {QStringLiteral("card_height_tenth_mm"), cardHeight},
            {QStringLiteral("fields"), fields}};
}

QJsonObject glyph(const StruckGlyph &g)
{
    return {{QStringLiteral("char"), QString(g.character)},
            {QStringLiteral("x"), g.x},
            {QStringLiteral("y"), g.y},
            {QStringLiteral("font_height"), g.fontHeight},
            {QStringLiteral("rotated"), g.rotated}};
}

QJsonArray glyphs(const StrikeRecord &record)
{
    QJsonArray glyphs;
    for (const StruckGlyph &g : record)
        glyphs.append(glyph(g));
    return glyphs;
}

QJsonObject diagnostic(const Diagnostic &d)
{
    // The sequence is widened to qint64 for QJsonValue. Link and job become null when there is
    // none, a job number of 0 meaning no job.
    return {{QStringLiteral("seq"), static_cast<qint64>(d.sequence)},
            {QStringLiteral("t_ms"), milliseconds(d.tMs)},
            {QStringLiteral("time"), d.time.toString(Qt::ISODateWithMs)},
            {QStringLiteral("link"),
             d.link.kind == HostLinkId::Kind::None ? QJsonValue() : QJsonValue(d.link.toString())},
            {QStringLiteral("job"), d.job == 0 ? QJsonValue() : QJsonValue(d.job)},
            {QStringLiteral("code"), d.code},
            {QStringLiteral("message"), d.message}};
}

QJsonObject statusRow(const StatusRow &row)
{
    QByteArray bytes;
    // Each character keeps only its low byte, so a reply of 0x06 and 'P' gives "06 50".
    for (QChar c : row.reply)
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
    return {{QStringLiteral("reply_hex"), QString::fromLatin1(bytes.toHex(' '))},
            {QStringLiteral("display"), row.displayText}};
}

QJsonObject jobSummary(const FinishedJob &job)
{
    return {{QStringLiteral("job"), job.number},
            {QStringLiteral("tag"), job.tag},
            {QStringLiteral("outcome"), JobArchive::outcomeName(job.outcome)},
            {QStringLiteral("error"),
             job.outcome == FinishedJob::Outcome::Error ? QJsonValue(job.error) : QJsonValue()},
            {QStringLiteral("started_ms"), milliseconds(job.startedMs)},
            {QStringLiteral("ended_ms"), milliseconds(job.endedMs)},
            {QStringLiteral("glyphs"), static_cast<qint64>(job.glyphs.size())}};
}

double milliseconds(double ms)
{
    // 12.34567 becomes 12345.67, rounds to 12346 and comes back as 12.346.
    return std::round(ms * 1000.0) / 1000.0;
}

} // namespace HostJson
