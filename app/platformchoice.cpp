/*
 * Works out, before the application object exists, whether the run only asks for help or version
 * text and whether it goes on the offscreen platform. It scans argv for exact matches and, when
 * needed, sets QT_QPA_PLATFORM. After that, an installed message handler drops two offscreen
 * warnings and passes every other message on to the handler it replaced.
 */
#include "platformchoice.h"

#include "eventdispatcherchoice.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstring>

namespace
{

// Compares whole arguments only, from argv[1] on, so "--helpx" or "--help=1" match nothing.
bool hasArgument(int argc, char **argv, std::initializer_list<const char *> wanted)
{
    for (int i = 1; i < argc; ++i) {
        for (const char *name : wanted) {
            if (std::strcmp(argv[i], name) == 0)
                return true;
        }
    }
    return false;
}

// Messages go on to the handler that was there before.
QtMessageHandler g_nextHandler = nullptr;

void dropOffscreenNotices(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Only warnings are dropped: the first notice is matched by its start, the second anywhere in
    // the text.
    if (type == QtWarningMsg &&
        (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")) ||
         message.contains(QLatin1String("does not support propagateSizeHints()"))))
        return;
    // With no earlier handler, the message is formatted as Qt's default output and written to
    // stderr itself.
    if (g_nextHandler)
        g_nextHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

bool asksForHelpOrVersion(int argc, char **argv)
{
    return hasArgument(argc, argv, {"--help", "-h", "--help-all", "--version", "-v"});
}

bool chooseOffscreenPlatform(int argc, char **argv)
{
    if (hasArgument(argc, argv, {"--headless"})) {
        // --headless wins over a display or an explicitly set QT_QPA_PLATFORM, and prints no
        // notice.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
               qEnvironmentVariableIsEmpty("DISPLAY") &&
               qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        // Only when no platform was chosen and neither display variable is set. This is the only
        // branch that prints the notice.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        std::fputs("vorlak: no display found (DISPLAY and WAYLAND_DISPLAY are unset); "
                   "running on the offscreen platform, the host links are served as usual\n",
                   stderr);
    }
    return offscreenPlatformChosen(argc, argv);
}

void leaveOutOffscreenNotices()
{
    // The handler that was there before is kept, so messages that pass go on to it.
    g_nextHandler = qInstallMessageHandler(dropOffscreenNotices);
}
