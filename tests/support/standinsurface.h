/*
 * Implements RigSurface for tests without a window, sending the machine, the decoder and the panel
 * texts to an EmulationRig and keeping everything else in public fields that tests set or read
 * directly. Each reported error is added to the errors list, becomes the open box text, and goes
 * to each listener whose context object still exists. The card is an 86 by 54 ARGB image, and
 * takeCardChanges hands over whatever rectangle a test last put in cardChanges.
 */
#pragma once

// The program as the test rig sees it, without a window: the emulation of EmulationRig with the
// real host links and diagnostics log, and plain fields for what the window would show. Rig
// classes (the command table, the fronts) run against it as against the program.

#include "diagnosticslog.h"
#include "emulationrig.h"
#include "rigsurface.h"
#include "seriallink.h"
#include "tcpserverlink.h"

#include <QObject>
#include <QPointer>

#include <utility>

class StandInSurface : public RigSurface
{
public:
    Machine &machine() override { return emulation.machine; }
    MessageDecoder &decoder() override { return emulation.decoder; }
    TcpServerLink &hostPort() override { return hostLink; }
    SerialLink &serialLink() override { return serial; }
    DiagnosticsLog &diagnostics() override { return log; }
    QString dataFolder() const override { return folder; }

    // Splitting on newlines means an empty display still gives one empty line, and a trailing
    // newline adds an empty last line.
    QStringList displayLines() const override { return emulation.panel.display.split('\n'); }
    QStringList statusPanelTexts() const override { return panels; }
    QImage cardPicture() override { return card; }
    QSize cardSize() const override { return card.size(); }
    // The area is clipped to the card first, so a rectangle reaching past the 86 by 54 card
    // returns only the overlapping part.
    QImage cardRegion(const QRect &area) override { return card.copy(area & card.rect()); }
    // The pending rectangle is returned and reset to a null QRect, so a second call with no new
    // changes in between returns an empty rectangle.
    QRect takeCardChanges() override { return std::exchange(cardChanges, QRect()); }
    CardGeometry cardGeometry() const override { return {card.size(), 1}; }
    // Every glyph's ink fills the left half of its cell.
    CardText::GlyphInk glyphInk() const override
    {
        // For example, a cell height of 10 gives QRect(0, 0, 5, 10), and an odd height of 7 rounds
        // the width down to 3.
        return [](QChar, int cellHeight) { return QRect(0, 0, cellHeight / 2, cellHeight); };
    }

    void clickButton(Machine::OperatorButton button) override
    {
        switch (button) {
        case Machine::OperatorButton::Reset:
            return emulation.machine.btnResetClick();
        case Machine::OperatorButton::Pause:
            return emulation.machine.btnPauseClick();
        case Machine::OperatorButton::Clear:
            return emulation.machine.btnClearClick();
        }
    }
    void setFaultSwitch(Fault fault, bool on) override
    {
        // The switches are read, changed and written back as a whole, so every other fault keeps
        // its current setting.
        FaultSwitches faults = emulation.machine.faultSwitches();
        faults[fault] = on;
        emulation.machine.setFaultSwitches(faults);
    }
    void chooseSerialPort(const QString &device) override
    {
        serial.choosePort(device);
        chosenSerialPort = device;
    }

    void showMonitor(bool shown) override { monitorVisible = shown; }
    bool monitorShown() const override { return monitorVisible; }
    QString monitorReceivedText() const override
    {
        return emulation.panel.received.join(QString());
    }
    QString monitorSentText() const override { return emulation.panel.sent.join(QString()); }
    void clearMonitor() override
    {
        emulation.panel.received.clear();
        emulation.panel.sent.clear();
    }

    std::vector<ErrorEntry> errorEntries() const override { return errors; }
    qint64 errorCount() const override { return static_cast<qint64>(errors.size()); }
    void clearErrors() override { errors.clear(); }
    QString openErrorBoxText() const override { return openBox; }
    bool dismissErrorBox() override
    {
        // Reporting an empty text leaves the box looking closed, so dismissing it afterwards
        // returns false.
        const bool wasOpen = !openBox.isEmpty();
        openBox.clear();
        return wasOpen;
    }
    void onErrorReported(QObject *context, ErrorListener listener) override
    {
        // QPointer becomes null when the context is destroyed, and reportError then skips that
        // listener, although the entry stays in the list.
        listeners.emplace_back(context, std::move(listener));
    }
    // As the program's error reporting: listed, announced, and shown in the box.
    void reportError(const QString &text) override
    {
        errors.push_back({QDateTime::currentDateTime(), text});
        openBox = text;
        // Each live listener gets the entry that was just appended, not a copy of the text.
        for (const auto &[context, listener] : listeners) {
            if (context)
                listener(errors.back());
        }
    }

    EmulationRig emulation;
    // Members are built in the order they are declared, so emulation already exists when these
    // three are given its machine.
    TcpServerLink hostLink{emulation.machine};
    SerialLink serial{emulation.machine};
    DiagnosticsLog log{emulation.machine};
    QString folder;
    QStringList panels;
    QImage card{QSize(86, 54), QImage::Format_ARGB32};
    QRect cardChanges; // what takeCardChanges() gives next
    QString chosenSerialPort;
    bool monitorVisible = false;
    std::vector<ErrorEntry> errors;
    QString openBox;
    std::vector<std::pair<QPointer<QObject>, ErrorListener>> listeners;
};
