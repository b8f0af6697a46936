/*
 * Keeps the last chunks of host traffic in each direction, in two bounded queues, together with
 * the last status row replied. Everything is turned into JSON only when asked, and the monitor's
 * notation is applied at that point.
 */
#include "recenttraffic.h"

#include "hostjson.h"
#include "trafficnotation.h"

#include <QJsonArray>

namespace
{

QJsonArray inNotation(const std::deque<QString> &chunks)
{
    QJsonArray texts;
    for (const QString &chunk : chunks)
        texts.append(trafficNotation(chunk));
    return texts;
}

} // namespace

void RecentTraffic::add(Machine::Direction direction, const QString &text)
{
    // Empty chunks are not stored, so they never push out a real one.
    if (text.isEmpty())
        return;
    std::deque<QString> &chunks = direction == Machine::Direction::Received ? m_received : m_sent;
    chunks.push_back(text);
    // The 201st chunk pushes out the oldest one, so each queue holds at most 200.
    if (chunks.size() > kChunksPerDirection)
        chunks.pop_front();
}

QJsonObject RecentTraffic::toJson() const
{
    QJsonObject json{{QStringLiteral("received"), inNotation(m_received)},
                     {QStringLiteral("sent"), inNotation(m_sent)}};
    if (m_lastReply)
        json.insert(QStringLiteral("status"), HostJson::statusRow(*m_lastReply));
    return json;
}
