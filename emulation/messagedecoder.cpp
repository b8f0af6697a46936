/*
 * Decodes each complete host message after the dispatcher has acknowledged it. Polls are removed
 * and the header picks the path. A format body sets the card size and fills the field table.
 * Emboss data runs an EmbossJob against the table and card size kept from the last format, and
 * announces how the job finished. Emboss data before any format with a valid record, or an unknown
 * header, only writes a note on the card. Diagnostics are composed only while someone listens.
 */
#include "messagedecoder.h"

#include "cardsurface.h"
#include "hosttext.h"
#include "machine.h"
#include "protocol.h"
#include "vorlakerror.h"

#include <QScopeGuard>

namespace
{
// The literal is split after each escape so that the hex escape cannot take the digits that follow
// it as part of its value.
const QString kFormatHeader = QStringLiteral("\x01"
                                             "31\x02"
                                             "F]00 U0 ");
const QString kEmbossHeader = QStringLiteral("\x01"
                                             "31\x02"
                                             "T]00");
// A format body is a 12-character card block followed by 15-character field records, so records
// start at offsets 12, 27, 42 and so on.
constexpr qsizetype kCardBlockLength = 12;
constexpr qsizetype kRecordLength = 15;
// A record is taken only if it trims to 14 characters, which leaves room for one blank among its
// 15.
constexpr qsizetype kTrimmedRecordLength = 14;
} // namespace

MessageDecoder::MessageDecoder(Machine &machine, CardSurface &surface, SetupValues setup)
    : m_machine(machine), m_surface(surface), m_setup(std::move(setup))
{
}

void MessageDecoder::InterpretMessage(const QString &message)
{
    // Reset sets this flag, so it is cleared here to keep an earlier Reset from stopping the job
    // this message starts.
    m_machine.state().AbortRequested = false;
    // Glyphs are not part of the card's painting: this erases those of an earlier job.
    m_surface.repaintNow();
    m_machine.announceCardRepainted();
    // Input that arrives while this runs (polls during a job) starts a fresh buffer.
    m_machine.ReceiveBuffer().clear();
    if (m_machine.runningJob() != 0 && m_machine.diagnosing()) {
        m_machine.diagnose(DiagnosticCode::NestedMessage,
                           QStringLiteral("a message (\"%1\") came while job %2 runs: it is "
                                          "decoded at once, inside that job, and erases the "
                                          "glyphs struck so far")
                               .arg(describeHostText(message))
                               .arg(m_machine.runningJob()));
    }

    QString text = message;
    // Polls are removed before the header test, so a poll inside the header does not make a format
    // or emboss message look unknown.
    text.remove(Protocol::poll()); // polls the host sent in the middle of the message
    const bool isFormat = text.startsWith(kFormatHeader);
    const bool isEmboss = !isFormat && text.startsWith(kEmbossHeader);
    // The dispatcher passes only buffers that end in ETX, so the last character is dropped after
    // the header tests.
    text.chop(1); // the ETX
    m_machine.announceMessageKind(isFormat   ? Machine::MessageKind::Format
                                  : isEmboss ? Machine::MessageKind::Emboss
                                             : Machine::MessageKind::Unknown);

    if (isFormat) {
        decodeFormat(text.mid(kFormatHeader.size()));
    } else if (isEmboss && m_table.Count > 0) {
        text.remove(0, kEmbossHeader.size());
        // The tag is set before the job runs because RunEmbossJob copies jobTag() into the
        // finished record.
        m_machine.setJobTag(TextAfterAt(text));
        RunEmbossJob(TextBeforeAt(text));
    } else {
        if (m_machine.diagnosing()) {
            if (isEmboss) {
                m_machine.diagnose(DiagnosticCode::NoFormat,
                                   QStringLiteral("emboss data came while no format is active "
                                                  "(no format definition with a valid field "
                                                  "record yet): nothing is struck, the card "
                                                  "shows \"Keine Formatdaten\""));
            } else {
                m_machine.diagnose(
                    DiagnosticCode::UnknownHeader,
                    QStringLiteral("a message begins \"%1\", which is neither a format "
                                   "definition (\"%2\") nor emboss data (\"%3\"): the card "
                                   "shows \"Keine Formatdaten\"")
                        .arg(describeHostText(message, 12), describeHostText(kFormatHeader),
                             describeHostText(kEmbossHeader)));
            }
        }
        m_surface.TextOut(kNoteX, kNoteY, QStringLiteral("Keine Formatdaten"));
    }
}

void MessageDecoder::decodeFormat(const QString &body)
{
    const QString cardBlock = body.left(kCardBlockLength);
    // Within the card block, characters 2 to 5 give the height and 8 to 11 the width. Text that is
    // not a number counts as 0. For example, "xx0085xx0054" gives height 85 and width 54.
    m_cardHeight = HostStrToIntDef(TrimBlanks(cardBlock.mid(2, 4)), 0);
    m_cardWidth = HostStrToIntDef(TrimBlanks(cardBlock.mid(8, 4)), 0);
    m_surface.SetCardSize(m_cardWidth, m_cardHeight);
    m_machine.announceCardRepainted();
    if ((m_cardHeight == 0 || m_cardWidth == 0) && m_machine.diagnosing())
        diagnoseCardBlock(cardBlock);

    // The table is cleared first, so a format with no valid record leaves no format active.
    m_table.Count = 0;
    qsizetype at = kCardBlockLength;
    // The loop ends at capacity or at the first record that does not trim to 14 characters. For a
    // 42-character body it takes the records at 12 and 27, then mid(42) is empty and the loop
    // breaks with at = 42.
    for (; m_table.Count < ::FormatTable::kCapacity; at += kRecordLength) {
        const QString record = TrimBlanks(body.mid(at, kRecordLength));
        if (record.size() != kTrimmedRecordLength)
            break;
        FieldDef &field = m_table.Fields[static_cast<size_t>(m_table.Count)];
        // Offsets are counted in the trimmed record: Y at 1 to 3, X at 5 to 7, Font at 9, Pitch at
        // 12 to 13. Each is cut to its field's capacity.
        field.Y = record.mid(1, 3).left(FieldDef::kYCapacity);
        field.X = record.mid(5, 3).left(FieldDef::kXCapacity);
        field.Font = record.at(9);
        field.Pitch = record.mid(12, 2).left(FieldDef::kPitchCapacity);
        ++m_table.Count;
    }
    if (m_machine.diagnosing())
        diagnoseRecordsLeft(body, at);
}

void MessageDecoder::diagnoseCardBlock(const QString &cardBlock)
{
    auto describe = [](const QString &text) {
        int32_t value = 0;
        const QString trimmed = TrimBlanks(text);
        if (!ParseHostInteger(trimmed, value))
            return QStringLiteral("\"%1\" is not a number and counts as 0")
                .arg(describeHostText(text));
        return QStringLiteral("\"%1\" gives %2").arg(describeHostText(text)).arg(value);
    };
    m_machine.diagnose(DiagnosticCode::CardSizeZero,
                       QStringLiteral("the format's card block \"%1\" gives a card of no area: "
                                      "height (characters 3-6) %2, width (characters 9-12) %3")
                           .arg(describeHostText(cardBlock), describe(cardBlock.mid(2, 4)),
                                describe(cardBlock.mid(8, 4))));
}

// Whatever follows the last record taken is ignored; say so unless it is only blanks.
void MessageDecoder::diagnoseRecordsLeft(const QString &body, qsizetype at)
{
    const QString rest = body.mid(at);
    if (TrimBlanks(rest).isEmpty())
        return;
    // Records are numbered from 1, so the first record not taken is Count + 1.
    const int record = m_table.Count + 1;
    if (m_table.Count >= ::FormatTable::kCapacity) {
        m_machine.diagnose(DiagnosticCode::RecordsBeyondTable,
                           QStringLiteral("the format has more than %1 field records: record %2 "
                                          "and the %3 characters from it on are not stored")
                               .arg(::FormatTable::kCapacity)
                               .arg(record)
                               .arg(rest.size()));
        return;
    }
    // The diagnostic quotes only the record that failed, while it counts every character from that
    // record on.
    const QString piece = rest.left(kRecordLength);
    m_machine.diagnose(
        DiagnosticCode::RecordsEnded,
        QStringLiteral("format record %1 (\"%2\") trims to %3 characters, not %4: the field "
                       "list ends there (fields taken: %5) and the %6 characters from record %1 "
                       "on are ignored")
            .arg(record)
            .arg(describeHostText(piece))
            .arg(TrimBlanks(piece).size())
            .arg(kTrimmedRecordLength)
            .arg(m_table.Count)
            .arg(rest.size()));
}

void MessageDecoder::RunEmbossJob(const QString &fieldText)
{
    // Kept alive here: a job decoded nested inside this one becomes the last job meanwhile.
    const auto record = std::make_shared<StrikeRecord>();
    // A job decoded nested inside this one replaces m_lastStrikes, but the local pointer keeps
    // this job's record alive until it ends.
    m_lastStrikes = record;
    EmbossJob job(m_machine, m_surface, m_table, m_setup, *record);
    job.setCardSize(m_cardWidth, m_cardHeight);

    FinishedJob finished;
    // Numbers start at 1, so a runningJob() of 0 always means no job is running.
    finished.number = ++m_jobsStarted;
    finished.tag = m_machine.jobTag();
    finished.startedMs = m_machine.sinceStartMs();
    finished.startedUtc = QDateTime::currentDateTimeUtc();
    finished.format = m_table;
    finished.cardWidth = m_cardWidth;
    finished.cardHeight = m_cardHeight;
    const int outerJob = m_machine.runningJob();
    m_machine.setRunningJob(finished.number);
    // The guard restores the outer job number even when the job throws, so diagnostics after a
    // nested job name the job that is still running.
    const auto leave = qScopeGuard([this, outerJob] { m_machine.setRunningJob(outerJob); });
    auto announce = [&](FinishedJob::Outcome outcome, const QString &error) {
        finished.endedMs = m_machine.sinceStartMs();
        finished.outcome = outcome;
        finished.error = error;
        // The glyphs are copied when the job ends, so the announcement holds every strike the job
        // made.
        finished.glyphs = *record;
        m_machine.announceJobFinished(finished);
    };
    try {
        job.RunEmbossJob(fieldText);
    } catch (const std::exception &error) {
        announce(FinishedJob::Outcome::Error, QString::fromUtf8(error.what()));
        throw;
    }
    announce(job.stoppedByReset() ? FinishedJob::Outcome::Reset : FinishedJob::Outcome::Done, {});
}
