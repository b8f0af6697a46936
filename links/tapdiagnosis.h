#pragma once

#include "messagedecoder.h"
#include "receivebuffer.h"

#include <memory>

class Machine;

// The host-data diagnosis in tap mode, where nothing is emulated: the host's chunks are cut
// into requests as the machine cuts them, and every complete message that runs no job (a
// format definition, a message with an unknown header, emboss data while no format is known)
// goes through a decoder of its own that draws nowhere. What it diagnoses is announced by the
// machine with the link of the chunk being handled. Emboss data on a known format would start
// a job, with its waits: it is left undiagnosed.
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
