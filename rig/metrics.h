#pragma once

#include "histogram.h"
#include "machine.h"
#include "metricfamily.h"

#include <QByteArray>
#include <QObject>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class EventStream;
class TcpServerLink;
class Triggers;

// The program's counters for a monitoring system: what the host asked and was answered, what
// the machine did, what the rig's fronts served. Counting is plain integer arithmetic: the
// host's traffic in counters the machine keeps itself (a poll pays a few dozen instructions),
// the rarer happenings in slots of the machine's announcements. The counters become text only
// when read (families()).
//
// Attaches its host counters to the machine while it lives.
class Metrics : public QObject
{
    Q_OBJECT
public:
    explicit Metrics(Machine &machine, QObject *parent = nullptr);
    ~Metrics() override;

    // What the machine alone does not tell: the host port's connections, the triggers fired,
    // the errors reported (the program counts them itself) and the events a slow stream
    // client missed.
    void watchHostPort(const TcpServerLink &port);
    void watchTriggers(const Triggers &triggers);
    void setErrorCount(std::function<qint64()> count) { m_errorCount = std::move(count); }
    void setEventStream(const EventStream *events) { m_events = events; }

    // A command of the command table has answered (`command` one of its names, or "unknown").
    void countCommand(const QByteArray &command, bool ok);
    // An HTTP request has been routed (`route` a path of the route table, or "other"), or
    // refused before it reached a route (`reason`: "unauthorized", "not_found", ...).
    void countHttpRequest(const QByteArray &route);
    void countRefusal(const QByteArray &reason);

    // Everything counted so far, in the order a scrape shows it.
    std::vector<MetricFamily> families() const;

private:
    void onJobFinished(const FinishedJob &job);

    Machine &m_machine;
    double m_startTime = 0; // the process's, seconds since the epoch

    HostCounters m_host;
    std::array<std::uint64_t, 4> m_messages{}; // by Machine::MessageKind
    std::array<std::uint64_t, 3> m_jobs{};     // by FinishedJob::Outcome
    std::uint64_t m_strikes = 0;
    // Seconds from a job's start to its end.
    Histogram m_jobDuration{0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120, 300, 600};
    std::map<QByteArray, std::uint64_t> m_diagnostics; // by code
    std::uint64_t m_triggersFired = 0;
    std::map<std::pair<QByteArray, bool>, std::uint64_t> m_commands;
    std::map<QByteArray, std::uint64_t> m_httpRequests;
    std::map<QByteArray, std::uint64_t> m_refusals;

    const TcpServerLink *m_hostPort = nullptr;
    std::uint64_t m_connectionsAccepted = 0;
    std::function<qint64()> m_errorCount;
    const EventStream *m_events = nullptr;
};
