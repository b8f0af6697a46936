#pragma once

#include "messagedecoder.h"
#include "receivebuffer.h"

#include <memory>

class Machine;

// The host-data diagnosis in tap mode, where nothing is emulated: the host's chunks are cut
// into requests as the machine cuts them, and every complete message but emboss data (format
// definitions, messages with an unknown header) goes through a decoder of its own that draws
// nowhere. What it diagnoses is announced by the machine with the link of the chunk being
// handled. Emboss data is left undiagnosed: it would start a job, with its waits, and the real
// machine may hold a format this tap never saw.
class TapDiagnosis
{
public:
    explicit TapDiagnosis(Machine &machine);
    ~TapDiagnosis();

    void take(const QString &chunk);

private:
    Machine &m_machine;
    std::unique_ptr<CardSurface> m_nowhere;
    MessageDecoder m_decoder;
    ReceiveBuffer m_buffer;
};
