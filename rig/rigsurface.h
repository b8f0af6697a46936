#pragma once

#include "cardtext.h"
#include "machine.h"
#include "statustable.h"

#include <QDateTime>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class DiagnosticsLog;
class MessageDecoder;
class QObject;
class SerialLink;
class TcpServerLink;

// What the test rig may see and do of the running program: the only way from rig/ into it.
// The machine and its links are the emulation's own objects; everything the window adds (its
// buttons and check boxes, the monitor, the status bar, the error box) is reached through the
// operations below, so the rig never touches a widget and runs against a stand-in in tests.
class RigSurface
{
public:
    struct ErrorEntry {
        QDateTime time;
        QString text;
    };
    using ErrorListener = std::function<void(const ErrorEntry &entry)>;

    virtual ~RigSurface() = default;

    virtual Machine &machine() = 0;
    virtual MessageDecoder &decoder() = 0;
    virtual TcpServerLink &hostPort() = 0;
    virtual SerialLink &serialLink() = 0;
    // What the machine diagnosed in the host's data.
    virtual DiagnosticsLog &diagnostics() = 0;
    // The folder of the settings file: the default export folder.
    virtual QString dataFolder() const = 0;

    // What the operator sees: the display's lines, the status bar's panels (in order), the card
    // as drawn (transparent outside its rounded outline) and its size in pixels.
    virtual QStringList displayLines() const = 0;
    virtual QStringList statusPanelTexts() const = 0;
    virtual QImage cardPicture() = 0;
    virtual QSize cardSize() const = 0;
    // A part of cardPicture() (clipped to the card), and the part glyphs were drawn on since the
    // last call (empty when none): what a viewer holding a copy of the card needs per strike.
    virtual QImage cardRegion(const QRect &area) = 0;
    virtual QRect takeCardChanges() = 0;
    // How the card draws: its size and scale, and where a character's ink lies in a cell.
    virtual CardGeometry cardGeometry() const = 0;
    virtual CardText::GlyphInk glyphInk() const = 0;

    // What the operator does: a button's click and a fault check box run exactly as by hand.
    virtual void clickButton(Machine::OperatorButton button) = 0;
    virtual void setFaultSwitch(Fault fault, bool on) = 0;
    // Opens the device ("NONE": none) as if chosen in the setup dialog, which then shows it
    // chosen; throws the link's message when it cannot be opened.
    virtual void chooseSerialPort(const QString &device) = 0;

    // The traffic monitor, which records only while it is shown.
    virtual void showMonitor(bool shown) = 0;
    virtual bool monitorShown() const = 0;
    virtual QString monitorReceivedText() const = 0;
    virtual QString monitorSentText() const = 0;
    virtual void clearMonitor() = 0;

    // The error messages the program reported (the latest are kept, all are counted), and the
    // error box that may be open.
    virtual std::vector<ErrorEntry> errorEntries() const = 0;
    virtual qint64 errorCount() const = 0;
    virtual void clearErrors() = 0;
    virtual QString openErrorBoxText() const = 0;
    // Closes the open box as its OK button would; false when none was open.
    virtual bool dismissErrorBox() = 0;
    // Reports a message as the program reports its errors (stderr, the list, the box).
    virtual void reportError(const QString &text) = 0;
    // Calls `listener` for every message reported from now on, while `context` lives.
    virtual void onErrorReported(QObject *context, ErrorListener listener) = 0;
};
