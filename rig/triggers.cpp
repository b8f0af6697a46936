/*
 * Arms triggers on machine moments, counts those moments and runs each trigger's control request
 * when its count is reached. The constructor ties five Machine signals to count(), which lowers
 * each matching armed trigger's remaining and calls fire() at zero; an after_ms trigger instead
 * owns a QTimer whose timeout calls fire(). fire() rearms a repeating trigger or disarms a
 * one-off, then hands the request to the runner and keeps the reply through keepReply, either at
 * once or later through a callback. Everything after a runner call looks triggers up again by id,
 * because the runner may arm or clear triggers and so move or erase entries of m_triggers.
 */
#include "triggers.h"

#include "machine.h"

#include <QJsonArray>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>

namespace
{

using Event = Triggers::Event;

// By their names on the wire, in the order the guide lists them.
struct EventName {
    const char *name;
    Event event;
};
// This order is also the order eventNames() lists, and so the order the arm error message shows.
constexpr EventName kEventNames[] = {
    {"strike", Event::Strike},      {"poll", Event::Poll},      {"message", Event::Message},
    {"job_start", Event::JobStart}, {"job_end", Event::JobEnd}, {"after_ms", Event::AfterMs},
};

// All six enumerators have an entry, so the empty fallback is never reached for a value of the
// enum.
QString nameOf(Event event)
{
    for (const EventName &e : kEventNames) {
        if (e.event == event)
            return QString::fromLatin1(e.name);
    }
    return {};
}

// The shape of every refused request here; successful replies carry "ok": true instead.
QJsonObject error(const QString &message)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}};
}

// Stopped at once, deleted from the event loop: it may be the timer whose timeout runs now.
void dropTimer(QTimer *timer)
{
    // Null for triggers other than after_ms, and for one-offs whose timer fire() has already taken
    // out.
    if (!timer)
        return;
    timer->stop();
    timer->deleteLater();
}

} // namespace

// AfterMs has no signal: its triggers advance only through their timers. With `this` as context,
// the connections end when the object is destroyed.
Triggers::Triggers(Machine &machine, QStringList commands, Runner runner, QObject *parent)
    : QObject(parent), m_commands(std::move(commands)), m_runner(std::move(runner))
{
    connect(&machine, &Machine::strikeDrawn, this, [this] { count(Event::Strike); });
    connect(&machine, &Machine::pollRecognised, this, [this] { count(Event::Poll); });
    connect(&machine, &Machine::messageComplete, this, [this] { count(Event::Message); });
    connect(&machine, &Machine::jobStarted, this, [this] { count(Event::JobStart); });
    connect(&machine, &Machine::jobEnded, this, [this] { count(Event::JobEnd); });
}

Triggers::~Triggers() = default;

QStringList Triggers::eventNames()
{
    QStringList names;
    for (const EventName &e : kEventNames)
        names.append(QString::fromLatin1(e.name));
    return names;
}

// The checks run in order (event, repeat, count, do, capacity); the first failure returns its
// error and nothing is armed.
QJsonObject Triggers::arm(const QJsonObject &request)
{
    const QString eventName = request.value(QStringLiteral("event")).toString();
    const auto known =
        std::find_if(std::begin(kEventNames), std::end(kEventNames),
                     [&](const EventName &e) { return eventName == QLatin1String(e.name); });
    if (known == std::end(kEventNames)) {
        return error(QStringLiteral("on: event must be one of %1")
                         .arg(eventNames().join(QStringLiteral(", "))));
    }
    const Event event = known->event;

    const QJsonValue repeatValue = request.value(QStringLiteral("repeat"));
    // An absent "repeat" means false; any other non-bool, such as 1 or "true", is refused.
    if (!repeatValue.isUndefined() && !repeatValue.isBool())
        return error(QStringLiteral("on: repeat must be true or false"));
    const bool repeat = repeatValue.toBool(false);

    // A one-off timer may fire in the next event round; everything else needs something to
    // count (a repeating 0 ms timer would never let the machine run).
    const int least = event == Event::AfterMs && !repeat ? 0 : 1;
    const QJsonValue countValue = request.value(QStringLiteral("count"));
    int count = 1;
    if (!countValue.isUndefined()) {
        count = countValue.toInt(-1);
        if (!countValue.isDouble() || count < least || double(count) != countValue.toDouble())
            return error(QStringLiteral("on: count must be a whole number from %1").arg(least));
    }

    const QJsonValue action = request.value(QStringLiteral("do"));
    // A non-object gives an empty object here and so an empty command, but isObject refuses it
    // first.
    const QString command = action.toObject().value(QStringLiteral("cmd")).toString();
    if (!action.isObject() || !m_commands.contains(command)) {
        return error(QStringLiteral("on: do must be a control request object with a known "
                                    "\"cmd\", e.g. {\"cmd\":\"set_fault\",\"fault\":"
                                    "\"card_misfeed\",\"on\":true}"));
    }
    // Only armed triggers count against kMaxArmed; fired ones kept are limited separately by
    // forgetOldFired.
    const auto armedNow = std::count_if(m_triggers.begin(), m_triggers.end(),
                                        [](const Trigger &t) { return t.armed; });
    if (armedNow >= kMaxArmed)
        return error(QStringLiteral("on: %1 triggers are armed already").arg(armedNow));

    Trigger trigger;
    // Ids start at 1 and only grow, so an id is never reused, not even after clear().
    trigger.id = m_nextId++;
    trigger.event = event;
    trigger.count = count;
    trigger.remaining = count;
    trigger.repeat = repeat;
    trigger.request = action.toObject();
    // For after_ms the count is the interval in ms, and a repeating timer fires every count ms;
    // remaining is never lowered for these triggers.
    if (event == Event::AfterMs) {
        trigger.timer = new QTimer(this);
        trigger.timer->setSingleShot(!repeat);
        // The lambda captures the id, not a pointer, because the vector may reallocate or erase
        // before the timeout.
        connect(trigger.timer, &QTimer::timeout, this, [this, id = trigger.id] { fire(id); });
        trigger.timer->start(count);
    }
    m_triggers.push_back(std::move(trigger));
    return {{QStringLiteral("ok"), true}, {QStringLiteral("id"), m_triggers.back().id}};
}

QJsonObject Triggers::list() const
{
    QJsonArray armed;
    QJsonArray fired;
    // One-offs that fired go to "fired"; a repeating trigger stays armed and so always appears
    // under "armed".
    for (const Trigger &trigger : m_triggers)
        (trigger.armed ? armed : fired).append(describe(trigger));
    return {{QStringLiteral("ok"), true},
            {QStringLiteral("armed"), armed},
            {QStringLiteral("fired"), fired}};
}

QJsonObject Triggers::clear()
{
    // Counted before the clear, so the reply tells how many were disarmed; fired ones are removed
    // too but not counted.
    const auto armed = std::count_if(m_triggers.begin(), m_triggers.end(),
                                     [](const Trigger &t) { return t.armed; });
    for (const Trigger &trigger : m_triggers)
        dropTimer(trigger.timer);
    m_triggers.clear();
    return {{QStringLiteral("ok"), true}, {QStringLiteral("disarmed"), int(armed)}};
}

QJsonObject Triggers::describe(const Trigger &trigger)
{
    QJsonObject object{
        {QStringLiteral("id"), trigger.id},       {QStringLiteral("event"), nameOf(trigger.event)},
        {QStringLiteral("count"), trigger.count}, {QStringLiteral("repeat"), trigger.repeat},
        {QStringLiteral("do"), trigger.request},  {QStringLiteral("fired"), trigger.fired},
        {QStringLiteral("reply"), trigger.reply}};
    if (trigger.armed) {
        // A coarse timer may run a little late; it never shows more than its count.
        const int remaining = trigger.timer
                                  ? std::clamp(trigger.timer->remainingTime(), 0, trigger.count)
                                  : trigger.remaining;
        object.insert(QStringLiteral("remaining"), remaining);
    }
    if (trigger.replyDue)
        object.insert(QStringLiteral("reply_due"), true);
    return object;
}

Triggers::Trigger *Triggers::find(int id)
{
    const auto it = std::find_if(m_triggers.begin(), m_triggers.end(),
                                 [id](const Trigger &t) { return t.id == id; });
    // The pointer is valid only until m_triggers next changes.
    return it == m_triggers.end() ? nullptr : &*it;
}

void Triggers::count(Event event)
{
    if (m_triggers.empty())
        return;
    // Those armed before this event; one armed by a firing counts from the next.
    std::vector<int> ids;
    // Ids are collected first because a firing may add entries to the vector or erase them while
    // the loop runs.
    for (const Trigger &trigger : m_triggers) {
        if (trigger.armed && trigger.event == event)
            ids.push_back(trigger.id);
    }
    for (int id : ids) {
        // A firing before it may have cleared it, or processed events that fired it already.
        Trigger *trigger = find(id);
        // For example, count 3 sets remaining to 3; the first two strikes leave 2 and then 1, and
        // the third reaches 0 and fires.
        if (!trigger || !trigger->armed || --trigger->remaining > 0)
            continue;
        fire(id);
    }
}

void Triggers::fire(int id)
{
    Trigger *trigger = find(id);
    if (!trigger || !trigger->armed)
        return;
    // The firing number tells this firing's reply apart from the replies of earlier firings.
    const int firing = ++trigger->fired;
    if (trigger->repeat) {
        trigger->remaining = trigger->count;
    } else {
        trigger->armed = false;
        // The field is nulled before the drop, so describe and later drops never touch the deleted
        // timer.
        dropTimer(std::exchange(trigger->timer, nullptr));
    }
    // A repeating trigger must not show the previous firing's reply as this one's.
    trigger->reply = QJsonValue();
    trigger->replyDue = false;
    // Copied, because the trigger may be erased or moved before the runner returns.
    const QJsonObject request = trigger->request;
    forgetOldFired();
    emit triggerFired();

    // The request may process events, arm or clear triggers: nothing of the list is held
    // across it.
    std::optional<QJsonObject> reply;
    try {
        // A late reply arriving after this object is destroyed is dropped instead of reaching
        // freed memory.
        const QPointer<Triggers> self(this);
        reply = m_runner(request, [self, id, firing](const QJsonObject &later) {
            if (self)
                self->keepReply(id, firing, later);
        });
    } catch (const std::exception &e) {
        // A runner exception is stored as this firing's error reply, like any other reply.
        reply = error(QString::fromUtf8(e.what()));
    }
    if (reply) {
        keepReply(id, firing, *reply);
    } else if (Trigger *same = find(id); same && same->fired == firing) {
        same->replyDue = true;
    }
}

void Triggers::keepReply(int id, int firing, const QJsonObject &reply)
{
    // A repeating trigger keeps its latest firing's reply; an earlier one arriving late is
    // not it.
    Trigger *trigger = find(id);
    // For example, a repeating trigger that has fired twice drops a late reply from firing 1,
    // because fired is 2.
    if (!trigger || trigger->fired != firing)
        return;
    trigger->reply = reply;
    trigger->replyDue = false;
}

void Triggers::forgetOldFired()
{
    auto fired = std::count_if(m_triggers.begin(), m_triggers.end(),
                               [](const Trigger &t) { return !t.armed; });
    // The vector is in arming order, so the oldest disarmed triggers are erased first, until at
    // most kMaxFiredKept remain; with 1001 fired, one is erased.
    for (auto it = m_triggers.begin(); fired > kMaxFiredKept && it != m_triggers.end();) {
        if (it->armed) {
            ++it;
            continue;
        }
        dropTimer(it->timer);
        it = m_triggers.erase(it);
        --fired;
    }
}
