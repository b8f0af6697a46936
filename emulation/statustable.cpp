/*
 * Chooses the status the emulator reports from its state flags and the operator's fault switches,
 * and gives each status a name. currentStatus tests the conditions in the order of the Status enum
 * and returns the first row that applies. Each row pairs the poll reply with the display text.
 * Fault rows build their reply with faultReply; the others use a bare acknowledgement.
 */
#include "statustable.h"

#include "protocol.h"

namespace
{

// ACK, the status character, then STX, an 11-character code field, the fault text and ETX.
QString faultReply(char status, const char *code, const char *text)
{
    // The code is padded with spaces to 11 characters, so "E82" gets eight spaces and "E00005E74"
    // gets two; a code longer than 11 characters would not be cut.
    return Protocol::ack(status) + QChar(Protocol::STX) +
           QString::fromLatin1(code).leftJustified(11, QLatin1Char(' ')) +
           QString::fromLatin1(text) + QChar(Protocol::ETX);
}

} // namespace

const char *statusName(Status status)
{
    // The table is indexed by the enum's value, so the names must stay in the order of Status, and
    // status must be one of its nine values.
    static const char *const names[kStatusCount] = {
        "paused",       "in_reset",      "busy",          "powered_on", "feeder_empty",
        "card_misfeed", "y_motor_error", "x_motor_error", "ready"};
    return names[static_cast<int>(status)];
}

StatusRow currentStatus(const EmulatorState &state, const FaultSwitches &faults)
{
    // Built once: a host polls thousands of times a second, and the rows never change.
    static const StatusRow paused{Protocol::ack('W'), QStringLiteral("PAUSE"), Status::Paused};
    static const StatusRow inReset{Protocol::ack('R'), QStringLiteral("IN RESET"), Status::InReset};
    static const StatusRow busy{Protocol::ack('2'), QStringLiteral("BUSY"), Status::Busy};
    static const StatusRow poweredOn{Protocol::ack('P'), QStringLiteral("POWERED ON"),
                                     Status::PoweredOn};
    static const StatusRow feederEmpty{faultReply('3', "E82", "FEEDER EMPTY"),
                                       QStringLiteral("FEEDER EMPTY"), Status::FeederEmpty};
    // The display spells it "MISSFEED" while the reply says "MISFEED"; both are the machine's.
    static const StatusRow cardMisfeed{faultReply('3', "E00005E74", "CARD MISFEED"),
                                       QStringLiteral("CARD MISSFEED"), Status::CardMisfeed};
    static const StatusRow yMotorError{faultReply('5', "E00053E71", "Y MOTOR EMBOSS ERROR"),
                                       QStringLiteral("Y MOTOR EMBOSS ERROR"), Status::YMotorError};
    static const StatusRow xMotorError{faultReply('3', "E79", "X MOTOR MOV ERROR"),
                                       QStringLiteral("X MOTOR MOV ERROR"), Status::XMotorError};
    static const StatusRow ready{Protocol::ack('1'), QStringLiteral("READY"), Status::Ready};

    // Machine states outrank fault switches. With Busy set and cardMisfeed switched on, the busy
    // row is returned; a fault shows only when none of the four state flags is set.
    if (state.Paused)
        return paused;
    if (state.InReset)
        return inReset;
    if (state.Busy)
        return busy;
    if (state.PoweredOn)
        return poweredOn;
    if (faults.feederEmpty)
        return feederEmpty;
    if (faults.cardMisfeed)
        return cardMisfeed;
    if (faults.yMotorError)
        return yMotorError;
    if (faults.xMotorError)
        return xMotorError;
    return ready;
}
