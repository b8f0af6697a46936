/*
 * Runs the rig's control requests and builds their JSON replies. runLine parses a line,
 * runWithToken checks the token, and run finds "cmd" in kTable, calls that member function and
 * counts the outcome in Metrics. Most commands answer at once. wait_idle returns nothing and
 * stores a Wait, whose Reply is called later by checkWaits or by its own timer. Presses are queued
 * and clicked from the event loop, one per round, by a zero-interval single-shot timer.
 * machineIdle counts queued and running presses as busy, so a wait_idle sent right after a press
 * waits for that click.
 */
#include "controlcommands.h"

#include "cardtext.h"
#include "controlrequest.h"
#include "diagnosticslog.h"
#include "goldencard.h"
#include "hostjson.h"
#include "jobarchive.h"
#include "machine.h"
#include "messagedecoder.h"
#include "metrics.h"
#include "metricsformat.h"
#include "seriallink.h"
#include "statustable.h"
#include "tcpserverlink.h"
#include "triggers.h"

#include <QFile>
#include <QImageWriter>
#include <QJsonArray>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <iterator>

namespace
{

QJsonObject error(const QString &message)
{
    // Every failing command replies in this shape, so a client only has to check "ok" and then
    // read "error".
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}};
}

QJsonObject ok(QJsonObject object = {})
{
    // insert replaces any "ok" the command put in the object, so a success reply always carries ok
    // true.
    object.insert(QStringLiteral("ok"), true);
    return object;
}

std::optional<Machine::OperatorButton> buttonNamed(const QString &name)
{
    using Button = Machine::OperatorButton;
    // Names match exactly and are case-sensitive. "Reset", an empty string or a missing key all
    // give nullopt, which press turns into its error.
    if (name == QLatin1String("reset"))
        return Button::Reset;
    if (name == QLatin1String("pause"))
        return Button::Pause;
    if (name == QLatin1String("clear"))
        return Button::Clear;
    return std::nullopt;
}

// The number under `key` when it is a whole number from 0 to INT_MAX.
std::optional<int> wholeNumberAtLeastZero(const QJsonObject &request, const QString &key)
{
    const QJsonValue value = request.value(key);
    // toInt(-1) gives -1 for anything that is not a whole number in int range, so one test rejects
    // all bad input. For example 2.5, 3e10, -4 and the string "5" all fail, while 250 passes.
    if (!value.isDouble() || value.toInt(-1) < 0)
        return std::nullopt;
    return value.toInt();
}

bool sameToken(const QString &given, const QString &wanted)
{
    // Compared in full whatever the first difference, so the time taken tells nothing.
    const QByteArray a = given.toUtf8();
    const QByteArray b = wanted.toUtf8();
    // A length mismatch alone already makes the result false. The loop still runs over the whole
    // wanted token, so the time taken depends only on that token's length.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (qsizetype i = 0; i < b.size(); ++i)
        difference |= static_cast<unsigned char>(b[i] ^ (i < a.size() ? a[i] : ~b[i]));
    return difference == 0;
}

} // namespace

// The rig's commands, in the order the README's table lists them.
const ControlCommands::Entry ControlCommands::kTable[] = {
    {"press", &ControlCommands::press},
    {"set_fault", &ControlCommands::setFault},
    {"faults", &ControlCommands::faults},
    {"state", &ControlCommands::state},
    {"wait_idle", &ControlCommands::waitIdle},
    {"serial_port", &ControlCommands::serialPort},
    {"glyphs", &ControlCommands::glyphs},
    {"save_card", &ControlCommands::saveCard},
    {"card_text", &ControlCommands::cardText},
    {"compare_card", &ControlCommands::compareCard},
    {"errors", &ControlCommands::errors},
    {"dismiss_error", &ControlCommands::dismissError},
    {"monitor", &ControlCommands::monitor},
    {"logs", &ControlCommands::logs},
    {"clear_logs", &ControlCommands::clearLogs},
    {"reply_delay", &ControlCommands::replyDelay},
    {"ignore_polls", &ControlCommands::ignorePolls},
    {"disconnect_host", &ControlCommands::disconnectHost},
    {"on", &ControlCommands::on},
    {"triggers", &ControlCommands::triggers},
    {"clear_triggers", &ControlCommands::clearTriggers},
    {"quit", &ControlCommands::quit},
    // Host-data diagnosis.
    {"diagnostics", &ControlCommands::diagnostics},
    // Job archive.
    {"jobs", &ControlCommands::jobs},
    // The counters GET /metrics shows.
    {"metrics", &ControlCommands::counters},
};

// The export folder starts as the program's data folder, and setExportFolder can change it later.
// The press timer and the Triggers and Metrics objects are children of this object and are
// destroyed with it.
ControlCommands::ControlCommands(RigSurface &surface, QObject *parent)
    : QObject(parent), m_surface(surface), m_exportFolder(surface.dataFolder()),
      m_pressTimer(new QTimer(this))
{
    // With zero interval and single shot, each start fires once when control returns to the event
    // loop. This lets the press reply go out before the click runs.
    m_pressTimer->setSingleShot(true);
    m_pressTimer->setInterval(0);
    connect(m_pressTimer, &QTimer::timeout, this, &ControlCommands::runNextPress);
    // A reset or clear sequence ending can make the machine idle without any press, so pending
    // wait_idle requests are checked then too.
    connect(&surface.machine(), &Machine::longActionsEnded, this, &ControlCommands::checkWaits);
    // The card text is the card's: a new message repaints the card before its job starts.
    const auto cardErased = [this] { m_cardErased = true; };
    // m_cardErased starts true. card_text reports an empty card from an erase or repaint until the
    // next job starts, and after that it reports the glyphs that job strikes.
    connect(&surface.machine(), &Machine::cardErased, this, cardErased);
    connect(&surface.machine(), &Machine::cardRepainted, this, cardErased);
    connect(&surface.machine(), &Machine::jobStarted, this, [this] { m_cardErased = false; });
    // A trigger's request has no requester of its own: a later reply goes to the trigger.
    m_triggers = new Triggers(
        surface.machine(), names(),
        [this](const QJsonObject &request, Triggers::Reply later) {
            // A trigger's request skips the token check, and its context is null. No object's
            // destruction can cancel its later reply, so only idle or timeout ends such a wait.
            return run(request, nullptr, std::move(later));
        },
        this);
    m_metrics = new Metrics(surface.machine(), this);
    m_metrics->watchHostPort(surface.hostPort());
    m_metrics->watchTriggers(*m_triggers);
    // The error count is read when Metrics asks for it, not copied here, so it always shows the
    // surface's current count.
    m_metrics->setErrorCount([&surface] { return surface.errorCount(); });
}

ControlCommands::~ControlCommands()
{
    // Owed replies die with the table; their contexts must not call into it any more.
    for (const Wait &wait : m_waits)
        disconnect(wait.contextGone);
}

QStringList ControlCommands::names()
{
    // The list follows kTable's order, from "press" first to "metrics" last, and Triggers uses it
    // to know which command names it may run.
    QStringList list;
    for (const Entry &entry : kTable)
        list.append(QString::fromLatin1(entry.name));
    return list;
}

ControlCommands::Result ControlCommands::runLine(const QByteArray &line, const QObject *context,
                                                 Reply later)
{
    QJsonObject request;
    QString problem;
    // A malformed line is rejected before the token check, so it gets the "malformed request"
    // error whether or not a token is set.
    if (!ControlRequest::parse(line, &request, &problem))
        return error(problem);
    return runWithToken(request, context, std::move(later));
}

ControlCommands::Result ControlCommands::runWithToken(const QJsonObject &request,
                                                      const QObject *context, Reply later)
{
    // The token is checked before the command is looked up, and nothing reaches Metrics on
    // failure. A wrong token with an unknown command therefore answers "unauthorized" and counts
    // nothing.
    if (!tokenAccepted(request)) {
        return error(QStringLiteral("unauthorized: this control port needs the right \"token\" "
                                    "in every request"));
    }
    return run(request, context, std::move(later));
}

ControlCommands::Result ControlCommands::run(const QJsonObject &request, const QObject *context,
                                             Reply later)
{
    // A host that had connected before this request is one of the machine's connections now,
    // even if the event loop serves this request before the host port's listening socket (Qt's
    // own event dispatcher serves sockets that are ready together in no fixed order).
    m_surface.hostPort().acceptWaiting();
    // A missing "cmd", or one that is not a string (for example 5), becomes an empty string here
    // and ends in the "missing" error.
    const QString command = request.value(QStringLiteral("cmd")).toString();
    const auto entry = std::find_if(std::begin(kTable), std::end(kTable), [&](const Entry &e) {
        return command == QLatin1String(e.name);
    });
    if (entry != std::end(kTable)) {
        // A reply that comes later is counted when it comes.
        Reply counted = later ? Reply([this, name = entry->name, later](const QJsonObject &reply) {
            m_metrics->countCommand(name, reply.value(QStringLiteral("ok")).toBool());
            later(reply);
        })
                              : Reply();
        // The command's return value decides when counting happens. A value is counted right here.
        // Nothing (nullopt) means the count happens when counted is called, and a cancelled wait
        // is never counted.
        const Result reply = (this->*entry->command)(Call{request, context, counted});
        if (reply)
            m_metrics->countCommand(entry->name, reply->value(QStringLiteral("ok")).toBool());
        return reply;
    }
    // Every unrecognised or missing command is counted under the single name "unknown" as a
    // failure.
    m_metrics->countCommand("unknown", false);
    if (command.isEmpty())
        return error(QStringLiteral("missing \"cmd\""));
    return error(QStringLiteral("unknown command: %1").arg(command));
}

bool ControlCommands::tokenAccepted(const QJsonObject &request) const
{
    // With no token set, every request passes. With a token set, a missing or non-string "token"
    // reads as an empty string and fails the comparison.
    return m_token.isEmpty() ||
           sameToken(request.value(QStringLiteral("token")).toString(), m_token);
}

ControlCommands::Result ControlCommands::press(const Call &call)
{
    const auto button = buttonNamed(call.request.value(QStringLiteral("button")).toString());
    if (!button)
        return error(QStringLiteral("press: button must be reset, pause or clear"));
    // The queue is capped at kMaxQueuedPresses, so the press after 100000 waiting ones is refused
    // and the error reports the count.
    if (m_pressQueue.size() >= kMaxQueuedPresses)
        return error(
            QStringLiteral("press: %1 presses are already waiting").arg(m_pressQueue.size()));
    // Clicked from the event loop, as the operator would: a reset's two seconds must not hold
    // up this reply. Until the click has run, the machine does not count as idle.
    m_pressQueue.push_back(*button);
    // Several presses in one event round share one timer shot. runNextPress restarts the timer for
    // the rest.
    if (!m_pressTimer->isActive())
        m_pressTimer->start();
    // ok means the click is queued, not that it has run. Use wait_idle to see its effect.
    return ok();
}

void ControlCommands::runNextPress()
{
    // One click per event round: the host's input is read and answered between two clicks,
    // also while earlier clicks' reset or clear sequences wait inside each other.
    if (m_pressQueue.empty() || m_pressesRunning >= kMaxNestedPresses)
        return;
    const Machine::OperatorButton button = m_pressQueue.front();
    m_pressQueue.pop_front();
    // The timer restarts before the click, so the next queued press can still run while this
    // click's sequence waits in the event loop.
    if (!m_pressQueue.empty())
        m_pressTimer->start();
    {
        ++m_pressesRunning;
        // The guard lowers the running count however clickButton leaves, so machineIdle cannot
        // stay false forever.
        const auto done = qScopeGuard([this] { --m_pressesRunning; });
        m_surface.clickButton(button);
    }
    // A nested call that stopped at the cap leaves presses queued and the timer stopped, so the
    // outermost frame restarts it here.
    if (!m_pressQueue.empty() && !m_pressTimer->isActive())
        m_pressTimer->start();
    // A click that starts no sequence (a pause, for instance) can leave the machine idle with no
    // longActionsEnded signal, so waits are checked here too.
    checkWaits();
}

ControlCommands::Result ControlCommands::setFault(const Call &call)
{
    const QString name = call.request.value(QStringLiteral("fault")).toString();
    const auto known =
        std::find_if(std::begin(HostJson::kFaultNames), std::end(HostJson::kFaultNames),
                     [&](const HostJson::FaultName &f) { return name == QLatin1String(f.name); });
    // The fault name must be one listed in HostJson::kFaultNames, and "on" must be a JSON boolean,
    // so 1 or "true" is refused.
    if (known == std::end(HostJson::kFaultNames) ||
        !call.request.value(QStringLiteral("on")).isBool())
        return error(QStringLiteral("set_fault: needs fault (feeder_empty, card_misfeed, "
                                    "y_motor_error, x_motor_error) and on (true/false)"));
    m_surface.setFaultSwitch(known->fault, call.request.value(QStringLiteral("on")).toBool());
    // The reply shows all four switches after the change, not only the one that was set.
    return ok({{QStringLiteral("faults"), faultsObject()}});
}

ControlCommands::Result ControlCommands::faults(const Call &)
{
    return ok({{QStringLiteral("faults"), faultsObject()}});
}

QJsonObject ControlCommands::faultsObject() const
{
    const FaultSwitches faults = m_surface.machine().faultSwitches();
    return {{QStringLiteral("feeder_empty"), faults.feederEmpty},
            {QStringLiteral("card_misfeed"), faults.cardMisfeed},
            {QStringLiteral("y_motor_error"), faults.yMotorError},
            {QStringLiteral("x_motor_error"), faults.xMotorError}};
}

QJsonObject ControlCommands::formatObject() const
{
    const MessageDecoder &decoder = m_surface.decoder();
    return HostJson::format(decoder.FormatTable(), decoder.CardWidth(), decoder.CardHeight());
}

ControlCommands::Result ControlCommands::state(const Call &)
{
    Machine &machine = m_surface.machine();
    const EmulatorState &s = machine.state();
    // These flags are copied from the emulator state as it is at this call. Nothing here waits for
    // a running job to finish.
    const QJsonObject flags{{QStringLiteral("paused"), s.Paused},
                            {QStringLiteral("clear_requested"), s.ClearRequested},
                            {QStringLiteral("busy"), s.Busy},
                            {QStringLiteral("abort_requested"), s.AbortRequested},
                            {QStringLiteral("powered_on"), s.PoweredOn},
                            {QStringLiteral("in_reset"), s.InReset},
                            {QStringLiteral("closing"), s.Closing}};
    const StatusRow row = currentStatus(s, machine.faultSwitches());
    const QJsonArray panels = QJsonArray::fromStringList(m_surface.statusPanelTexts());
    const QSize card = m_surface.cardSize();
    const QJsonObject answer{
        {QStringLiteral("flags"), flags},
        {QStringLiteral("status"), HostJson::statusRow(row)},
        {QStringLiteral("display"), m_surface.displayLines().join(QLatin1Char('\n'))},
        {QStringLiteral("panels"), panels},
        {QStringLiteral("faults"), faultsObject()},
        {QStringLiteral("job_running"), s.Busy},
        {QStringLiteral("host_connections"), m_surface.hostPort().connectionCount()},
        {QStringLiteral("reply_delay_ms"), machine.replyDelay()},
        {QStringLiteral("format"), formatObject()},
        {QStringLiteral("card"), QJsonObject{{QStringLiteral("width_px"), card.width()},
                                             {QStringLiteral("height_px"), card.height()}}},
        {QStringLiteral("polls_to_ignore"), machine.pollsToIgnore()},
        {QStringLiteral("errors"), m_surface.errorCount()},
        {QStringLiteral("error_box"), m_surface.openErrorBoxText().isEmpty()
                                          ? QJsonValue()
                                          : QJsonValue(m_surface.openErrorBoxText())},
        {QStringLiteral("serial"),
         QJsonObject{{QStringLiteral("device"), m_surface.serialLink().deviceName()},
                     {QStringLiteral("open"), m_surface.serialLink().isOpen()},
                     {QStringLiteral("lost"), m_surface.serialLink().isLost()}}},
    };
    return ok(answer);
}

bool ControlCommands::machineIdle() const
{
    const EmulatorState &state = m_surface.machine().state();
    // A queued press counts as busy before its click runs, so "press" followed by "wait_idle"
    // cannot answer idle in between.
    return m_pressQueue.empty() && m_pressesRunning == 0 &&
           !m_surface.machine().longActionRunning() && !state.Busy && !state.InReset;
}

ControlCommands::Result ControlCommands::waitIdle(const Call &call)
{
    // timeout_ms defaults to 30000 ms when it is missing or not a whole number, a string "5000"
    // included. A negative value is clamped to 0 below, so the timeout error comes on the next
    // event round unless idle is reached first.
    const int timeout = call.request.value(QStringLiteral("timeout_ms")).toInt(30000);
    // If the machine is already idle, the reply is immediate and no Wait or timer is made.
    if (machineIdle())
        return ok({{QStringLiteral("idle"), true}});
    // Ids keep increasing, so timer lambdas and checkWaits find their Wait by id even after the
    // vector has been changed.
    const quint64 id = m_nextWaitId++;
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, id] {
        finishWait(id, error(QStringLiteral("timeout: the machine is still busy")));
    });
    QMetaObject::Connection contextGone;
    // The destroyed connection drops the pending reply when the requester goes away, so the Reply
    // is never called for a dead connection.
    if (call.context) {
        contextGone = connect(call.context, &QObject::destroyed, this,
                              [this, context = call.context] { cancelWait(context); });
    }
    // call.later is a non-const reference to run's wrapper, so the move works through the const
    // Call and this Wait owns the Reply.
    m_waits.push_back({id, call.context, timer, std::move(call.later), contextGone});
    timer->start(std::max(0, timeout));
    // Returning nothing tells run that the reply comes later through the stored Reply.
    return std::nullopt;
}

void ControlCommands::checkWaits()
{
    // Called at the end of every dispatch, so every poll: nothing to do unless someone waits.
    if (m_waits.empty())
        return;
    // Runs when the outermost job or sequence has returned; the answer goes out once the
    // event loop is back at the top, so the state read is final.
    QTimer::singleShot(0, this, [this] {
        if (!machineIdle())
            return;
        // Only the waits pending now: an answer may let its connection start another.
        std::vector<quint64> pending;
        for (const Wait &wait : m_waits)
            pending.push_back(wait.id);
        for (quint64 id : pending)
            finishWait(id, ok({{QStringLiteral("idle"), true}}));
    });
}

void ControlCommands::finishWait(quint64 id, const QJsonObject &reply)
{
    const auto it = std::find_if(m_waits.begin(), m_waits.end(),
                                 [id](const Wait &wait) { return wait.id == id; });
    if (it == m_waits.end())
        return;
    // Taken out before the reply goes: the reply may run the connection's next requests.
    Reply later = std::move(it->later);
    // The Wait is fully removed before later(reply) runs. A re-entrant request could otherwise
    // push into m_waits and leave `it` invalid.
    disconnect(it->contextGone);
    // deleteLater is used because this may run inside that same timer's timeout signal.
    it->timer->deleteLater();
    m_waits.erase(it);
    later(reply);
}

void ControlCommands::cancelWait(const QObject *context)
{
    // Only the first matching wait is removed, since a context has at most one reply pending. The
    // dropped Reply is never called and never counted.
    const auto it = std::find_if(m_waits.begin(), m_waits.end(),
                                 [context](const Wait &wait) { return wait.context == context; });
    if (it == m_waits.end())
        return;
    disconnect(it->contextGone);
    it->timer->deleteLater();
    m_waits.erase(it);
}

ControlCommands::Result ControlCommands::serialPort(const Call &call)
{
    // What the setup dialog's "OK" does with its serial port list, for rigs without a screen.
    const QString device = call.request.value(QStringLiteral("device")).toString();
    // An empty or missing device is refused before chooseSerialPort is called.
    if (device.isEmpty())
        return error(QStringLiteral("serial_port: needs device (a path, or NONE)"));
    try {
        // Any std::exception from choosing the port becomes an error reply carrying its what()
        // text, and the reply on success echoes the device as given.
        m_surface.chooseSerialPort(device);
    } catch (const std::exception &e) {
        return error(QString::fromUtf8(e.what()));
    }
    return ok({{QStringLiteral("device"), device}});
}

ControlCommands::Result ControlCommands::glyphs(const Call &)
{
    // The glyphs are built from the strikes the decoder recorded for its last job.
    return ok({{QStringLiteral("glyphs"), HostJson::glyphs(m_surface.decoder().lastJobStrikes())}});
}

ControlCommands::Result ControlCommands::saveCard(const Call &call)
{
    const QString path = call.request.value(QStringLiteral("path")).toString();
    if (path.isEmpty())
        return error(QStringLiteral("save_card: needs path"));
    QString written;
    try {
        // openForWriting may throw, and its exception becomes the error reply. `written` receives
        // the path actually used, and the reply reports that instead of the path as asked.
        const std::unique_ptr<QFile> file = m_exportFolder.openForWriting(path, &written);
        // PNG is chosen here, whatever extension the path has.
        QImageWriter writer(file.get(), "png");
        if (!writer.write(m_surface.cardPicture()))
            return error(QStringLiteral("%1: %2").arg(path, writer.errorString()));
        // Flushing here makes a write error show up in this reply. The file closes when the
        // unique_ptr leaves the try block.
        if (!file->flush())
            return error(QStringLiteral("%1: %2").arg(path, file->errorString()));
    } catch (const std::exception &e) {
        return error(QString::fromUtf8(e.what()));
    }
    const QSize card = m_surface.cardSize();
    return ok({{QStringLiteral("path"), written},
               {QStringLiteral("width_px"), card.width()},
               {QStringLiteral("height_px"), card.height()}});
}

ControlCommands::Result ControlCommands::cardText(const Call &)
{
    // After an erase or repaint and before the next job, the card has no text to report, so the
    // reply is an empty line list rather than the old job's text.
    if (m_cardErased)
        return ok(CardText::toJson({}));
    const MessageDecoder &decoder = m_surface.decoder();
    // The text is worked out again on every call, from the last job's strikes and the current
    // format table, card geometry and glyph ink.
    const CardText card(decoder.FormatTable(), m_surface.cardGeometry(), m_surface.glyphInk());
    return ok(CardText::toJson(card.lines(decoder.lastJobStrikes())));
}

ControlCommands::Result ControlCommands::compareCard(const Call &call)
{
    const QString path = call.request.value(QStringLiteral("expected")).toString();
    const QJsonValue tolerance = call.request.value(QStringLiteral("tolerance"));
    const QJsonValue threshold = call.request.value(QStringLiteral("threshold"));
    if (path.isEmpty())
        return error(QStringLiteral("compare_card: needs expected (a PNG in the export folder)"));
    // tolerance must be a number from 0 to 1, and threshold a whole number from 0 to 255, each
    // only when present. For example, threshold 12.5 reads as -1 and 256 is above the range, so
    // both are refused.
    if (!tolerance.isUndefined() &&
        (!tolerance.isDouble() || tolerance.toDouble() < 0 || tolerance.toDouble() > 1))
        return error(QStringLiteral("compare_card: tolerance must be a number from 0 to 1"));
    if (!threshold.isUndefined() &&
        (!threshold.isDouble() || threshold.toInt(-1) < 0 || threshold.toInt(-1) > 255))
        return error(QStringLiteral("compare_card: threshold must be a whole number from 0 "
                                    "to 255"));
    try {
        // A missing tolerance or threshold is passed as 0. GoldenCard's result object becomes the
        // reply with "ok" added, and any exception it throws becomes an error reply.
        return ok(
            GoldenCard(m_exportFolder)
                .compare(m_surface.cardPicture(), path, tolerance.toDouble(0), threshold.toInt(0)));
    } catch (const std::exception &e) {
        return error(QString::fromUtf8(e.what()));
    }
}

ControlCommands::Result ControlCommands::errors(const Call &call)
{
    QJsonArray list;
    for (const RigSurface::ErrorEntry &entry : m_surface.errorEntries()) {
        list.append(QJsonObject{{QStringLiteral("time"), entry.time.toString(Qt::ISODateWithMs)},
                                {QStringLiteral("text"), entry.text}});
    }
    // List and count are taken before the optional clear, so the reply shows what was cleared. A
    // non-boolean "clear" reads as false.
    const qint64 count = m_surface.errorCount();
    if (call.request.value(QStringLiteral("clear")).toBool())
        m_surface.clearErrors();
    // count includes messages too old to be kept in the list.
    return ok({{QStringLiteral("errors"), list}, {QStringLiteral("count"), count}});
}

ControlCommands::Result ControlCommands::dismissError(const Call &)
{
    // The text is read before dismissing, while the box is still open. It is reported only when a
    // box was actually dismissed and is null otherwise.
    const QString text = m_surface.openErrorBoxText();
    const bool dismissed = m_surface.dismissErrorBox();
    return ok({{QStringLiteral("dismissed"), dismissed},
               {QStringLiteral("text"), dismissed ? QJsonValue(text) : QJsonValue()}});
}

ControlCommands::Result ControlCommands::monitor(const Call &call)
{
    // The monitor records traffic only while it is shown.
    const QJsonValue show = call.request.value(QStringLiteral("show"));
    if (!show.isBool())
        return error(QStringLiteral("monitor: needs show (true/false)"));
    // The reply echoes the requested state and does not read it back from the surface.
    m_surface.showMonitor(show.toBool());
    return ok({{QStringLiteral("shown"), show.toBool()}});
}

ControlCommands::Result ControlCommands::logs(const Call &call)
{
    return logsObject(call.request.value(QStringLiteral("clear")).toBool());
}

ControlCommands::Result ControlCommands::clearLogs(const Call &)
{
    // clear_logs is logs with clear forced on.
    return logsObject(true);
}

QJsonObject ControlCommands::logsObject(bool clear)
{
    // Both directions and the shown flag are read before the optional clear, so a clearing call
    // still returns the text it removed.
    QJsonObject logs{{QStringLiteral("rx"), m_surface.monitorReceivedText()},
                     {QStringLiteral("tx"), m_surface.monitorSentText()},
                     {QStringLiteral("shown"), m_surface.monitorShown()}};
    if (clear)
        m_surface.clearMonitor();
    return ok(logs);
}

ControlCommands::Result ControlCommands::replyDelay(const Call &call)
{
    // For example, ms 250 sets the delay, while 2.5, -1 or "250" are refused.
    const std::optional<int> ms = wholeNumberAtLeastZero(call.request, QStringLiteral("ms"));
    if (!ms)
        return error(QStringLiteral("reply_delay: needs ms >= 0"));
    m_surface.machine().setReplyDelay(*ms);
    return ok();
}

ControlCommands::Result ControlCommands::ignorePolls(const Call &call)
{
    // The same whole-number rule as reply_delay applies, so count 0 is accepted.
    const std::optional<int> count = wholeNumberAtLeastZero(call.request, QStringLiteral("count"));
    if (!count)
        return error(QStringLiteral("ignore_polls: needs count >= 0"));
    m_surface.machine().ignoreNextPolls(*count);
    return ok();
}

ControlCommands::Result ControlCommands::disconnectHost(const Call &)
{
    // The count is taken before dropping, so "closed" is the number of connections open at that
    // moment.
    const int count = m_surface.hostPort().connectionCount();
    m_surface.hostPort().dropConnections();
    return ok({{QStringLiteral("closed"), count}});
}

ControlCommands::Result ControlCommands::quit(const Call &)
{
    // The command only announces the request. Whatever stops the program is left to the signal's
    // receivers.
    QTimer::singleShot(0, this, &ControlCommands::quitRequested);
    return ok();
}

ControlCommands::Result ControlCommands::on(const Call &call)
{
    // The whole request goes to Triggers, which checks it and builds the reply. Its result goes
    // back through run and is counted like any other.
    return m_triggers->arm(call.request);
}

ControlCommands::Result ControlCommands::triggers(const Call &)
{
    return m_triggers->list();
}

ControlCommands::Result ControlCommands::clearTriggers(const Call &)
{
    return m_triggers->clear();
}

// ---- Host-data diagnosis ----

ControlCommands::Result ControlCommands::diagnostics(const Call &call)
{
    DiagnosticsLog &log = m_surface.diagnostics();
    QJsonArray list;
    for (const Diagnostic &diagnostic : log.entries())
        list.append(HostJson::diagnostic(diagnostic));
    // The count is read before the optional clear, like errors. A non-boolean "clear" reads as
    // false and keeps the log.
    const qint64 count = log.count();
    if (call.request.value(QStringLiteral("clear")).toBool())
        log.clear();
    // count includes diagnostics too old to be kept in the list.
    return ok({{QStringLiteral("diagnostics"), list}, {QStringLiteral("count"), count}});
}

// ---- Job archive ----

ControlCommands::Result ControlCommands::jobs(const Call &)
{
    // m_jobArchive stays null until setJobArchive is called, and every jobs request is refused
    // until then.
    if (!m_jobArchive)
        return error(QStringLiteral("jobs: no job archive (start the program with --job-dir)"));
    QJsonArray list;
    for (const JobArchive::Entry &entry : m_jobArchive->entries()) {
        // Files a job does not have are given as JSON null rather than as an empty string.
        auto pathOrNull = [](const QString &path) {
            return path.isEmpty() ? QJsonValue() : QJsonValue(path);
        };
        list.append(QJsonObject{{QStringLiteral("job"), entry.job},
                                {QStringLiteral("tag"), entry.tag},
                                {QStringLiteral("outcome"), entry.outcome},
                                {QStringLiteral("png"), pathOrNull(entry.png)},
                                {QStringLiteral("json"), pathOrNull(entry.json)},
                                {QStringLiteral("problem"), pathOrNull(entry.problem)}});
    }
    return ok({{QStringLiteral("jobs"), list}, {QStringLiteral("folder"), m_jobArchive->folder()}});
}

ControlCommands::Result ControlCommands::counters(const Call &)
{
    // These are the same families GET /metrics shows, in JSON here. This call is counted only
    // after its reply is built, so its own count is not included yet.
    return ok({{QStringLiteral("metrics"), MetricsFormat::json(m_metrics->families())}});
}
