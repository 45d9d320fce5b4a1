/*
 * Builds the modal end-of-run report window and keeps one global pointer to the live instance. The
 * caller fills it through SetSummary, which stores the output folder, writes the converted line,
 * lists up to ten failures and then calls SetFailures so the count under the heading matches the
 * list. NoticeText joins those two texts into one line. Showing the window puts focus on the open
 * button, which checks the stored folder and then either opens it and closes the window, or shows
 * an error and leaves the window open.
 */
#include "ui/infoform.h"

#include "app/outputfolder.h"
#include "platform/msgbox.h"
#include "platform/shell.h"
#include "ui/look.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

// Set by the constructor and cleared by the destructor only while it still points at the instance
// being destroyed, so destroying an older form never wipes a newer one.
TInfoForm* InfoForm = nullptr;

TInfoForm::TInfoForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
    InfoForm = this;
    setObjectName(QStringLiteral("InfoForm"));
    setWindowTitle(QStringLiteral("Pixolund"));
    setModal(true);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(41, 41);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setPixmap(LookIcon(QStringLiteral("information")).pixmap(QSize(32, 32)));

    sLabel1 = new QLabel(QStringLiteral("Conversion finished!"), this);
    sLabel1->setObjectName(QStringLiteral("sLabel1"));
    sLabel1->setStyleSheet(LookLabelStyle());

    FailedLabel = new QLabel(this);
    FailedLabel->setObjectName(QStringLiteral("FailedLabel"));
    FailedLabel->setTextFormat(Qt::PlainText);
    // The error colour is chosen against this window's background, so the count reads as light red
    // on a dark palette and as LookErrorRed on a light one.
    FailedLabel->setStyleSheet(
        QStringLiteral("color: %1;")
            .arg(LookStatusColour(true, palette().color(QPalette::Window)).name()));
    FailedLabel->hide();

    SummaryLabel = new QLabel(this);
    SummaryLabel->setObjectName(QStringLiteral("SummaryLabel"));
    SummaryLabel->setTextFormat(Qt::PlainText);
    SummaryLabel->setWordWrap(true);
    // Hidden until SetSummary fills it; hidden widgets take no room in the layout, so the
    // fixed-size window stays small until then.
    SummaryLabel->hide();
    FailuresLabel = new QLabel(this);
    FailuresLabel->setObjectName(QStringLiteral("FailuresLabel"));
    FailuresLabel->setTextFormat(Qt::PlainText);
    // Lets the user select the failure rows with the mouse, for example to copy a path and its
    // reason.
    FailuresLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    FailuresLabel->hide();

    sBitBtn1 = new QPushButton(QStringLiteral("Open Folder"), this);
    sBitBtn1->setObjectName(QStringLiteral("sBitBtn1"));
    sButton1 = new QPushButton(QStringLiteral("Close"), this);
    sButton1->setObjectName(QStringLiteral("sButton1"));
    for (QPushButton* button : {sBitBtn1, sButton1})
        button->setMinimumSize(80, 25);

    auto* message = new QVBoxLayout;
    message->setSpacing(2);
    message->addStretch(1);
    message->addWidget(sLabel1);
    message->addWidget(FailedLabel);
    message->addStretch(1);
    auto* head = new QHBoxLayout;
    head->setSpacing(11);
    head->addStretch(1);
    head->addWidget(Image1);
    head->addLayout(message);
    head->addStretch(1);
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(20, 20, 20, 20);
    frame->setSpacing(10);
    frame->addLayout(head);
    frame->addWidget(SummaryLabel);
    frame->addWidget(FailuresLabel);
    frame->addLayout(LookCentredPair(sBitBtn1, sButton1, 30));
    // The window takes the size its texts need, no less than the usual one.
    frame->setSizeConstraint(QLayout::SetFixedSize);
    setMinimumSize(287, 132);

    connect(sBitBtn1, &QPushButton::clicked, this, &TInfoForm::sBitBtn1Click);
    connect(sButton1, &QPushButton::clicked, this, &TInfoForm::sButton1Click);
}

TInfoForm::~TInfoForm() {
    if (InfoForm == this)
        InfoForm = nullptr;
}

void TInfoForm::SetFailures(int failed) {
    // 1 gives "1 file failed." and 3 gives "3 files failed."; 0 gives "0 files failed.", but the
    // next line hides it.
    FailedLabel->setText(failed == 1 ? QStringLiteral("1 file failed.")
                                     : QStringLiteral("%1 files failed.").arg(failed));
    FailedLabel->setVisible(failed > 0);
}

void TInfoForm::SetSummary(int converted, int pages, const QString& folder,
                           const QStringList& failures) {
    const QString files =
        converted == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(converted);
    const QString images =
        pages == 1 ? QStringLiteral("1 page") : QStringLiteral("%1 pages").arg(pages);
    m_folder = folder;
    // With 2 files and 5 pages this reads "2 files (5 pages) converted into " followed by the
    // folder. The minimum width below is measured on this text: a 400 px line with a 7 px average
    // character stays at 400, while a 700 px line is capped at 490 and wraps.
    SummaryLabel->setText(QStringLiteral("%1 (%2) converted into %3").arg(files, images, folder));
    // Wide enough for a usual path on one line; a longer one wraps.
    SummaryLabel->setMinimumWidth(
        std::min(SummaryLabel->fontMetrics().horizontalAdvance(SummaryLabel->text()),
                 SummaryLabel->fontMetrics().averageCharWidth() * 70));
    SummaryLabel->show();
    // Beyond a screenful the rows of the list tell the rest.
    constexpr int MostShown = 10;
    // mid returns the whole list when it holds ten or fewer entries.
    QStringList shown = failures.mid(0, MostShown);
    // With 13 failures this shows ten rows plus "and 3 more".
    if (failures.size() > MostShown)
        shown.append(QStringLiteral("and %1 more").arg(failures.size() - MostShown));
    FailuresLabel->setText(shown.join(QLatin1Char('\n')));
    FailuresLabel->setVisible(!failures.isEmpty());
    // Passes the full count, not the shown rows: 13 failures read "13 files failed.".
    SetFailures(int(failures.size()));
}

QString TInfoForm::NoticeText() const {
    // isHidden only reflects an explicit hide or setVisible(false), so this works while the dialog
    // itself is not shown. isVisible would be false for both labels then. Example: "2 files (5
    // pages) converted into X; 1 file failed.".
    return FailedLabel->isHidden()
               ? SummaryLabel->text()
               : SummaryLabel->text() + QStringLiteral("; ") + FailedLabel->text();
}

void TInfoForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormShow();
}

void TInfoForm::FormShow() {
    sBitBtn1->setFocus();
}

void TInfoForm::sBitBtn1Click() {
    // The root output folder of the run, not a file's subfolder.
    const QString folder = m_folder;
    // On an invalid folder only the error box appears and the window stays open, so the user can
    // still close it.
    if (!CheckOutputFolder(folder)) {
        platform::MessageBox(platform::BoxKind::Error, QStringLiteral("Invalid directory!"));
        return;
    }
    platform::ShellOpen(folder);
    close();
}

void TInfoForm::sButton1Click() {
    close();
}
