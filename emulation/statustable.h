#pragma once

#include "emulatorstate.h"

#include <QString>

// The operator's fault check boxes, in the order of their precedence.
enum class Fault { FeederEmpty, CardMisfeed, YMotorError, XMotorError };

struct FaultSwitches {
    bool feederEmpty = false;
    bool cardMisfeed = false;
    bool yMotorError = false;
    bool xMotorError = false;

    bool &operator[](Fault fault)
    {
        bool *const switches[] = {&feederEmpty, &cardMisfeed, &yMotorError, &xMotorError};
        return *switches[static_cast<int>(fault)];
    }
    bool operator[](Fault fault) const { return const_cast<FaultSwitches &>(*this)[fault]; }
    bool operator==(const FaultSwitches &other) const
    {
        return feederEmpty == other.feederEmpty && cardMisfeed == other.cardMisfeed &&
               yMotorError == other.yMotorError && xMotorError == other.xMotorError;
    }
    bool operator!=(const FaultSwitches &other) const { return !(*this == other); }
};

// The rows of the status table, in the order of their precedence.
enum class Status {
    Paused,
    InReset,
    Busy,
    PoweredOn,
    FeederEmpty,
    CardMisfeed,
    YMotorError,
    XMotorError,
    Ready
};
inline constexpr int kStatusCount = static_cast<int>(Status::Ready) + 1;
// "paused", "in_reset", ... "ready": the row's name where a program reads it.
const char *statusName(Status status);

// One row of the status table: what a poll is answered with and what the display shows.
struct StatusRow {
    QString reply;
    QString displayText;
    Status status = Status::Ready;
};

// The machine's reported state is not stored: it is the first row whose condition holds.
StatusRow currentStatus(const EmulatorState &state, const FaultSwitches &faults);
