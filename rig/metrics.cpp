/*
 * Gathers the program's counters and builds MetricFamily values from them on request. The
 * constructor gives the machine a HostCounters block, which the machine fills in itself. It also
 * connects to the machine's signals to count messages, strikes, finished jobs and diagnostics.
 * watchHostPort, watchTriggers, setErrorCount and setEventStream add sources the machine does not
 * report, and the control and HTTP fronts call the count* methods. families() reads all of this
 * without changing it and returns the families in a fixed order, leaving out those whose source
 * was never attached.
 */
#include "metrics.h"

#include "eventstream.h"
#include "tcpserverlink.h"
#include "triggers.h"

#include <QDateTime>
#include <QFile>

#include <unistd.h>

namespace
{

using Type = MetricFamily::Type;

// Seconds since the epoch at which this process started: its start in clock ticks after boot
// (/proc/self/stat) plus the boot time (/proc/stat); `fallback` where /proc does not tell.
double processStartTime(double fallback)
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile system(QStringLiteral("/proc/stat"));
    // Where either file cannot be opened, for instance where there is no /proc, the caller's
    // fallback is the answer.
    if (!stat.open(QIODevice::ReadOnly) || !system.open(QIODevice::ReadOnly))
        return fallback;
    // The command name (field 2) may hold blanks and parentheses: count from its last ')'.
    const QByteArray line = stat.readAll();
    // Example: for "1234 (a b) S 1 ..." the text two characters past the last ')' starts at the
    // state, which is field 3. Index 19 of the split is then field 22, the start time in clock
    // ticks since boot.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    constexpr int kStartTimeField = 22 - 3; // field 22, counted from field 3
    bool ticksOk = false;
    // ticksOk stays false when the field is missing or is not a number; then no btime line is used
    // and the fallback is returned.
    const double ticks = fields.value(kStartTimeField).toDouble(&ticksOk);
    for (const QByteArray &entry : system.readAll().split('\n')) {
        // btime is the boot time in seconds since the epoch, and ticks over the clock rate gives
        // the start in seconds after boot: btime 1000 with 250 ticks at 100 per second gives
        // 1002.5.
        if (ticksOk && entry.startsWith("btime "))
            return entry.mid(6).toDouble() + ticks / double(sysconf(_SC_CLK_TCK));
    }
    // Reached when /proc/stat has no btime line or the tick field could not be read.
    return fallback;
}

// Returns a family with no samples and no histogram; the helpers below add one or the other.
MetricFamily family(const char *name, Type type, const char *help)
{
    MetricFamily f;
    f.name = name;
    f.type = type;
    f.help = help;
    return f;
}

// The single sample has no labels; callers that need a label set it afterwards on samples.front().
MetricFamily single(const char *name, Type type, const char *help, double value)
{
    MetricFamily f = family(name, type, help);
    f.samples.push_back({{}, value});
    return f;
}

// One sample per entry of `counts`, labelled `label`="names[i]".
template <std::size_t N>
MetricFamily byLabel(const char *name, const char *help, const char *label,
                     const std::array<std::uint64_t, N> &counts, const char *const (&names)[N])
{
    // N is shared by counts and names, so a name table of another length does not compile. Each
    // slot gives one sample, and slots still at zero are included.
    MetricFamily f = family(name, Type::Counter, help);
    for (std::size_t i = 0; i < N; ++i)
        f.samples.push_back({{{label, names[i]}}, double(counts[i])});
    return f;
}

MetricFamily byLabel(const char *name, const char *help, const char *label,
                     const std::map<QByteArray, std::uint64_t> &counts)
{
    // Samples follow the map's key order. An empty map gives a family with no samples, which is
    // still written with its help and type.
    MetricFamily f = family(name, Type::Counter, help);
    for (const auto &[value, count] : counts)
        f.samples.push_back({{{label, value}}, double(count)});
    return f;
}

MetricFamily histogram(const char *name, const char *help, const Histogram &h)
{
    // The family holds its own copy of the histogram, taken at the time of the call.
    MetricFamily f = family(name, Type::Histogram, help);
    f.histogram = h;
    return f;
}

} // namespace

Metrics::Metrics(Machine &machine, QObject *parent) : QObject(parent), m_machine(machine)
{
    // Used when /proc cannot tell. Dividing the milliseconds by 1000.0 keeps the fraction of a
    // second.
    m_startTime = processStartTime(QDateTime::currentMSecsSinceEpoch() / 1000.0);
    // From here on the machine writes its host traffic counts straight into m_host; the destructor
    // takes the pointer back.
    machine.setHostCounters(&m_host);
    connect(&machine, &Machine::messageTaken, this,
            [this](Machine::MessageKind kind) { ++m_messages[static_cast<int>(kind)]; });
    connect(&machine, &Machine::strikeDrawn, this, [this] { ++m_strikes; });
    connect(&machine, &Machine::jobFinished, this, &Metrics::onJobFinished);
    // The first diagnostic with a new code inserts that code at zero before it is incremented.
    connect(&machine, &Machine::diagnosed, this,
            [this](const Diagnostic &diagnostic) { ++m_diagnostics[diagnostic.code.toUtf8()]; });
}

Metrics::~Metrics()
{
    // The pointer is cleared only while it is still this object's, so counters that another object
    // attached meanwhile stay attached.
    if (m_machine.hostCounters() == &m_host)
        m_machine.setHostCounters(nullptr);
}

void Metrics::watchHostPort(const TcpServerLink &port)
{
    // The port must outlive this object, because families() reads its connection count through
    // this pointer.
    m_hostPort = &port;
    // Only clients accepted after this call are counted.
    connect(&port, &TcpServerLink::clientConnected, this, [this] { ++m_connectionsAccepted; });
}

void Metrics::watchTriggers(const Triggers &triggers)
{
    connect(&triggers, &Triggers::triggerFired, this, [this] { ++m_triggersFired; });
}

void Metrics::onJobFinished(const FinishedJob &job)
{
    // The outcome's enum value indexes m_jobs, which has three slots.
    ++m_jobs[static_cast<int>(job.outcome)];
    // The stamps are in milliseconds: a job that started at 1200 and ended at 4700 is observed as
    // 3.5 s, which lands in the bucket bounded by 5.
    m_jobDuration.observe((job.endedMs - job.startedMs) / 1000.0);
}

void Metrics::countCommand(const QByteArray &command, bool ok)
{
    // Keyed on the pair, so the same command counts its successes and its failures apart.
    ++m_commands[{command, ok}];
}

void Metrics::countHttpRequest(const QByteArray &route)
{
    ++m_httpRequests[route];
}

void Metrics::countRefusal(const QByteArray &reason)
{
    ++m_refusals[reason];
}

std::vector<MetricFamily> Metrics::families() const
{
    // Each name table turns array slots into label values, so it must list its names in the order
    // of the enum that indexes the counted array.
    static const char *const statuses[kStatusCount] = {
        statusName(Status::Paused),      statusName(Status::InReset),
        statusName(Status::Busy),        statusName(Status::PoweredOn),
        statusName(Status::FeederEmpty), statusName(Status::CardMisfeed),
        statusName(Status::YMotorError), statusName(Status::XMotorError),
        statusName(Status::Ready)};
    static const char *const kinds[] = {"format", "emboss", "unknown", "dropped"};
    static const char *const links[] = {"none", "tcp", "serial"};
    static const char *const outcomes[] = {"done", "reset", "error"};

    std::vector<MetricFamily> out;
    out.push_back(single("vorlak_build_info", Type::Gauge,
                         "The program's version, as a label; always 1.", 1));
    // The version is set as the one label of the sample single() made; the value stays 1.
    out.back().samples.front().labels = {{"version", VORLAK_VERSION_STRING}};
    out.push_back(single("vorlak_process_start_time_seconds", Type::Gauge,
                         "Start time of the process since the Unix epoch in seconds.",
                         m_startTime));
    // The host side.
    out.push_back(byLabel("vorlak_polls_total", "Polls answered, by the status row replied.",
                          "status", m_host.polls, statuses));
    out.push_back(single("vorlak_polls_withheld_total", Type::Counter,
                         "Polls consumed but not answered (an injected line fault).",
                         double(m_host.pollsWithheld)));
    out.push_back(single("vorlak_replies_delayed_total", Type::Counter,
                         "Replies sent late by an injected reply delay.",
                         double(m_host.repliesDelayed)));
    out.push_back(byLabel("vorlak_messages_total",
                          "Complete host messages, by their header, or dropped unread.", "kind",
                          m_messages, kinds));
    out.push_back(single("vorlak_reset_requests_total", Type::Counter,
                         "Reset requests from the host.", double(m_host.resetRequests)));
    out.push_back(byLabel("vorlak_received_bytes_total",
                          "Bytes received from the host, by the link they came on.", "link",
                          m_host.bytesReceived, links));
    out.push_back(byLabel("vorlak_sent_bytes_total",
                          "Reply bytes, by the link of the input they answer.", "link",
                          m_host.bytesSent, links));
    // The host connection families appear only once watchHostPort has been called.
    if (m_hostPort) {
        out.push_back(single("vorlak_host_connections", Type::Gauge,
                             "Host connections open on the machine port.",
                             m_hostPort->connectionCount()));
        out.push_back(single("vorlak_host_connections_accepted_total", Type::Counter,
                             "Host connections accepted on the machine port.",
                             double(m_connectionsAccepted)));
    }
    // The machine.
    out.push_back(byLabel("vorlak_jobs_total", "Emboss jobs ended, by outcome.", "outcome", m_jobs,
                          outcomes));
    out.push_back(
        single("vorlak_strikes_total", Type::Counter, "Glyphs struck.", double(m_strikes)));
    out.push_back(histogram("vorlak_job_duration_seconds",
                            "Emboss jobs from start to end, in seconds.", m_jobDuration));
    out.push_back(histogram("vorlak_poll_dispatch_seconds",
                            "Polls from their chunk's arrival to the reply written, in seconds.",
                            m_host.pollDispatch));
    // The rig.
    out.push_back(byLabel("vorlak_diagnostics_total",
                          "Surprises in the host's data, by diagnostic code.", "code",
                          m_diagnostics));
    // Left out until setErrorCount supplies a source, since calling an empty std::function throws.
    if (m_errorCount)
        out.push_back(single("vorlak_errors_total", Type::Counter,
                             "Error messages the program reported.", double(m_errorCount())));
    out.push_back(single("vorlak_triggers_fired_total", Type::Counter, "Triggers fired.",
                         double(m_triggersFired)));
    // Left out until setEventStream supplies a stream.
    if (m_events)
        out.push_back(single("vorlak_events_dropped_total", Type::Counter,
                             "Events left out for event stream clients that did not read.",
                             double(m_events->droppedEvents())));
    // Built here by hand because each sample carries two labels. Since false sorts before true in
    // the key, a command's error sample comes before its ok sample.
    MetricFamily commands = family("vorlak_commands_total", Type::Counter,
                                   "Control commands answered, by command and outcome.");
    for (const auto &[key, count] : m_commands)
        commands.samples.push_back(
            {{{"command", key.first}, {"outcome", key.second ? "ok" : "error"}}, double(count)});
    out.push_back(std::move(commands));
    out.push_back(byLabel("vorlak_http_requests_total",
                          "HTTP requests that reached a route, by route.", "route",
                          m_httpRequests));
    out.push_back(byLabel("vorlak_http_refused_total",
                          "HTTP requests refused before they reached a route, by reason.", "reason",
                          m_refusals));
    return out;
}
