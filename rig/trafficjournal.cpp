/*
 * Writes a journal of the machine's host traffic and events to a file opened with a byte limit,
 * one JSON object per line. open() writes a header giving the UTC start time and then connects the
 * machine's traffic, diagnostic, job, button and fault-switch signals. Each handler starts its
 * line with begin(), which stamps t_ms and dir, uses quoted() for strings and appends the line.
 * close(), which the destructor also runs, disconnects the machine's signals before closing the
 * file.
 */
#include "trafficjournal.h"

#include "codepage.h"
#include "hostjson.h"
#include "trafficnotation.h"

#include <QDateTime>

namespace
{

QByteArray milliseconds(double ms)
{
    // Always three decimals: 1234.5 ms becomes "1234.500".
    return QByteArray::number(ms, 'f', 3);
}

// Both Error and any value outside the enum give "error".
const char *outcomeName(FinishedJob::Outcome outcome)
{
    switch (outcome) {
    case FinishedJob::Outcome::Done:
        return "done";
    case FinishedJob::Outcome::Reset:
        return "reset";
    case FinishedJob::Outcome::Error:
        break;
    }
    return "error";
}

} // namespace

TrafficJournal::TrafficJournal(Machine &machine, QObject *parent)
    : QObject(parent), m_machine(machine)
{
}

TrafficJournal::~TrafficJournal()
{
    close();
}

bool TrafficJournal::open(const QString &path, qint64 maxBytes, QString *error)
{
    // t_ms counts from the program's start: the header says when that was.
    const QDateTime started =
        QDateTime::currentDateTimeUtc().addMSecs(-static_cast<qint64>(m_machine.sinceStartMs()));
    // A t_ms as every line has, for readers that sort or filter on it.
    const QByteArray header =
        begin("header") +
        ",\"format\":\"vorlak-journal\",\"version\":" + QByteArray::number(kFormatVersion) +
        ",\"started_utc\":" + quoted(started.toString(Qt::ISODateWithMs)) + '}';
    // Signals are connected only after the file has opened, so a failed open leaves nothing
    // connected.
    if (!m_file.open(path, maxBytes, error, header))
        return false;
    connect(&m_machine, &Machine::traffic, this, &TrafficJournal::traffic);
    connect(&m_machine, &Machine::diagnosed, this, &TrafficJournal::diagnosed);
    connect(&m_machine, &Machine::jobFinished, this, &TrafficJournal::jobFinished);
    connect(&m_machine, &Machine::operatorPressed, this, &TrafficJournal::buttonPressed);
    connect(&m_machine, &Machine::faultSwitchesChanged, this,
            &TrafficJournal::faultSwitchesChanged);
    return true;
}

void TrafficJournal::buttonPressed(Machine::OperatorButton button)
{
    static const char *const names[] = {"reset", "pause", "clear"};
    // The button's enum value indexes names, so the enum must list reset, pause and clear in that
    // order.
    operatorAction(QStringLiteral("press %1").arg(names[static_cast<int>(button)]));
}

void TrafficJournal::faultSwitchesChanged(const FaultSwitches &previous, const FaultSwitches &now)
{
    // Writes one operator line for each fault whose switch differs between previous and now, in
    // kFaultNames order.
    for (const auto &[name, fault] : HostJson::kFaultNames) {
        if (previous[fault] != now[fault])
            operatorAction(QStringLiteral("fault %1 %2").arg(name, now[fault] ? "on" : "off"));
    }
}

void TrafficJournal::close()
{
    // Removes every connection from the machine to this object, whichever handler it targets.
    disconnect(&m_machine, nullptr, this, nullptr);
    m_file.close();
}

QByteArray TrafficJournal::quoted(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() + 2);
    out += '"';
    // Bytes of 0x20 and above, including UTF-8 multi-byte sequences, are copied unchanged; only
    // quote, backslash and control bytes are escaped.
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += QByteArray::number(byte, 16).rightJustified(2, '0');
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

QByteArray TrafficJournal::begin(const char *dir) const
{
    return "{\"t_ms\":" + milliseconds(m_machine.sinceStartMs()) + ",\"dir\":\"" + dir + '"';
}

void TrafficJournal::traffic(Machine::Direction direction, const QString &text)
{
    const bool received = direction == Machine::Direction::Received;
    // The monitor's reply text has a blank appended; the journal keeps the bytes sent.
    const QString bytes = received || text.isEmpty() ? text : text.chopped(1);
    const HostLinkId link = m_machine.currentLink();
    QByteArray line = begin(received ? "rx" : "tx");
    line += ",\"link\":" +
            (link.kind == HostLinkId::Kind::None ? QByteArray("null") : quoted(link.toString()));
    // A chunk's number, and for a reply the number of the chunk it answers (null: none).
    const quint64 chunk = m_machine.currentChunk();
    // Chunk 0 stands for no chunk and is written as null. The same number is written as "seq" for
    // input and as "answers" for a reply.
    line += (received ? ",\"seq\":" : ",\"answers\":") +
            (chunk == 0 ? QByteArray("null") : QByteArray::number(chunk));
    // The notation-free text is turned into its bytes and written as two hex digits per byte,
    // separated by blanks.
    line += ",\"hex\":\"" + CodePage::toBytes(bytes).toHex(' ') + '"';
    line += ",\"text\":" + quoted(trafficNotation(bytes)) + '}';
    m_file.append(line);
}

void TrafficJournal::diagnosed(const Diagnostic &d)
{
    QByteArray line = begin("event");
    line += ",\"kind\":\"diagnostic\",\"seq\":" + QByteArray::number(d.sequence);
    line += ",\"link\":" + (d.link.kind == HostLinkId::Kind::None ? QByteArray("null")
                                                                  : quoted(d.link.toString()));
    // Job 0 stands for no job and is written as null.
    line += ",\"job\":" + (d.job == 0 ? QByteArray("null") : QByteArray::number(d.job));
    line += ",\"code\":" + quoted(d.code) + ",\"message\":" + quoted(d.message) + '}';
    m_file.append(line);
}

void TrafficJournal::operatorAction(const QString &action)
{
    m_file.append(begin("event") + ",\"kind\":\"operator\",\"action\":" + quoted(action) + '}');
}

void TrafficJournal::jobFinished(const FinishedJob &job)
{
    QByteArray line = begin("event");
    line += ",\"kind\":\"job_end\",\"job\":" + QByteArray::number(job.number);
    line += ",\"tag\":" + quoted(job.tag) + ",\"outcome\":\"" + outcomeName(job.outcome) + '"';
    // Records the number of glyphs the job holds.
    line += ",\"glyphs\":" + QByteArray::number(job.glyphs.size()) + '}';
    m_file.append(line);
}
