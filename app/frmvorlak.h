#pragma once

#include "appoptions.h"
#include "machine.h"
#include "rigsurface.h"
#include "statuspanels.h"

#include <memory>
#include <QMainWindow>
#include <QSize>
#include <QStringList>
#include <QTimer>

class CardPanel;
class DiagnosticsLog;
class DiagnosticsWindow;
class ErrorReporter;
class MessageDecoder;
class QAction;
class QCheckBox;
class QFrame;
class QImage;
class QLabel;
class QPushButton;
class QWidget;
class TAboutBox;
class SerialLink;
class TcpServerLink;
class TfrmSetup;
class TLCDScreen;
class TLED;
class TMonitorForm;

// The main window: the whole visible machine, and the owner of every component. The test rig
// sees it only as a RigSurface.
class TfrmVorlak : public QMainWindow, public RigSurface
{
    Q_OBJECT
public:
    explicit TfrmVorlak(const AppOptions &options = {}, QWidget *parent = nullptr);
    ~TfrmVorlak() override;

    QString DataFolder() const { return m_dataFolder; }
    QString ProgramFolder() const { return m_programFolder; }

    Machine &machine() override { return *m_machine; }
    TcpServerLink &ServerSocket() { return *m_serverSocket; }
    SerialLink &serialLink() override { return *m_serialLink; }
    TfrmSetup &frmSetup() { return *m_frmSetup; }
    MessageDecoder &decoder() override { return *m_decoder; }
    TMonitorForm &MonitorForm() { return *m_monitorForm; }
    TAboutBox &AboutBox() { return *m_aboutBox; }
    // What the machine diagnosed in the host's data, and its window (made when first shown).
    DiagnosticsLog &diagnostics() override { return *m_diagnostics; }
    DiagnosticsWindow *diagnosticsWindow() const { return m_diagnosticsWindow; }

    // The settings file: DataFolder + "Vorlak.ini". Reading applies the window's placement,
    // the setup dialog's values and the stay-on-top style; writing fails with "In <path> kann
    // nicht geschrieben werden".
    QString SettingsFileName() const;
    void ReadSettingsFile();
    void WriteSettingsFile();
    // Whether the close could not write the settings file (the program then ends with 1).
    bool settingsWriteFailed() const { return m_settingsWriteFailed; }
    // The serial device last confirmed with "OK" in the setup dialog ("NONE": no serial link).
    QString SerialDeviceName() const { return m_serialDeviceName; }

    // What the window shows of the machine (StatusPanel numbers the status bar's panels).
    void showDisplayText(const QString &text);
    // Tap mode: the title and the address panel name the real machine that answers.
    void showTap(const QString &description);
    QString statusPanelText(int panel) const;
    void setStatusPanelText(int panel, const QString &text);
    // The fault check boxes; the machine follows every change.
    FaultSwitches faultSwitches() const;

    static QString GetFirstLocalIPv4();

    // The card picture as PNG, and the monitor's traffic as text; both fail with a message.
    void saveCardPicture(const QString &fileName);
    void saveMonitorTraffic(const QString &fileName);
    QString monitorTrafficText() const;

    // ---- The test rig's surface ----
    using OperatorButton = Machine::OperatorButton;
    using FaultSwitch = Fault;
    TcpServerLink &hostPort() override { return *m_serverSocket; }
    QString dataFolder() const override { return m_dataFolder; }
    QStringList displayLines() const override;
    QStringList statusPanelTexts() const override;
    QImage cardPicture() override;
    QSize cardSize() const override;
    QImage cardRegion(const QRect &area) override;
    QRect takeCardChanges() override;
    CardGeometry cardGeometry() const override;
    CardText::GlyphInk glyphInk() const override;
    // Clicks the real button, so whatever is connected to it runs as for the operator's click.
    void clickButton(OperatorButton button) override;
    // Checks or unchecks the fault check box, as the operator would.
    void setFaultSwitch(FaultSwitch fault, bool on) override;
    // Selects the device in the setup dialog and opens it, as its "OK" would.
    void chooseSerialPort(const QString &deviceName) override;
    void showMonitor(bool shown) override;
    bool monitorShown() const override;
    QString monitorReceivedText() const override;
    QString monitorSentText() const override;
    void clearMonitor() override;
    std::vector<ErrorEntry> errorEntries() const override;
    qint64 errorCount() const override;
    void clearErrors() override;
    QString openErrorBoxText() const override;
    bool dismissErrorBox() override;
    void reportError(const QString &text) override;
    void onErrorReported(QObject *context, ErrorListener listener) override;
    // ---- end of the surface ----

    // Components, named as the machine's layout names them.
    QWidget *paHeader = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *imgDelvor = nullptr;
    QFrame *paWorkSpace = nullptr;
    CardPanel *cardPanel = nullptr;
    QWidget *paBottom = nullptr;
    TLCDScreen *LCDScreen = nullptr;
    TLED *LED1 = nullptr;
    QPushButton *btnReset = nullptr;
    QPushButton *btnPause = nullptr;
    QPushButton *btnClear = nullptr;
    QCheckBox *cbFeederEmpty = nullptr;
    QCheckBox *cbCardMisfeed = nullptr;
    QCheckBox *cbYMotorError = nullptr;
    QCheckBox *cbXMotorError = nullptr;
    QLabel *statusPanels[StatusPanelCount] = {};
    QAction *acSetup = nullptr;
    QAction *acBackGround = nullptr;
    QAction *acLog = nullptr;
    QAction *acSaveCard = nullptr;
    QAction *acSaveLog = nullptr;
    QAction *acDiagnostics = nullptr;
    QAction *FileExit1 = nullptr;
    QAction *acInfo = nullptr;

signals:
    // The window has closed for good; the program ends.
    void closed();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void FormCreate(const AppOptions &options);
    // The serial link takes a device, as after the setup dialog's "OK".
    void openSerialPort(const QString &deviceName);
    void FormShow();
    void FormCloseQuery();
    void FormClose();
    void FormConstrainedResize();
    void acSetupExecute();
    void acInfoExecute();
    void acLogExecute();
    void acSaveCardExecute();
    void acSaveLogExecute();
    void acDiagnosticsExecute();
    void setStayOnTop(bool onTop);
    void applyOuterSizeOnceFramed();

    void createDecoder();
    void showMachine();
    void logTraffic(Machine::Direction direction, const QString &text);
    void buildMenu();
    void buildHeader(QWidget *parent);
    void buildWorkSpace(QWidget *parent);
    void buildBottom(QWidget *parent);
    void buildStatusBar();
    void placeLogo();

    QString m_dataFolder;
    QString m_programFolder;
    std::unique_ptr<SoundPlayer> m_ownSound;
    Machine *m_machine = nullptr;
    TcpServerLink *m_serverSocket = nullptr;
    SerialLink *m_serialLink = nullptr;
    TfrmSetup *m_frmSetup = nullptr;
    std::unique_ptr<MessageDecoder> m_decoder;
    TMonitorForm *m_monitorForm = nullptr;
    TAboutBox *m_aboutBox = nullptr;
    DiagnosticsLog *m_diagnostics = nullptr;
    DiagnosticsWindow *m_diagnosticsWindow = nullptr;
    QString m_serialDeviceName = QStringLiteral("NONE");
    // The outer size the settings file asked for, until the window manager's frame is known.
    QSize m_outerSizeToApply;
    bool m_shownOnce = false;
    int m_hostPortForThisRun = -1; // --port: not written into the settings file
    ErrorReporter *m_errors = nullptr;
    bool m_closeHandled = false;
    bool m_closePending = false;
    bool m_settingsWriteFailed = false;
    // The status panels' pictures follow their texts at most this often (see
    // setStatusPanelText).
    static constexpr int kStatusRepaintMs = 20;
    QTimer m_statusRepaint;
};
