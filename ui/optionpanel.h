#pragma once

#include "app/optionsmodel.h"

#include <QList>
#include <QObject>

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class QWidget;
class TSpinEdit;

// The groups "Option" and "Page Range" and the output folder row of the main window, with the
// rules that tie them to the settings file. The panel builds its controls, wires them to its
// rules and names them for screen readers; the window places them and reads what they show.
class OptionPanel : public QObject {
public:
    // Builds the controls as children of `parent`, in their built-in state.
    explicit OptionPanel(QWidget* parent);

    // Adds the groups and the folder row to the window's column, top to bottom.
    void PlaceIn(QBoxLayout* column) const;

    // The controls that feed a conversion, in the order a run disables them.
    QList<QWidget*> RunControls() const;

    QGroupBox* sGroupBox1 = nullptr; // "Option"
    QLabel* sLabel1 = nullptr;       // "Output Format:"
    QComboBox* cmbFormat = nullptr;
    QLabel* sLabel9 = nullptr; // "JPEG Quality(1-100):"
    TSpinEdit* txtQuality = nullptr;
    QLabel* sLabel10 = nullptr; // "TIFF Compression:"
    QComboBox* cmbTiffFmt = nullptr;
    QLabel* sLabel2 = nullptr; // "Resolution:"
    QLineEdit* txtDpi = nullptr;
    QLabel* sLabel3 = nullptr; // "DPI"
    QLabel* sLabel4 = nullptr; // "Output Color:"
    QComboBox* cmbColor = nullptr;
    QCheckBox* chkEachpage = nullptr;
    QCheckBox* chkLossless = nullptr; // formats with a lossless mode only
    QGroupBox* sGroupBox2 = nullptr;  // "Page Range"
    QRadioButton* radAll = nullptr;
    QRadioButton* radRange = nullptr;
    QLineEdit* txtFirstPage = nullptr;
    QLabel* sLabel5 = nullptr; // "to"
    QLineEdit* txtLastPage = nullptr;
    QLabel* sLabel6 = nullptr; // "Output Folder:"
    QLineEdit* sEdit1 = nullptr;
    QPushButton* sButton1 = nullptr; // "...": the window chooses the folder
    QToolButton* sBitBtn7 = nullptr; // the window opens the folder

    // The controls' built-in initial state: lists filled, nothing selected in them, quality 1,
    // resolution "150", each-page box clear, "All Pages", empty page boxes.
    void SetBuiltInState();

    // Start-up: reads the keys once and applies them in their order, writing back the
    // defaults the rules name. Values that are not whole numbers where a number is expected, and
    // indexes outside their list, count as missing.
    void LoadSettings();

    // First showing: page boxes follow the range buttons; format-dependent controls follow the
    // selected format.
    void ApplyPageBoxRule();
    void ApplyVisibilityRule();

    // Handlers; each writes exactly the keys its rule names.
    void cmbFormatChange();
    void cmbTiffFmtChange();
    void cmbColorChange();
    void chkEachpageClick();
    void chkLosslessClick();
    void radAllClick();
    void radRangeClick();
    void txtDpiExit();
    void txtQualityExit();
    void txtFirstPageExit();
    void txtLastPageExit();

    // The quality box back to its last value (the default when that was out of range).
    void RestoreQuality();

    // What the controls show now.
    OptionValues CurrentValues() const;

protected:
    // Leaving a number box runs its rule.
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Build(QWidget* parent);
    void Wire();
    void NameControls();

    // Empties the colour list and refills it: "Black/White" (selected) for a two-level
    // compression, else "Color" and "Gray" with the previously selected index selected again.
    void RefillColorList(bool twoLevel);

    // What an emptied quality or resolution box returns to: its last loaded or written value.
    QString m_lastQuality = QStringLiteral("1");
    QString m_lastDpi = QStringLiteral("150");
};
