/*
 * Builds the conversion option controls, fills them with built-in entries, loads stored options
 * into them and writes each user change back to the settings as it happens. The constructor's
 * order matters: Build makes the widgets that Wire connects, and SetBuiltInState runs last;
 * LoadSettings is called later to put stored values in. The four number boxes are checked only
 * when focus leaves them: eventFilter hands the focus loss to a per-box exit handler, which
 * normalises, clamps or restores the text and then writes its setting. Lists and check boxes react
 * to user actions only, so selections made in code write nothing. ApplyVisibilityRule shows or
 * hides the quality, lossless and TIFF controls for the current format, and CurrentValues copies
 * the controls' raw state into an OptionValues.
 */
#include "ui/optionpanel.h"

#include "app/settings.h"
#include "platform/msgbox.h"
#include "ui/spinedit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QToolButton>

#include <algorithm>

namespace {

// The setting's fallback text from its settings row, read as Latin-1.
QString Fallback(Setting id) {
    return QString::fromLatin1(SettingRow(id).fallback);
}

// Computed once during static initialisation; SetBuiltInState puts it in the DPI box before any
// stored value arrives.
const QString DefaultDpi = Fallback(Setting::Dpi);

void ShowConversionError(const QString& text) {
    platform::MessageBox(platform::BoxKind::Error,
                         QStringLiteral("'%1' is not a valid integer value").arg(text));
}

// Replaces the box text by its number in plain decimal ("0072" -> "72"); an error box and false
// when the text is not a 32-bit whole number (the text then stays).
bool Normalise(QLineEdit* box) {
    qint32 value = 0;
    if (!ParseInt32(box->text(), &value)) {
        ShowConversionError(box->text());
        return false;
    }
    box->setText(QString::number(value));
    return true;
}

// The word the quality label and its box are named by: the format's caption, but "JPEG" for
// JPG, as the label has always read.
QString QualityWord(const pxformat::OutputFormat& format) {
    if (format.id == "jpg")
        return QStringLiteral("JPEG");
    return QString::fromUtf8(format.caption.data(), qsizetype(format.caption.size()));
}

// `last` when it is a whole number from 1 to `high`, else the setting's default: a box emptied
// after a hostile stored value must not take that value back.
QString UsableOr(const QString& last, int high, Setting id) {
    qint32 value = 0;
    // Example: a last quality of "250" with high 100 fails the range test, so the quality
    // setting's fallback is returned instead.
    return ParseInt32(last, &value) && value >= 1 && value <= high ? last : Fallback(id);
}

// The blocker keeps any listener on currentIndexChanged quiet; the handlers wired to activated
// would not run here anyway.
void SelectDirectly(QComboBox* box, int index) {
    const QSignalBlocker block(box);
    box->setCurrentIndex(index);
}

} // namespace

OptionPanel::OptionPanel(QWidget* parent) : QObject(parent) {
    Build(parent);
    Wire();
    NameControls();
    SetBuiltInState();
}

void OptionPanel::Wire() {
    // Lists react to the user's choice only; start-up selects entries without running handlers.
    connect(cmbFormat, &QComboBox::activated, this, &OptionPanel::cmbFormatChange);
    connect(cmbTiffFmt, &QComboBox::activated, this, &OptionPanel::cmbTiffFmtChange);
    connect(cmbColor, &QComboBox::activated, this, &OptionPanel::cmbColorChange);
    connect(chkEachpage, &QCheckBox::clicked, this, &OptionPanel::chkEachpageClick);
    connect(chkLossless, &QCheckBox::clicked, this, &OptionPanel::chkLosslessClick);
    connect(radAll, &QRadioButton::clicked, this, &OptionPanel::radAllClick);
    connect(radRange, &QRadioButton::clicked, this, &OptionPanel::radRangeClick);
    // Only these four boxes are filtered, so eventFilter sees only their focus changes.
    for (QWidget* box : {static_cast<QWidget*>(txtDpi), static_cast<QWidget*>(txtQuality),
                         static_cast<QWidget*>(txtFirstPage), static_cast<QWidget*>(txtLastPage)})
        box->installEventFilter(this);
}

// Always returns false, so the box still gets its own focus-out handling after the exit handler
// has run.
bool OptionPanel::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() != QEvent::FocusOut)
        return false;
    const auto reason = static_cast<QFocusEvent*>(e)->reason();
    // Leaving the window (another window, a menu) is not leaving the box.
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
        return false;
    if (watched == txtDpi)
        txtDpiExit();
    else if (watched == txtQuality)
        txtQualityExit();
    else if (watched == txtFirstPage)
        txtFirstPageExit();
    else if (watched == txtLastPage)
        txtLastPageExit();
    return false;
}

QList<QWidget*> OptionPanel::RunControls() const {
    return {sEdit1,      sButton1, cmbFormat, cmbTiffFmt,   txtQuality,  txtDpi,     cmbColor,
            chkEachpage, radAll,   radRange,  txtFirstPage, txtLastPage, chkLossless};
}

// Each list is refilled under a signal blocker and left at index -1, so nothing is selected until
// LoadSettings picks a stored entry.
void OptionPanel::SetBuiltInState() {
    {
        const QSignalBlocker block(cmbFormat);
        cmbFormat->clear();
        cmbFormat->addItems(FormatNames);
        cmbFormat->setCurrentIndex(-1);
    }
    {
        const QSignalBlocker block(cmbTiffFmt);
        cmbTiffFmt->clear();
        cmbTiffFmt->addItems(TiffCompressionNames);
        cmbTiffFmt->setCurrentIndex(-1);
    }
    {
        const QSignalBlocker block(cmbColor);
        cmbColor->clear();
        cmbColor->addItems(ColorEntries);
        cmbColor->setCurrentIndex(-1);
    }
    // Quality starts at 1 within the limits 1 to 100; the page boxes start empty and disabled
    // behind "All".
    txtQuality->setLimits(1, 100);
    txtQuality->setText(QStringLiteral("1"));
    txtDpi->setText(DefaultDpi);
    chkEachpage->setChecked(false);
    chkLossless->setChecked(false);
    radAll->setChecked(true);
    txtFirstPage->clear();
    txtLastPage->clear();
}

void OptionPanel::LoadSettings() {
    // The write flags come from ReadStoredOptions; when one is set, the value just read is stored
    // again straight away.
    const StoredOptions stored = ReadStoredOptions(LoadSettingsFile());
    const OptionValues& v = stored.values;

    sEdit1->setText(v.outputFolder);
    if (stored.writeFolder)
        WriteSetting(Setting::OutputFolder, v.outputFolder);
    // Selected directly so that loading writes no settings through the list handlers.
    SelectDirectly(cmbFormat, v.format);
    if (v.range) {
        radRange->setChecked(true);
        // Enables the page boxes and stores Range as 1 again.
        radRangeClick();
    } else {
        radAll->setChecked(true);
    }
    txtFirstPage->setText(v.firstPage);
    txtLastPage->setText(v.lastPage);
    txtDpi->setText(v.dpi);
    if (stored.writeDpi)
        WriteSetting(Setting::Dpi, v.dpi);
    txtQuality->setText(v.quality);
    // Kept so that a box the user empties later gets these loaded values back.
    m_lastQuality = v.quality;
    m_lastDpi = v.dpi;
    SelectDirectly(cmbTiffFmt, v.tiff);
    {
        const QSignalBlocker block(cmbColor);
        cmbColor->clear();
        // The colour list is built for the stored format and TIFF compression before the stored
        // colour index is applied, so the index lands on the right list.
        cmbColor->addItems(ColorList(v.format, v.tiff));
        cmbColor->setCurrentIndex(v.color);
    }
    chkEachpage->setChecked(v.eachPage);
    if (stored.writeEachPage)
        chkEachpageClick();
    chkLossless->setChecked(v.lossless);
    // Run last, once the format and the lossless box hold their loaded state.
    ApplyVisibilityRule();
}

void OptionPanel::ApplyPageBoxRule() {
    const bool range = radRange->isChecked();
    txtFirstPage->setEnabled(range);
    txtLastPage->setEnabled(range);
}

void OptionPanel::ApplyVisibilityRule() {
    const pxformat::OutputFormat* format = FormatAt(cmbFormat->currentIndex());
    const bool quality = format != nullptr && format->quality;
    const bool lossless = format != nullptr && format->lossless;
    const bool tiff = cmbFormat->currentIndex() == FormatTiff;
    // As wide as the longest caption, so the panel keeps its width whatever the format.
    const QString shown = sLabel9->text();
    // Measures the label with each quality-capable format's caption, e.g. "JPEG &Quality(1-100):"
    // for jpg, then puts the shown text back.
    int labelWidth = 0;
    for (const pxformat::OutputFormat& each : pxformat::kOutputFormats) {
        if (each.quality) {
            sLabel9->setText(QStringLiteral("%1 &Quality(1-100):").arg(QualityWord(each)));
            labelWidth = std::max(labelWidth, sLabel9->sizeHint().width());
        }
    }
    sLabel9->setMinimumWidth(labelWidth);
    if (quality) {
        const QString word = QualityWord(*format);
        txtQuality->setAccessibleName(QStringLiteral("%1 Quality (1-100)").arg(word));
        txtQuality->setAccessibleDescription(
            QStringLiteral("Higher quality gives larger %1 files.").arg(word));
    }
    // With no quality format the label keeps its previous text but is hidden.
    sLabel9->setText(quality ? QStringLiteral("%1 &Quality(1-100):").arg(QualityWord(*format))
                             : shown);
    sLabel9->setVisible(quality);
    txtQuality->setVisible(quality);
    // A lossless image has no quality to choose.
    txtQuality->setEnabled(!(lossless && chkLossless->isChecked()));
    chkLossless->setVisible(lossless);
    sLabel10->setVisible(tiff);
    cmbTiffFmt->setVisible(tiff);
    chkEachpage->setVisible(tiff);
}

// A two-level compression offers only the black-and-white entry, selected. Otherwise the full list
// returns, and the previous index is kept when still in range, so -1 stays -1.
void OptionPanel::RefillColorList(bool twoLevel) {
    const int previous = cmbColor->currentIndex();
    const QSignalBlocker block(cmbColor);
    cmbColor->clear();
    if (twoLevel) {
        cmbColor->addItem(BlackWhiteEntry);
        cmbColor->setCurrentIndex(0);
    } else {
        cmbColor->addItems(ColorEntries);
        cmbColor->setCurrentIndex(previous < cmbColor->count() ? previous : -1);
    }
}

void OptionPanel::cmbFormatChange() {
    const int format = cmbFormat->currentIndex();
    // Every format other than TIFF gets the full colour list.
    if (format != FormatTiff)
        RefillColorList(false);
    else
        RefillColorList(IsTwoLevelCompression(cmbTiffFmt->currentIndex()));
    ApplyVisibilityRule();
    // The format is stored as its list index in decimal.
    WriteSetting(Setting::OutputFormat, QString::number(format));
}

void OptionPanel::cmbTiffFmtChange() {
    const int tiff = cmbTiffFmt->currentIndex();
    RefillColorList(IsTwoLevelCompression(tiff));
    WriteSetting(Setting::TiffFormat, QString::number(tiff));
    // Colour is written too, because the refill may have changed its index.
    WriteSetting(Setting::OutputColor, QString::number(cmbColor->currentIndex()));
}

void OptionPanel::cmbColorChange() {
    WriteSetting(Setting::OutputColor, QString::number(cmbColor->currentIndex()));
}

void OptionPanel::chkEachpageClick() {
    WriteSetting(Setting::EachPage,
                 chkEachpage->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

void OptionPanel::chkLosslessClick() {
    ApplyVisibilityRule();
    WriteSetting(Setting::Lossless,
                 chkLossless->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

void OptionPanel::radAllClick() {
    txtFirstPage->setEnabled(false);
    txtLastPage->setEnabled(false);
    WriteSetting(Setting::Range, QStringLiteral("0"));
}

void OptionPanel::radRangeClick() {
    txtFirstPage->setEnabled(true);
    txtLastPage->setEnabled(true);
    WriteSetting(Setting::Range, QStringLiteral("1"));
}

void OptionPanel::txtDpiExit() {
    // An emptied box takes back its last value: a blank is no wish for another resolution.
    if (txtDpi->text().trimmed().isEmpty())
        txtDpi->setText(UsableOr(m_lastDpi, pxformat::kMaxDpi, Setting::Dpi));
    else if (!Normalise(txtDpi))
        return;
    // Reached only with usable text; a failed parse returns above and writes nothing.
    m_lastDpi = txtDpi->text();
    WriteSetting(Setting::Dpi, txtDpi->text());
}

void OptionPanel::RestoreQuality() {
    txtQuality->setText(UsableOr(m_lastQuality, 100, Setting::JPEGQuality));
}

void OptionPanel::txtQualityExit() {
    TSpinEdit* box = txtQuality;
    // Any text over three characters becomes "100" before parsing: "0050" and "1000" both end as
    // "100".
    if (box->text().size() > 3)
        box->setText(QStringLiteral("100"));
    if (box->text().trimmed().isEmpty()) {
        // Not the worst quality: a blank is no wish for another one.
        RestoreQuality();
    } else {
        qint32 value = 0;
        if (!ParseInt32(box->text(), &value)) {
            ShowConversionError(box->text());
            return;
        }
        // Clamped into 1 to 100: "0" and "-5" become "1", "150" becomes "100".
        if (value <= 0)
            box->setText(QStringLiteral("1"));
        else if (value > 100)
            box->setText(QStringLiteral("100"));
    }
    m_lastQuality = box->text();
    WriteSetting(Setting::JPEGQuality, box->text());
}

void OptionPanel::txtFirstPageExit() {
    // An empty first page is stored as empty; otherwise it must parse or nothing is written.
    if (!txtFirstPage->text().trimmed().isEmpty() && !Normalise(txtFirstPage))
        return;
    WriteSetting(Setting::FirstPage, txtFirstPage->text());
}

void OptionPanel::txtLastPageExit() {
    QLineEdit* last = txtLastPage;
    QLineEdit* first = txtFirstPage;
    // Whitespace-only text is cleared, so an empty last page is stored.
    if (last->text().trimmed().isEmpty()) {
        last->clear();
    } else if (!first->text().trimmed().isEmpty()) {
        qint32 lastValue = 0;
        qint32 firstValue = 0;
        if (!ParseInt32(last->text(), &lastValue)) {
            ShowConversionError(last->text());
            return;
        }
        if (!ParseInt32(first->text(), &firstValue)) {
            ShowConversionError(first->text());
            return;
        }
        // A last page below the first is dropped: first "10", last "3" stores an empty last page.
        // Otherwise it is rewritten in plain decimal.
        if (lastValue < firstValue)
            last->clear();
        else
            last->setText(QString::number(lastValue));
    } else if (!Normalise(last)) {
        return;
    }
    WriteSetting(Setting::LastPage, last->text());
}

// Copies the texts as they stand, with no validation; an unfinished edit in a focused box is
// included unchecked.
OptionValues OptionPanel::CurrentValues() const {
    OptionValues v;
    v.outputFolder = sEdit1->text();
    v.format = cmbFormat->currentIndex();
    // Range is true whenever All is unchecked.
    v.range = !radAll->isChecked();
    v.firstPage = txtFirstPage->text();
    v.lastPage = txtLastPage->text();
    v.dpi = txtDpi->text();
    v.quality = txtQuality->text();
    v.tiff = cmbTiffFmt->currentIndex();
    v.color = cmbColor->currentIndex();
    v.eachPage = chkEachpage->isChecked();
    v.lossless = chkLossless->isChecked();
    return v;
}
