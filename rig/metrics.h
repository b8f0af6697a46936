#pragma once

#include "histogram.h"
#include "machine.h"
#include "metricfamily.h"

#include <QByteArray>
#include <QElapsedTimer>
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
// the machine did, what the rig's fronts served. Counting is plain integer arithmetic in slots
// of the machine's own announcements, so a poll pays a few dozen instructions for it; the
// counters become text only when read (families()).
class Metrics : public QObject
{
    Q_OBJECT
public:
    explicit Metrics(Machine &machine, QObject *parent = nullptr);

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

    // Bounds of the two histograms, in seconds.
    static Histogram pollDispatchHistogram();
    static Histogram jobDurationHistogram();

private:
    void onTraffic(Machine::Direction direction, const QString &text);
    void onPollRecognised();
    void onStatusReplied(const StatusRow &row);
    void onJobFinished(const FinishedJob &job);

    Machine &m_machine;
    QElapsedTimer m_clock;
    qint64 m_chunkArrivedNs = 0; // when the chunk being dispatched came in
    double m_startTime = 0;      // the process's, seconds since the epoch

    static constexpr int kLinkKinds = 3; // HostLinkId::Kind: none, tcp, serial
    std::array<std::uint64_t, kStatusCount> m_polls{};
    std::uint64_t m_pollsWithheld = 0;
    std::uint64_t m_repliesDelayed = 0;
    std::array<std::uint64_t, 4> m_messages{}; // by Machine::MessageKind
    std::uint64_t m_hostResets = 0;
    std::array<std::uint64_t, kLinkKinds> m_bytesReceived{};
    std::array<std::uint64_t, kLinkKinds> m_bytesSent{};
    std::array<std::uint64_t, 3> m_jobs{}; // by FinishedJob::Outcome
    std::uint64_t m_strikes = 0;
    Histogram m_pollDispatch = pollDispatchHistogram();
    Histogram m_jobDuration = jobDurationHistogram();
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
