#pragma once

#include "conversion/request.h"
#include "ui/balloontip.h"
#include "ui/optionpanel.h"

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>

class PagePreviewer;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QImage;
class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QTimer;
class QToolButton;
class TPdffile;
class TPreviewPopup;
class TSpinEdit;

namespace platform {
class WindowMessage;
}

// The main window: the top button panel, the file list and the right-hand panel with the
// option groups, the output folder and the start button. Fixed client size 744 x 464.
// The start button's two faces; the underlined letter is its access key (Alt+S).
inline const QString StartCaption = QStringLiteral("&Start Convert");
inline const QString StopCaption = QStringLiteral("&Stop");

class TMainForm : public QWidget {
    Q_OBJECT
    // Puts the window into a run without a renderer, for the close question.
    friend class TestClose;

public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // Top panel.
    QFrame* sPanel1 = nullptr;
    QToolButton* sBitBtn2 = nullptr; // Add Files
    QToolButton* sBitBtn3 = nullptr; // Remove
    QToolButton* sBitBtn4 = nullptr; // Clear
    QToolButton* sBitBtn6 = nullptr; // Help
    QMenu* pm1 = nullptr;
    QAction* Help1 = nullptr;
    QAction* Support1 = nullptr;
    QAction* ProductPage1 = nullptr;
    QAction* Installation1 = nullptr;
    QAction* About1 = nullptr;

    // File list.
    QTableWidget* ListView1 = nullptr;

    // Right-hand panel.
    QFrame* sPanel2 = nullptr;
    QPushButton* sBitBtn1 = nullptr; // "Start Convert" / "Stop"

    // The option groups and the output folder row.
    OptionPanel& Options() const { return *m_options; }

    // Centres an auxiliary window on this one (outer sizes, halves truncated toward zero).
    void CentreOnMe(QWidget* window) const;

    // The row whose Status cell carries the progress bar, or -1.
    int RowGauge() const { return m_gaugeRow; }

    // The balloon tip of the file list, when one is shown.
    TBalloonTip* balloonTip() const { return BalloonTip.data(); }

    // The preview of a row's first page and what draws it (null once the window is destroyed).
    TPreviewPopup* previewPopup() const { return m_previewPopup; }
    PagePreviewer* previewer() const { return m_previewer.get(); }

public slots:
    // Life cycle.
    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    void FormDestroy();
    void WMMove();
    void FormMouseWheel();
    void ListViewWndProc();

    // Window messages of the workers.
    void setListView(const platform::WindowMessage& message);
    void setProgress(const platform::WindowMessage& message);
    void setEndConvert(const platform::WindowMessage& message);
    void setProgressInListView(const platform::WindowMessage& message);
    void createTempLib();
    void termApp();

    // The probe worker has ended; when it ended without WM_SETLISTVIEW (an error box ended the
    // pass), the probe window closes and the entries probed so far are listed.
    void ProbeWorkerEnded();
    // A conversion worker has ended; when its pass ended without WM_SETENDCONVERT (an error box
    // ended it), the window returns to idle without the finished window.
    void ConversionWorkerEnded(int run);

    // Paths from outside (the command line, another start, a drop): shows the window and adds
    // them as Add Files does, folders giving the PDFs below them, once no modal window is up.
    void AddFilesFromOutside(const QStringList& paths);

    // Commands.
    void sBitBtn2Click();
    void sBitBtn3Click();
    void sBitBtn4Click();
    void sBitBtn6Click();
    void sBitBtn1Click();
    void Help1Click();
    void Support1Click();
    void ProductPage1Click();
    void About1Click();
    void Installation1Click();
    void sButton1Click();
    void sBitBtn7Click();

    // The file list. Positions are in the list's viewport.
    void ListView1Click(const QPoint& position);
    // Enter on a row: unlocks a protected file, opens a converted file's images.
    // The context menu of a row: Unlock, Remove, Open output folder.
    void ShowRowMenu(const QPoint& position);
    void ActivateCurrentRow();
    void ListView1MouseMove(const QPoint& position);
    void ListView1Change();
    void ChangeBitBtnStatus();

    // Shows the one balloon tip, its stem at a screen point; icon 1 is the information icon.
    void AddBalloonTip(const QString& text, int icon, const QString& title, const QPoint& point);
    // Destroys the balloon tip of the file list, if one is shown.
    void CloseBalloonTip();

    // Space on the list: shows the current row's preview, or hides the one shown.
    void TogglePreview();
    // Hides the preview (Escape, leaving the name, any change of the list).
    void HidePreview();

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

    QPointer<TBalloonTip> BalloonTip;

private:
    void BuildLayout();
    void BuildTopPanel();
    void BuildFileList();
    void BuildRightPanel();
    void ConnectHandlers();
    void SetUpKeyboard();
    void NameControls();
    // The screen point 15 pixels right of and 20 below a row's top-left corner, after the row
    // was scrolled into view.
    QPoint BalloonPointOfRow(int row);
    // Add Files after the dialog: the checks, one box for every refusal, the probe window.
    void AddFiles(const QStringList& paths, const QStringList& missing = {});
    void AddHandedOverFiles();
    // Drops on the file list: whether they hold a PDF or a folder, and the list's look meanwhile.
    static QStringList DroppedPaths(const QMimeData* data);
    void ShowDropTarget(bool shown);
    // Asks for the password of a protected row until it unlocks or the user gives up.
    void UnlockRow(int row, TPdffile* entry);

    // The preview: set up with the list, shown for a row, followed as the mouse moves over
    // names (-1: over no name), and filled in when the picture arrives.
    void SetUpPreview();
    void ShowPreview(int row);
    void HoverPreview(int row);
    void PreviewReady(int ticket, const QImage& image, const QString& error);

    void SetRunControlsEnabled(bool enabled);
    void StartConversion();
    // Start's checks of the resolution, JPEG quality and page range: a message and the focus on
    // the box for the first one the pass would fail on.
    bool CheckRunOptions();
    // Caption, buttons and controls back to idle (the end of a run).
    void ReturnToIdle();
    // The run's overall progress in the title: the file in hand and, once known, its page.
    void ShowRunProgress(int pagesDone = 0, int pagesInRange = 0);
    // The progress bar over a row's Status cell, polled from the pages the renderer reports.
    void CreateRowGauge(int row);
    void AdvanceRowGauge(int position);
    void DestroyRowGauge();
    void PollRowGauge();

    OptionPanel* m_options = nullptr; // a child of the right-hand panel
    // The run's request and its stop flag, which the conversion pass shares.
    pxconv::ConversionRequest ConversionOptions;
    std::shared_ptr<std::atomic<bool>> StopRequested = std::make_shared<std::atomic<bool>>(false);
    int m_gaugeRow = -1;
    QTimer* m_gaugeTimer = nullptr;
    int m_gaugeShown = 0;
    int m_run = 0;          // numbers the conversion runs
    bool m_running = false; // from Start until the run is back to idle
    int m_runFiles = 0;     // files the current run converts
    int m_runFile = 0;      // of them, the one in hand, from 1
    bool m_runEnded = true; // WM_SETENDCONVERT of the current run has arrived
    bool m_shown = false;
    bool m_destroyed = false;
    QString m_hint;           // the file list's hint at the mouse position
    QStringList m_handedOver; // paths waiting for the modal windows to close
    std::unique_ptr<PagePreviewer> m_previewer;
    TPreviewPopup* m_previewPopup = nullptr;
    QTimer* m_previewTimer = nullptr; // the hover's delay
    int m_hoverRow = -1;              // whose name the mouse is over
    int m_previewTicket = 0;          // of the picture the popup waits for; 0: none
};

// The program's windows, set while each exists (the main window's commands reach the others
// through these).
extern TMainForm* MainForm;
