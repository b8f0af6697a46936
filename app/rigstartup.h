#pragma once

#include "commandlineoptions.h"

#include <functional>
#include <memory>

class ControlCommands;
class ControlServer;
class HttpFront;
class JobArchive;
class RigSurface;
class TapLink;
class TrafficJournal;
class VirtualSerialLine;

// Opens what the command line asked for around the program, each at the moment it must open,
// and owns it until the program ends. Each step prints its failure on stderr ("vorlak: ...")
// and returns false: the program then ends with status 2.
class RigStartup
{
public:
    explicit RigStartup(const StartOptions &options);
    ~RigStartup();

    // Before the window exists: the virtual serial line, whose end the setup dialog must list.
    bool makeSerialLine(AppOptions &program);
    // Before the machine port opens, so that nothing goes unrecorded: the journal and the job
    // archive.
    bool openRecorders(RigSurface &surface);
    // Before the machine port opens, so that no chunk is emulated: tap mode's line to the real
    // machine. A lost line ends the hosts' connections (reported once); the next host that
    // connects brings it up again.
    bool openTap(RigSurface &surface);
    // "Tap HOST:PORT" in tap mode, else empty.
    QString tapDescription() const;
    // Once the machine port listens: the serial line's end, the host-data diagnosis on stderr,
    // the scenario and the fronts. `close` is the operator's close, for the quit command.
    bool openFronts(RigSurface &surface, std::function<void()> close);
    // Closes the fronts and the recorders (the journal writes what is pending); to be done
    // while the surface still exists.
    void closeAll();

private:
    ControlCommands &commandTable(RigSurface &surface);
    bool openControlPort(RigSurface &surface);
    bool openHttpFront(RigSurface &surface);

    StartOptions m_options;
    std::function<void()> m_close;
    std::unique_ptr<VirtualSerialLine> m_serialLine;
    std::unique_ptr<TapLink> m_tap;
    std::unique_ptr<TrafficJournal> m_journal;
    std::unique_ptr<JobArchive> m_jobArchive;
    std::unique_ptr<ControlServer> m_control;
    std::unique_ptr<ControlCommands> m_ownCommands;
    std::unique_ptr<HttpFront> m_http;
};
