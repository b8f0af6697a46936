/*
 * Keeps one table of every command-line option and drives both declaring and reading from it. Each
 * row holds a group, a name, an optional value name and default, help text, optional details, and
 * a function that checks one value and stores it in StartOptions. declare() registers the rows
 * with a QCommandLineParser in table order, which is the order --help shows them. Once the parser
 * has processed the command line, read() walks the same rows in the same order and applies each
 * given or default value. It stops at the first rejected value with a message like "--port needs a
 * port number from 0 to 65535". begin() and end() expose the table, and exitStatuses() lists the
 * exit codes, so other output can be generated from the same source.
 */
#include "commandlineoptions.h"

#include "taplink.h"

#include <QCommandLineParser>

#include <iterator>

namespace
{

bool positiveNumber(const QString &value, double *number)
{
    bool ok = false;
    *number = value.toDouble(&ok);
    return ok && *number > 0;
}

// toUInt rejects signs, fractions and non-digits, and the range check rejects anything above
// 65535: "65536" gives nullopt. "0" is accepted, because the help texts use it to mean "pick a
// free port".
std::optional<quint16> portNumber(const QString &value)
{
    bool ok = false;
    const uint port = value.toUInt(&ok);
    if (!ok || port > 65535)
        return std::nullopt;
    // The range check above keeps the value within quint16.
    return static_cast<quint16>(port);
}

// Always assigns port, so a bad value leaves the target empty. The message is written only on
// failure. The return value says whether a port was read.
bool needsPort(const QString &value, std::optional<quint16> &port, QString *problem)
{
    port = portNumber(value);
    if (!port)
        *problem = QStringLiteral("needs a port number from 0 to 65535");
    return port.has_value();
}

// In the order --help shows them; the group names are the headings a user looks under.
const CommandLineOption kOptions[] = {
    {"Basics", "data-dir", "DIR", nullptr,
     "Folder that holds the settings file Vorlak.ini, instead of $XDG_CONFIG_HOME/Vorlak.",
     [](const QString &value, StartOptions &options, QString *) {
         // A trailing separator is not required here, since FormCreate adds one.
         options.program.dataFolder = value;
         return true;
     }},
    {"Basics", "port", "N", nullptr,
     "The machine's TCP port for this run (0 picks a free port, printed on stderr); the "
     "settings file keeps its own. Default: the setup dialog's (10001 at first).",
     [](const QString &value, StartOptions &options, QString *problem) {
         std::optional<quint16> port;
         if (!needsPort(value, port, problem))
             return false;
         // hostPort stays -1 unless this option is given, so any accepted value, 0 included,
         // overrides the port from the settings file.
         options.program.hostPort = *port;
         return true;
     }},
    {"Basics", "speed", "F", "1",
     "Divides every machine wait (strikes, reset, clear, end of job) by F; 1 is the machine's "
     "real pace.",
     [](const QString &value, StartOptions &options, QString *problem) {
         // The parsed number lands in speed even when it is rejected; the false return then makes
         // read() stop.
         if (positiveNumber(value, &options.program.speed))
             return true;
         *problem = QStringLiteral("needs a number greater than 0");
         return false;
     }},
    {"Basics", "headless", nullptr, nullptr,
     "Runs without any window (offscreen platform); everything else works as usual. Chosen "
     "automatically when no display exists.",
     [](const QString &, StartOptions &options, QString *) {
         // A switch ignores its value; read() passes one empty string for it.
         options.headless = true;
         return true;
     }},
    {"Host links", "serial-device", "PATH", nullptr,
     "Offers PATH in the setup dialog's serial port list besides the system's serial ports, "
     "for a pseudo-terminal or a socat link (may be repeated).",
     [](const QString &value, StartOptions &options, QString *) {
         // read() calls this once for each repetition of the option, so the devices are appended
         // in command-line order.
         options.program.extraSerialPorts.append(value);
         return true;
     }},
    {"Host links", "serial-pty", "PATH", nullptr,
     "Creates a virtual serial line (raw, 9600 8N1): PATH becomes a link to the host's end, the "
     "simulator opens the other end at start. The link is removed at exit; an existing PATH is "
     "never replaced.",
     [](const QString &value, StartOptions &options, QString *) {
         options.serialPty = value;
         return true;
     },
     "An existing PATH is replaced only when it is a link an earlier run left to a /dev/pts/ "
     "device that no longer exists; otherwise the start ends with status 2. See \"A serial line "
     "without socat\" in the README."},
    {"Host links", "tap", "HOST:PORT", nullptr,
     "Tap mode: nothing is emulated; every host byte goes to the real machine at HOST:PORT and "
     "its bytes back, unchanged, while the monitor, the journal and the diagnosis see them.",
     [](const QString &value, StartOptions &options, QString *problem) {
         QString host;
         quint16 port = 0;
         // Only the form is checked here; the split host and port are thrown away, and the text is
         // kept exactly as given.
         if (!TapLink::splitHostPort(value, &host, &port)) {
             *problem = QStringLiteral("needs HOST:PORT");
             return false;
         }
         options.tapAddress = value;
         return true;
     },
     "A lost machine line closes the host's connection and is reported once; the next host "
     "connection brings it back up. The card stays empty; the title and status panel 2 say "
     "\"Tap\"."},
    {"Host links", "tap-serial", "DEVICE", nullptr,
     "Tap mode with the real machine on a serial device (raw, 9600 8N1).",
     [](const QString &value, StartOptions &options, QString *) {
         options.tapSerial = value;
         return true;
     }},
    {"Rig fronts", "control-port", "N", nullptr,
     "Opens the test rig's control port on 127.0.0.1:N (JSON lines; 0 picks a free port, "
     "printed on stderr). Off by default.",
     [](const QString &value, StartOptions &options, QString *problem) {
         // Writes straight into the optional: it is set only when a valid port is given, and left
         // empty otherwise.
         return needsPort(value, options.controlPort, problem);
     }},
    {"Rig fronts", "control-token", "TOKEN", nullptr,
     "Every control port request, and every POST /api/command of the HTTP front, must carry "
     "\"token\": TOKEN (default: the environment variable VORLAK_CONTROL_TOKEN; none when "
     "both are unset).",
     [](const QString &value, StartOptions &options, QString *) {
         options.controlToken = value;
         return true;
     }},
    {"Rig fronts", "http-port", "N", nullptr,
     "Opens the HTTP front on port N (the control requests, state, card picture, events, live "
     "page; 0 picks a free port, printed on stderr). Off by default.",
     [](const QString &value, StartOptions &options, QString *problem) {
         return needsPort(value, options.httpPort, problem);
     },
     "Routes: POST /api/command, GET /api/state, /api/card.png, /api/card/text, /api/events "
     "(Server-Sent Events), /healthz, /livez, /readyz, /metrics, /api/openapi.json, and the live "
     "page at /."},
    {"Rig fronts", "http-bind", "ADDR", "127.0.0.1",
     "The address the HTTP front listens on (default 127.0.0.1); any but a loopback address "
     "needs --http-token.",
     [](const QString &value, StartOptions &options, QString *problem) {
         options.httpBind = QHostAddress(value);
         if (options.httpBind.isNull())
             *problem = QStringLiteral("needs an IP address, not \"%1\"").arg(value);
         return !options.httpBind.isNull();
     }},
    {"Rig fronts", "http-token", "TOKEN", nullptr,
     "Every HTTP request must say \"Authorization: Bearer TOKEN\" (default: the environment "
     "variable VORLAK_HTTP_TOKEN; none when both are unset).",
     [](const QString &value, StartOptions &options, QString *) {
         options.httpToken = value;
         return true;
     },
     "The live page's own files and the OpenAPI document need no token; other requests without it "
     "are answered 401."},
    {"Rig fronts", "http-allowed-host", "NAME", nullptr,
     "A name the HTTP front is reached by besides the loopback ones (a proxy's name); requests "
     "naming any other host in Host are refused unless a token is set. Repeatable.",
     [](const QString &value, StartOptions &options, QString *) {
         options.httpAllowedHosts.append(value);
         return true;
     },
     "Without a token, a request whose Host is neither a loopback name nor one of these is refused "
     "with 403, as is a request a browser marks as coming from another site; a POST that is not "
     "Content-Type: application/json gets 415. See \"Security\" in the README."},
    {"Rig fronts", "export-dir", "DIR", nullptr,
     "The only folder the rig fronts write into (card pictures); default: the data folder.",
     [](const QString &value, StartOptions &options, QString *) {
         options.exportFolder = value;
         return true;
     }},
    {"Rig fronts", "scenario", "FILE", nullptr,
     "Arms the triggers in FILE at start: a JSON array of control requests {\"cmd\":\"on\",...}. "
     "Works with or without the control port.",
     [](const QString &value, StartOptions &options, QString *) {
         options.scenario = value;
         return true;
     },
     "Each entry runs a control request at the N-th strike, poll, message, job start or job end "
     "from then, or after N milliseconds (see \"Faults on cue\" in the README). A file that cannot "
     "be read or holds a bad entry ends the start with a message naming the file and the entry, "
     "status 2."},
    {"Recording", "diagnostics", nullptr, nullptr,
     "Prints every diagnostic of the host's data (a record that ends the format, a line beyond "
     "the format's fields, ...) as one line on stderr.",
     [](const QString &, StartOptions &options, QString *) {
         // The value is ignored, as for every switch.
         options.diagnostics = true;
         return true;
     }},
    {"Recording", "journal", "FILE", nullptr,
     "Appends one JSON line per received chunk, reply, diagnostic and operator action to FILE, "
     "whether the monitor shows or not; FILE's folder is made when missing.",
     [](const QString &value, StartOptions &options, QString *) {
         options.journal = value;
         return true;
     },
     "The format is described in the README's \"Traffic journal\"."},
    {"Recording", "journal-max-mb", "MB", "64",
     "Past this size (default 64) the journal is renamed to FILE.1 and begun anew.",
     [](const QString &value, StartOptions &options, QString *problem) {
         // Megabytes become bytes: 64 gives 67108864, and 0.5 gives 524288. Any fractional byte is
         // dropped by the cast.
         double mb = 0;
         if (!positiveNumber(value, &mb)) {
             *problem = QStringLiteral("needs a number greater than 0");
             return false;
         }
         options.journalMaxBytes = static_cast<qint64>(mb * 1024 * 1024);
         return true;
     },
     "FILE.1 replaces an older one."},
    {"Recording", "job-dir", "DIR", nullptr,
     "When a job ends, writes its card picture and a description (JSON) into DIR as <job "
     "number>-<tag>.png and .json.",
     [](const QString &value, StartOptions &options, QString *) {
         options.jobFolder = value;
         return true;
     }},
};

// A row with no value name becomes a plain switch. Otherwise the option takes a value, with the
// row's default if it has one, or an empty default. The description is read as UTF-8, while the
// name and value name are read as Latin-1.
QCommandLineOption parserOption(const CommandLineOption &row)
{
    const QString name = QLatin1String(row.name);
    const QString description = QString::fromUtf8(row.description);
    if (!row.valueName)
        return QCommandLineOption(name, description);
    return QCommandLineOption(name, description, QLatin1String(row.valueName),
                              row.defaultValue ? QLatin1String(row.defaultValue) : QString());
}

} // namespace

// Together with end(), this lets callers walk the table's rows in the order --help shows them.
const CommandLineOption *CommandLineOptions::begin()
{
    return std::begin(kOptions);
}

const CommandLineOption *CommandLineOptions::end()
{
    return std::end(kOptions);
}

const std::vector<ExitStatus> &CommandLineOptions::exitStatuses()
{
    // Built once, on the first call, and shared by every later call.
    static const std::vector<ExitStatus> statuses{
        {0, "The program was closed: by the operator, the rig's quit, or SIGTERM or SIGINT, "
            "which close it as the operator does (a second signal ends it at once)."},
        {1, "An unknown option or an option without its value; or the close could not write "
            "the settings file."},
        {2, "An option with a bad value (a port out of range, a speed not above 0, ...), or "
            "something an option asks for could not be opened at start: a port, the journal, "
            "the job folder, the scenario, the serial line."},
    };
    return statuses;
}

// Every row must be declared here before read() can find its values, so both functions loop over
// the same table.
void CommandLineOptions::declare(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Simulator of the M830 card embosser: answers a host over TCP "
                       "(port 10001 by default) or a serial line as the machine would."));
    parser.addHelpOption();
    parser.addVersionOption();
    // Adds rows in table order, which sets the order of --help.
    for (const CommandLineOption &row : kOptions)
        parser.addOption(parserOption(row));
}

bool CommandLineOptions::read(const QCommandLineParser &parser, StartOptions &options,
                              QString *problem)
{
    // The environment tokens are read first, so a --control-token or --http-token given on the
    // command line replaces them. An unset variable gives an empty string, which means no token.
    options.controlToken = qEnvironmentVariable("VORLAK_CONTROL_TOKEN");
    options.httpToken = qEnvironmentVariable("VORLAK_HTTP_TOKEN");
    for (const CommandLineOption &row : kOptions) {
        const QString name = QLatin1String(row.name);
        // A value is checked also when only its default applies; a switch only when given.
        if (!parser.isSet(name) && !row.defaultValue)
            continue;
        const QStringList values = row.valueName ? parser.values(name) : QStringList{QString()};
        for (const QString &value : values) {
            QString why;
            if (!row.apply(value, options, &why)) {
                *problem = QStringLiteral("--%1 %2").arg(name, why);
                return false;
            }
        }
    }
    // Reached only when every given or default value was accepted.
    return true;
}
