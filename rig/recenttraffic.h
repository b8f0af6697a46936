#pragma once

#include "machine.h"
#include "statustable.h"

#include <QJsonObject>
#include <QString>

#include <deque>
#include <optional>

// What a viewer that opens in the middle of a session needs to show at once: the host traffic's
// last chunks in each direction (as the monitor shows them) and the last status reply actually
// sent. Kept whether or not anyone watches, so it costs a push per chunk and nothing more; the
// monitor's notation is applied only when asked.
class RecentTraffic
{
public:
    static constexpr std::size_t kChunksPerDirection = 200;

    void add(Machine::Direction direction, const QString &text);
    void replied(const StatusRow &row) { m_lastReply = row; }

    // {"received": [...], "sent": [...], "status": {...}}, oldest first; "status" only once a
    // reply was sent.
    QJsonObject toJson() const;

private:
    std::deque<QString> m_received;
    std::deque<QString> m_sent;
    std::optional<StatusRow> m_lastReply;
};
