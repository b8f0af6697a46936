/*
 * Archives each finished job. collect() gathers diagnostics per job as the machine reports them.
 * On jobFinished, archive() writes the surface's current card picture and a JSON description into
 * the export folder; description() builds that JSON from the job and its collected diagnostics.
 * archive() then records an Entry and forgets the job's diagnostics. Write failures are caught, so
 * every finished job adds one entry, and the list is capped at kMaxEntries.
 */
#include "jobarchive.h"

#include "cardtext.h"
#include "hostjson.h"
#include "rigsurface.h"
#include "vorlakerror.h"

#include <QFile>
#include <QImageWriter>
#include <QJsonDocument>

JobArchive::JobArchive(RigSurface &surface, const QString &folder, QObject *parent)
    : QObject(parent), m_surface(surface), m_folder(folder)
{
    connect(&surface.machine(), &Machine::diagnosed, this, &JobArchive::collect);
    connect(&surface.machine(), &Machine::jobFinished, this, &JobArchive::archive);
}

QString JobArchive::safeTag(const QString &tag)
{
    QString safe;
    for (const QChar c : tag) {
        const char16_t u = c.unicode();
        const bool kept = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                          (u >= u'0' && u <= u'9') || u == u'-' || u == u'_';
        // Only ASCII ranges are tested, so "a/b.c" becomes "a_b_c" and "é" becomes "_".
        safe += kept ? c : QLatin1Char('_');
    }
    // An empty tag still yields a name part, "_".
    return safe.isEmpty() ? QStringLiteral("_") : safe;
}

QString JobArchive::outcomeName(FinishedJob::Outcome outcome)
{
    switch (outcome) {
    case FinishedJob::Outcome::Done:
        return QStringLiteral("done");
    case FinishedJob::Outcome::Reset:
        return QStringLiteral("reset");
    case FinishedJob::Outcome::Error:
        // Error shares the final return with any value outside the three listed.
        break;
    }
    return QStringLiteral("error");
}

void JobArchive::collect(const Diagnostic &diagnostic)
{
    // Diagnostics with job 0 are not kept for any job.
    if (diagnostic.job != 0)
        m_diagnostics[diagnostic.job].push_back(diagnostic);
}

QJsonObject JobArchive::description(const FinishedJob &job) const
{
    QJsonArray diagnostics;
    const auto found = m_diagnostics.find(job.number);
    if (found != m_diagnostics.end()) {
        for (const Diagnostic &d : found->second)
            diagnostics.append(HostJson::diagnostic(d));
    }
    // The card text is laid out with the surface's current geometry and ink, not with values
    // stored alongside the job.
    const CardText cardText(job.format, m_surface.cardGeometry(), m_surface.glyphInk());
    // "error" is null unless the outcome is Error, and "diagnostics" is an empty array when none
    // were collected.
    return {{QStringLiteral("job"), job.number},
            {QStringLiteral("tag"), job.tag},
            {QStringLiteral("started_ms"), HostJson::milliseconds(job.startedMs)},
            {QStringLiteral("ended_ms"), HostJson::milliseconds(job.endedMs)},
            {QStringLiteral("started_utc"), job.startedUtc.toString(Qt::ISODateWithMs)},
            {QStringLiteral("outcome"), outcomeName(job.outcome)},
            {QStringLiteral("error"),
             job.outcome == FinishedJob::Outcome::Error ? QJsonValue(job.error) : QJsonValue()},
            {QStringLiteral("format"), HostJson::format(job.format, job.cardWidth, job.cardHeight)},
            {QStringLiteral("glyphs"), HostJson::glyphs(job.glyphs)},
            {QStringLiteral("card_text"), CardText::toJson(cardText.lines(job.glyphs))},
            {QStringLiteral("diagnostics"), diagnostics}};
}

void JobArchive::archive(const FinishedJob &job)
{
    Entry entry;
    entry.job = job.number;
    entry.tag = job.tag;
    entry.outcome = outcomeName(job.outcome);
    // Job 42 tagged "run 1" gives "000042-run_1"; a job number longer than six digits is written
    // whole.
    const QString name =
        QStringLiteral("%1-%2").arg(job.number, 6, 10, QLatin1Char('0')).arg(safeTag(job.tag));
    try {
        // openForWriting fills entry.png before anything is written, so a failure message can name
        // the file.
        const std::unique_ptr<QFile> png = m_folder.openForWriting(name + ".png", &entry.png);
        QImageWriter writer(png.get(), "png");
        if (!writer.write(m_surface.cardPicture()) || !png->flush())
            throw VorlakError(QStringLiteral("%1: %2").arg(entry.png, writer.errorString()));
        // The JSON file is tried only after the picture succeeded; a std::exception from either
        // step skips the rest and sets problem.
        const std::unique_ptr<QFile> json = m_folder.openForWriting(name + ".json", &entry.json);
        const QByteArray text = QJsonDocument(description(job)).toJson(QJsonDocument::Indented);
        if (json->write(text) != text.size() || !json->flush())
            throw VorlakError(QStringLiteral("%1: %2").arg(entry.json, json->errorString()));
    } catch (const std::exception &error) {
        entry.problem = QString::fromUtf8(error.what());
        m_stderr.write("vorlak: job archive: " + entry.problem.toUtf8());
    }
    // The diagnostics are erased whether or not the writing worked, so the map holds only jobs
    // still running.
    m_diagnostics.erase(job.number);
    m_entries.push_back(entry);
    // Once more than 10000 entries are held, the oldest is dropped.
    if (m_entries.size() > kMaxEntries)
        m_entries.pop_front();
}
