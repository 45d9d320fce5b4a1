// Builds the option panel's controls, places them and names them for screen readers; the rules
// live in optionpanel.cpp.
#include "conversion/formats.h"
#include "ui/look.h"
#include "ui/optionpanel.h"
#include "ui/spinedit.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QToolButton>

#include <algorithm>

namespace {

// Gives the label an object name taken from the same literal as its member, so each control
// carries its member's name; an "&" in the text marks the letter that the buddies set in
// NameControls respond to.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// A right-aligned box sized for `digits` characters. Its validator is a child of the box, so the
// box deletes it. The pattern "[0-9]*" lets no minus sign or other character in, but it accepts an
// empty text, so the box's exit rule has to handle an emptied box.
QLineEdit* MakeNumberBox(QWidget* parent, const char* name, int digits) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    box->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), box));
    // Room for the digits at any font, and no more.
    const int digitWidth = box->fontMetrics().horizontalAdvance(QString(digits, u'0'));
    // The width is the advance of `digits` zeros plus 16 pixels; for example, five zeros at 7
    // pixels each give 35 + 16 = 51.
    box->setMinimumWidth(digitWidth + 16);
    // A line edit's own width hint is some twenty characters; the column decides instead.
    box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return box;
}

// Not editable, so only the list's own items can be chosen; Build leaves the list empty, and
// SetBuiltInState fills it.
QComboBox* MakeList(QWidget* parent, const char* name) {
    auto* list = new QComboBox(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setEditable(false);
    return list;
}

} // namespace

// Creates every control as a child of its group or of `parent`, so Qt deletes them with it. Each
// group's grid is installed as that group's layout. The folder row is only created here; PlaceIn
// lays it out. NameControls reads these members and the buttons' tooltips, so it needs Build to
// have run first.
void OptionPanel::Build(QWidget* parent) {
    // Group "Option": a label column and a control column.
    sGroupBox1 = new QGroupBox(QStringLiteral("Option"), parent);
    sGroupBox1->setObjectName(QStringLiteral("sGroupBox1"));
    sLabel1 = MakeLabel(sGroupBox1, "sLabel1", QStringLiteral("Output &Format:"));
    cmbFormat = MakeList(sGroupBox1, "cmbFormat");
    sLabel9 = MakeLabel(sGroupBox1, "sLabel9", QStringLiteral("JPEG &Quality(1-100):"));
    // Four digits plus 40 pixels, more than the number boxes' 16, because this box also draws its
    // up and down arrows.
    txtQuality = new TSpinEdit(sGroupBox1);
    txtQuality->setObjectName(QStringLiteral("txtQuality"));
    txtQuality->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    txtQuality->setMinimumWidth(
        txtQuality->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 40);
    sLabel10 = MakeLabel(sGroupBox1, "sLabel10", QStringLiteral("&TIFF Compression:"));
    cmbTiffFmt = MakeList(sGroupBox1, "cmbTiffFmt");
    sLabel2 = MakeLabel(sGroupBox1, "sLabel2", QStringLiteral("Reso&lution:"));
    txtDpi = MakeNumberBox(sGroupBox1, "txtDpi", 5);
    sLabel3 = MakeLabel(sGroupBox1, "sLabel3", QStringLiteral("DPI"));
    sLabel4 = MakeLabel(sGroupBox1, "sLabel4", QStringLiteral("Output C&olor:"));
    cmbColor = MakeList(sGroupBox1, "cmbColor");
    chkEachpage =
        new QCheckBox(QStringLiteral("Sa&ve each page as separate image file."), sGroupBox1);
    chkEachpage->setObjectName(QStringLiteral("chkEachpage"));
    chkLossless = new QCheckBox(QStringLiteral("Lossl&ess"), sGroupBox1);
    chkLossless->setObjectName(QStringLiteral("chkLossless"));

    // Stretch 1 gives the spare width of the row to the resolution box, while "DPI" keeps its own
    // width; the row becomes the grid's at row 3.
    auto* dpiRow = new QHBoxLayout;
    dpiRow->setSpacing(8);
    dpiRow->addWidget(txtDpi, 1);
    dpiRow->addWidget(sLabel3);
    // The quality and the TIFF compression share a row: the format shows one of them.
    auto* options = new QGridLayout(sGroupBox1);
    options->setContentsMargins(10, 16, 10, 8);
    options->setHorizontalSpacing(8);
    options->setVerticalSpacing(6);
    options->addWidget(sLabel1, 0, 0);
    options->addWidget(cmbFormat, 0, 1);
    options->addWidget(sLabel9, 1, 0);
    // Each pair sits in one cell and would be drawn over the other, so the row only reads
    // correctly while the visibility rule hides one pair. The quality box is right-aligned at its
    // minimum width; the TIFF list fills the cell.
    options->addWidget(txtQuality, 1, 1, Qt::AlignRight);
    options->addWidget(sLabel10, 1, 0);
    options->addWidget(cmbTiffFmt, 1, 1);
    // Under the quality it stands for: a row of its own, shown for formats with a lossless mode
    // only.
    options->addWidget(chkLossless, 2, 1);
    options->addWidget(sLabel2, 3, 0);
    options->addLayout(dpiRow, 3, 1);
    options->addWidget(sLabel4, 4, 0);
    options->addWidget(cmbColor, 4, 1);
    // The each-page box spans both columns, since its text is longer than the control column.
    options->addWidget(chkEachpage, 5, 0, 1, 2);
    // Extra width goes to the control column only, and the label column stays as wide as its
    // longest label.
    options->setColumnStretch(1, 1);

    // Group "Page Range".
    sGroupBox2 = new QGroupBox(QStringLiteral("Page Range"), parent);
    sGroupBox2->setObjectName(QStringLiteral("sGroupBox2"));
    radAll = new QRadioButton(QStringLiteral("All &Pages"), sGroupBox2);
    radAll->setObjectName(QStringLiteral("radAll"));
    radRange = new QRadioButton(QStringLiteral("Fro&m"), sGroupBox2);
    radRange->setObjectName(QStringLiteral("radRange"));
    txtFirstPage = MakeNumberBox(sGroupBox2, "txtFirstPage", 5);
    sLabel5 = MakeLabel(sGroupBox2, "sLabel5", QStringLiteral("to"));
    txtLastPage = MakeNumberBox(sGroupBox2, "txtLastPage", 5);
    auto* range = new QGridLayout(sGroupBox2);
    range->setContentsMargins(10, 16, 10, 8);
    range->setHorizontalSpacing(8);
    range->setVerticalSpacing(6);
    // "All Pages" spans all four columns. Row 1 holds "From", the first box, "to" and the last
    // box. With equal stretch on columns 1 and 3, the two page boxes split the spare width evenly,
    // since their own width policy is Ignored.
    range->addWidget(radAll, 0, 0, 1, 4);
    range->addWidget(radRange, 1, 0);
    range->addWidget(txtFirstPage, 1, 1);
    range->addWidget(sLabel5, 1, 2);
    range->addWidget(txtLastPage, 1, 3);
    range->setColumnStretch(1, 1);
    range->setColumnStretch(3, 1);

    // Output folder.
    sLabel6 = MakeLabel(parent, "sLabel6", QStringLiteral("Output Fol&der:"));
    sEdit1 = new QLineEdit(parent);
    sEdit1->setObjectName(QStringLiteral("sEdit1"));
    sEdit1->setMinimumWidth(100);
    // With an Ignored width policy the path's size hint never widens the window; the box shrinks
    // no narrower than 100 pixels.
    sEdit1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    sButton1 = new QPushButton(QStringLiteral("..."), parent);
    sButton1->setObjectName(QStringLiteral("sButton1"));
    sButton1->setToolTip(QStringLiteral("Specify an output folder."));
    sBitBtn7 = new QToolButton(parent);
    sBitBtn7->setObjectName(QStringLiteral("sBitBtn7"));
    sBitBtn7->setIcon(LookIcon(QStringLiteral("folder")));
    sBitBtn7->setIconSize(QSize(18, 18));
    sBitBtn7->setToolTip(QStringLiteral("Open the output folder."));
    // Both folder buttons share one width: the wider of 30 and the width of "..." plus 14. For
    // example, a 12-pixel "..." gives 26, so both buttons are 30 wide.
    const int folderButtonWidth =
        std::max(30, sButton1->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 14);
    sButton1->setFixedWidth(folderButtonWidth);
    sBitBtn7->setFixedWidth(folderButtonWidth);
}

// Adds the members Build made, so it needs Build to have run. The folder row is a new layout that
// the column takes over.
void OptionPanel::PlaceIn(QBoxLayout* column) const {
    column->addWidget(sGroupBox1);
    column->addWidget(sGroupBox2);
    column->addWidget(sLabel6);
    auto* folderRow = new QHBoxLayout;
    folderRow->setSpacing(4);
    folderRow->addWidget(sEdit1, 1);
    folderRow->addWidget(sButton1);
    folderRow->addWidget(sBitBtn7);
    column->addLayout(folderRow);
}

void OptionPanel::NameControls() {
    // The lossless description lists the captions of the formats whose `lossless` member is set,
    // so it follows the format table. The two folder buttons reuse the tooltips Build set.
    LookNameForReaders({
        {cmbFormat, QStringLiteral("Output Format"),
         QStringLiteral("The image format the pages are saved in.")},
        {txtQuality, QStringLiteral("JPEG Quality (1-100)"),
         QStringLiteral("Higher quality gives larger JPEG files.")},
        {cmbTiffFmt, QStringLiteral("TIFF Compression"),
         QStringLiteral("How TIFF images are compressed.")},
        {txtDpi, QStringLiteral("Resolution (DPI)"),
         QStringLiteral("Dots per inch of the images.")},
        {cmbColor, QStringLiteral("Output Color"),
         QStringLiteral("Color, gray or black and white images.")},
        {chkEachpage, {}, QStringLiteral("One image file per page instead of one per document.")},
        {chkLossless,
         {},
         QStringLiteral("%1 images without loss; the quality does not apply.")
             .arg(CaptionsOfFormats(&pxformat::OutputFormat::lossless))},
        {radAll, {}, QStringLiteral("Convert every page of each file.")},
        {radRange, {}, QStringLiteral("Convert only the pages from one number to another.")},
        {txtFirstPage, QStringLiteral("From page"), QStringLiteral("The first page to convert.")},
        {txtLastPage, QStringLiteral("To page"), QStringLiteral("The last page to convert.")},
        {sEdit1, QStringLiteral("Output Folder"), QStringLiteral("Where the images are saved.")},
        {sButton1, QStringLiteral("Choose the output folder"), sButton1->toolTip()},
        {sBitBtn7, QStringLiteral("Open the output folder"), sBitBtn7->toolTip()},
    });
    // The labels lead to their boxes: for screen readers, a click, and their underlined letters.
    sLabel1->setBuddy(cmbFormat);
    sLabel9->setBuddy(txtQuality);
    sLabel10->setBuddy(cmbTiffFmt);
    sLabel2->setBuddy(txtDpi);
    sLabel4->setBuddy(cmbColor);
    // "DPI" and "to" get no buddy; the resolution and page boxes carry their own accessible names
    // from the list above.
    sLabel6->setBuddy(sEdit1);
}
