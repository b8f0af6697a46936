// The machine's cost of one poll, with and without the counters of GET /metrics: feeds N polls
// through the machine's receive entry (the real dispatcher, the stand-in panel and a link that
// keeps the replies) and does nothing else, so that an instruction count of the whole run,
// taken for two values of N, gives the instructions of one poll (bench/pollinstructions.sh).
//
//   pollbench N [--metrics]

#include "emulationrig.h"
#include "metrics.h"
#include "protocol.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const long polls = argc > 1 ? std::atol(argv[1]) : 10000;
    const bool counted = argc > 2 && std::strcmp(argv[2], "--metrics") == 0;
    EmulationRig rig;
    std::unique_ptr<Metrics> metrics;
    if (counted)
        metrics = std::make_unique<Metrics>(rig.machine);
    const QString poll = Protocol::poll();
    for (long i = 0; i < polls; ++i) {
        rig.machine.receive(poll);
        // The replies are kept by the link: a long run would measure the list's growth.
        if (rig.link.replies.size() >= 1000)
            rig.link.replies.clear();
    }
    std::printf("%ld polls%s, %lld replies kept\n", polls, counted ? " counted" : "",
                static_cast<long long>(rig.link.replies.size()));
    return 0;
}
