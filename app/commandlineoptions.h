#pragma once

#include "appoptions.h"

#include <QHostAddress>
#include <QString>

#include <optional>
#include <vector>

class QCommandLineParser;

// Everything the command line can ask for, read and checked.
struct StartOptions {
    AppOptions program; // data folder, machine port, speed, extra serial devices
    bool headless = false;
    // Host links.
    QString serialPty;  // empty: no virtual serial line
    QString tapAddress; // HOST:PORT of a real machine that answers in tap mode; empty: none
    QString tapSerial;  // its serial device instead
    // Rig fronts and their tokens.
    std::optional<quint16> controlPort;
    QString controlToken;
    std::optional<quint16> httpPort;
    QHostAddress httpBind{QHostAddress::LocalHost};
    QString httpToken;
    QStringList httpAllowedHosts; // names besides the loopback ones (a proxy's)
    QString exportFolder;         // empty: the data folder
    QString scenario;             // empty: no triggers armed at start
    // Recording.
    bool diagnostics = false;
    QString journal; // empty: no journal
    qint64 journalMaxBytes = 64 * 1024 * 1024;
    QString jobFolder; // empty: no job archive
};

// One row of the table of options.
struct CommandLineOption {
    const char *group;
    const char *name;
    const char *valueName; // null: a switch without a value
    const char *defaultValue;
    const char *description;
    // Takes the given value (empty for a switch) into the options; false and a message (the
    // option's name is put before it) when the value is not one the option takes.
    bool (*apply)(const QString &value, StartOptions &options, QString *problem);
    // More than --help says, for the README and the man page; may be null.
    const char *details = nullptr;
};

// One exit status and when the program ends with it.
struct ExitStatus {
    int code;
    const char *meaning;
};

// The options, declared once in the order a user looks for them: basics, host links, rig
// fronts and their tokens, recording. --help lists them in that order.
class CommandLineOptions
{
public:
    static const CommandLineOption *begin();
    static const CommandLineOption *end();
    // The program's exit statuses, for the README and the man page.
    static const std::vector<ExitStatus> &exitStatuses();

    // Declares every option, with the help and version options and the description.
    static void declare(QCommandLineParser &parser);
    // Reads the parsed command line (and the tokens' environment variables); false and a
    // message such as "--speed needs a number greater than 0" at the first bad value.
    static bool read(const QCommandLineParser &parser, StartOptions &options, QString *problem);
};
