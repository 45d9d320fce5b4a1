// Builds the main window's controls at their places; the handlers live in the other files.
#include "ui/balloontip.h"
#include "ui/filelist.h"
#include "ui/look.h"
#include "ui/mainform.h"

#include <QBoxLayout>
#include <QFrame>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

namespace {

QToolButton* MakePanelButton(QWidget* parent, const char* name, const QString& caption,
                             const QString& icon, int iconSize) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(caption);
    button->setIcon(LookIcon(icon));
    button->setIconSize(QSize(iconSize, iconSize));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    // Taking the focus on a click lets a number box finish its correction before the command.
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

} // namespace

// The window's frame: the command bar on top, the list beside the option panel. The list takes
// whatever room the window has beyond what the panel needs.
void TMainForm::BuildLayout() {
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(ListView1, 1);
    body->addWidget(sPanel2, 0);
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    frame->addWidget(sPanel1);
    frame->addLayout(body, 1);
}

void TMainForm::BuildTopPanel() {
    sPanel1 = new QFrame(this);
    sPanel1->setObjectName(QStringLiteral("sPanel1"));

    sBitBtn2 = MakePanelButton(sPanel1, "sBitBtn2", QStringLiteral("&Add Files"),
                               QStringLiteral("add-files"), 32);
    sBitBtn3 = MakePanelButton(sPanel1, "sBitBtn3", QStringLiteral("&Remove"),
                               QStringLiteral("remove"), 32);
    sBitBtn3->setToolTip(QStringLiteral("Remove a selected file from the list."));
    sBitBtn4 =
        MakePanelButton(sPanel1, "sBitBtn4", QStringLiteral("&Clear"), QStringLiteral("clear"), 32);
    sBitBtn4->setToolTip(QStringLiteral("Remove all files from the list."));
    sBitBtn6 =
        MakePanelButton(sPanel1, "sBitBtn6", QStringLiteral("&Help"), QStringLiteral("help"), 16);
    for (QToolButton* button : {sBitBtn2, sBitBtn3, sBitBtn4})
        button->setMinimumHeight(57);
    sBitBtn6->setMinimumHeight(41);

    auto* row = new QHBoxLayout(sPanel1);
    row->setContentsMargins(6, 8, 5, 7);
    row->setSpacing(0);
    row->addWidget(sBitBtn2);
    row->addWidget(sBitBtn3);
    row->addWidget(sBitBtn4);
    row->addStretch(1);
    row->addWidget(sBitBtn6, 0, Qt::AlignVCenter);

    pm1 = new QMenu(this);
    pm1->setObjectName(QStringLiteral("pm1"));
    Help1 = pm1->addAction(QStringLiteral("Help"));
    pm1->addSeparator();
    Support1 = pm1->addAction(QStringLiteral("Support"));
    pm1->addSeparator();
    ProductPage1 = pm1->addAction(QStringLiteral("Product Page"));
    Installation1 = pm1->addAction(QStringLiteral("About this installation"));
    About1 = pm1->addAction(QStringLiteral("About"));
}

void TMainForm::BuildFileList() {
    ListView1 = new QTableWidget(0, 4, this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setMinimumSize(360, 200);
    SetUpFileList(ListView1);
}

void TMainForm::BuildRightPanel() {
    sPanel2 = new QFrame(this);
    sPanel2->setObjectName(QStringLiteral("sPanel2"));
    // As wide as its contents need, at least as wide as at the usual font.
    sPanel2->setMinimumWidth(263);
    sPanel2->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    m_options = new OptionPanel(sPanel2);

    sBitBtn1 = new QPushButton(StartCaption, sPanel2);
    sBitBtn1->setObjectName(QStringLiteral("sBitBtn1"));
    sBitBtn1->setIcon(LookIcon(QStringLiteral("start")));
    sBitBtn1->setIconSize(QSize(22, 22));
    sBitBtn1->setMinimumHeight(68);
    QFont startFont = sBitBtn1->font();
    startFont.setPointSizeF(startFont.pointSizeF() * 1.25);
    sBitBtn1->setFont(startFont);

    auto* panel = new QVBoxLayout(sPanel2);
    panel->setContentsMargins(7, 4, 6, 8);
    panel->setSpacing(6);
    m_options->PlaceIn(panel);
    // The start button stays at the panel's foot whichever options show.
    panel->addStretch(1);
    panel->addWidget(sBitBtn1);
}
