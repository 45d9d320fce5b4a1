// Unlocking protected files with the real information tool, the Help button's menu and the
// About window.

#include "fixtures.h"

#include "engine/procthread.h"
#include "platform/folders.h"
#include "ui/aboutform.h"
#include "ui/filelist.h"
#include "ui/look.h"
#include "ui/passwordinputform.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>

namespace {

// Answers a modal window whenever it shows: `answer` runs with the window up.
class Answerer : public QObject {
public:
    // Polls every 20 ms because exec() blocks the caller, while the timer still fires inside the
    // modal event loop. Each time the window is found visible, it counts one showing and runs
    // answer.
    Answerer(QWidget* window, std::function<void()> answer) : m_window(window) {
        connect(&m_timer, &QTimer::timeout, this, [this, answer] {
            // answer may itself run a nested event loop (key clicks, QTRY_COMPARE, exec), in which
            // the timer fires again; m_busy keeps answer from restarting inside itself.
            if (!m_window->isVisible() || m_busy)
                return;
            m_busy = true;
            ++shown;
            answer();
            m_busy = false;
        });
        m_timer.start(20);
    }
    // The number of times answer ran, which is the number of showings seen.
    int shown = 0;

private:
    QWidget* m_window;
    QTimer m_timer;
    bool m_busy = false;
};

// Types the passwords one per showing (OK), then cancels; remembers each message.
struct PasswordAnswers {
    // After appending the label, messages.size() is the showing's number. With {"wrong", "",
    // "secret"}, showings 1 to 3 type those passwords and press Return, and a fourth showing would
    // click sButton2. With an empty list, the first showing does.
    explicit PasswordAnswers(TPasswordInputForm* form, QStringList passwords)
        : answerer(form, [this, form, passwords] {
              messages << form->sLabel1->text();
              if (passwords.size() < messages.size()) {
                  form->sButton2->click();
                  return;
              }
              form->sEdit1->setText(passwords.at(messages.size() - 1));
              QTest::keyClick(form->sEdit1, Qt::Key_Return);
          }) {}
    // Declared before answerer, so answerer and its timer are destroyed first and the lambda can
    // no longer touch messages.
    QStringList messages;
    Answerer answerer;
};

struct UnlockWindows : Windows {
    std::unique_ptr<TPasswordInputForm> password = std::make_unique<TPasswordInputForm>();
    std::unique_ptr<TAboutForm> about = std::make_unique<TAboutForm>();
    // Both forms go, about first, before the base Windows part is destroyed.
    ~UnlockWindows() {
        about.reset();
        password.reset();
    }
    // Clicks the centre of a cell in the list's viewport; the file name column is the default.
    void click(int row, int column = ColumnFileName) {
        QTest::mouseClick(main->ListView1->viewport(), Qt::LeftButton, {}, centre(row, column));
    }
};

// Appends tail verbatim to the program folder's file URL, e.g. an anchor like "#support" stays
// part of the result; the help checks compare against these.
QString ShippedUrl(const QString& tail) {
    return QUrl::fromLocalFile(platform::ProgramFolder()).toString() + tail;
}

} // namespace

class TestUnlock : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void message_data();
    void message();
    void wrongWrongRight();
    void cancelRunsNothing();
    void oddPasswordUnlocks();
    void otherStatesOpenNothing();
    void unlockErrorBox();
    void helpMenu();
    void aboutWindow();

private:
    // Made once in initTestCase and shared by every test; oddPasswordUnlocks also writes its own
    // file under root().
    std::unique_ptr<PdfFixtures> m_pdfs;
};

void TestUnlock::initTestCase() {
    // Closing the only visible form must not make the application quit in the middle of the run.
    QApplication::setQuitOnLastWindowClosed(false);
    // The program's own look: its style sheet changes how some controls behave.
    ApplyLook(*qApp);
    m_pdfs = std::make_unique<PdfFixtures>();
    // Every later test needs these files, so the run stops here if they could not be made.
    QVERIFY(m_pdfs->ok());
}

void TestUnlock::message_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    // 21 + 4 = 25 characters and 22 + 4 = 26: the expected texts put the line break in different
    // places on either side of this boundary.
    const QString name25 = QString(21, 'n') + ".pdf";
    const QString name26 = QString(22, 'n') + ".pdf";
    QTest::newRow("25") << name25
                        << "The file '" + name25 +
                               "' is password protected.\nPlease input the password to unlock it.";
    QTest::newRow("26") << name26
                        << "The file '" + name26 +
                               "' is password\nprotected. Please input the password to unlock it.";
    // UTF-16 code units: "𝄞" counts twice.
    const QString wide = QString(19, 'n') + QStringLiteral("\U0001D11E.pdf");
    // 19 + 2 + 4 = 25 units, so this row expects the same break as the 25-character row.
    QTest::newRow("25 units with a surrogate pair")
        << wide
        << "The file '" + wide +
               "' is password protected.\nPlease input the password to unlock it.";
}

void TestUnlock::message() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    UnlockWindows w;
    QString shown;
    Answerer answer(w.password.get(), [&] {
        shown = w.password->sLabel1->text();
        w.password->sEdit1->setText("pw ä");
        // p, w, space and ä give four asterisks: one per character, non-ASCII included.
        QCOMPARE(w.password->sEdit1->displayText(), QStringLiteral("****"));
        QTRY_COMPARE(QApplication::focusWidget(), w.password->sEdit1); // activation is async
        // Closing this way counts as not confirmed, which the check after exec() relies on.
        w.password->close(); // the close box: not confirmed
    });
    w.password->SetPdfName(name);
    w.password->sEdit1->setText("left over");
    w.password->exec();
    QCOMPARE(shown, text);
    QVERIFY(!w.password->IsConfirmed());
}

void TestUnlock::wrongWrongRight() {
    UnlockWindows w;
    w.add({m_pdfs->pdf("three.pdf"), m_pdfs->pdf("aes-256.pdf")});
    QVERIFY(w.main->balloonTip() != nullptr);
    PasswordAnswers answers(w.password.get(), {"wrong", "", "secret"});
    // Clicks the Size column, so the prompt opens from any cell of a protected row, not only from
    // its name.
    w.click(1, ColumnSize);
    // Exactly three showings: "secret" was accepted, so no fourth showing came to cancel.
    QCOMPARE(answers.messages.size(), 3);
    QVERIFY(answers.messages.first().contains("'aes-256.pdf'"));
    QVERIFY(w.recorder.boxes.isEmpty());
    QVERIFY(w.main->balloonTip() == nullptr);
    QCOMPARE(w.states(), QStringList({StateTrue, StateUnprotected}));
    QCOMPARE(w.cell(1, ColumnPages), QStringLiteral("3"));
    QCOMPARE(w.cell(1, ColumnStatus), QString());
    QCOMPARE(PdfFileList->at(1)->Password(), QStringLiteral("secret"));
    // StatePicture gives 2 for an unprotected entry.
    QCOMPARE(StatePicture(PdfFileList->at(1)->State()), 2);
    QCOMPARE(WorkerThread, nullptr);
    // The box does not keep the password once it was used.
    QCOMPARE(w.password->sEdit1->text(), QString());
    // Unlocked: a click opens nothing any more.
    w.click(1);
    // Still three: the click on the unlocked row showed no prompt.
    QCOMPARE(answers.messages.size(), 3);
}

void TestUnlock::cancelRunsNothing() {
    UnlockWindows w;
    w.add({m_pdfs->pdf("aes-128.pdf")});
    // Cleared first, so the check below proves that cancelling set nothing.
    CurrentPdf = nullptr;
    // No passwords: the first showing cancels.
    PasswordAnswers answers(w.password.get(), {});
    w.click(0);
    QCOMPARE(answers.messages.size(), 1);
    QCOMPARE(CurrentPdf, nullptr);
    QCOMPARE(w.states(), QStringList{StateProtected});
    QCOMPARE(w.cell(0, ColumnStatus), QStringLiteral("The file is password protected."));
}

void TestUnlock::oddPasswordUnlocks() {
    UnlockWindows w;
    const QString password = QStringLiteral("a b\"ä ö\\");
    const QString target = m_pdfs->root() + "/odd password.pdf";
    // Uses qpdf on the PATH to encrypt three.pdf with AES-256, the odd string as its user password
    // and "owner" as its owner password.
    QProcess qpdf;
    qpdf.start("qpdf", {"--password-mode=unicode", "--encrypt", password, "owner", "256", "--",
                        m_pdfs->pdf("three.pdf"), target});
    // The file must exist before it is added, so this waits up to 60 s and requires success.
    QVERIFY(qpdf.waitForFinished(60000) && qpdf.exitCode() == 0);
    w.add({target});
    QCOMPARE(w.states(), QStringList{StateProtected});
    // "a b" is the part before the quote and must not unlock; only the whole string does, so two
    // showings are expected.
    PasswordAnswers answers(w.password.get(), {"a b", password});
    w.click(0);
    QCOMPARE(answers.messages.size(), 2);
    QCOMPARE(w.states(), QStringList{StateUnprotected});
    QCOMPARE(w.cell(0, ColumnPages), QStringLiteral("3"));
}

void TestUnlock::otherStatesOpenNothing() {
    UnlockWindows w;
    // None of these three states is protected, so no click may bring up the prompt.
    w.listed({StateTrue, StateFalse, StateUnprotected});
    PasswordAnswers answers(w.password.get(), {});
    for (int row = 0; row < 3; ++row)
        w.click(row);
    QCOMPARE(answers.messages.size(), 0);
}

void TestUnlock::unlockErrorBox() {
    UnlockWindows w;
    w.add({m_pdfs->pdf("aes-256.pdf")});
    QTemporaryDir empty;
    const QByteArray path = qgetenv("PATH");
    // With PATH pointing only at an empty directory, the external command cannot be found.
    qputenv("PATH", QFile::encodeName(empty.path()));
    PasswordAnswers answers(w.password.get(), {"secret"});
    w.click(0);
    // Restored right after the click, which returns only once the modal prompt has gone.
    qputenv("PATH", path);
    // The box came, the command went on and offered the window again.
    QCOMPARE(w.recorder.texts(), QStringList{"Error: No such file or directory"});
    // The second showing found no password left and cancelled, ending the attempt.
    QCOMPARE(answers.messages.size(), 2);
    QCOMPARE(w.states(), QStringList{StateProtected});
    QVERIFY(!TProcThread::AnyAtWork());
    // After the failure, no worker is left running and no busy cursor is left behind.
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

void TestUnlock::helpMenu() {
    UnlockWindows w;
    w.main->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.main.get()));
    // Moved, with room on the screen for the whole menu below the button.
    w.main->move(-60, 9);
    w.main->sBitBtn6Click();
    QTRY_VERIFY(w.main->pm1->isVisible());
    // The menu's top-left must be the button's bottom-left corner in global coordinates.
    QCOMPARE(w.main->pm1->pos(),
             w.main->sBitBtn6->mapToGlobal(QPoint(0, w.main->sBitBtn6->height())));
    // Hidden so the open menu does not stay up while the actions below are triggered.
    w.main->pm1->hide();

    w.main->Help1->trigger();
    w.main->Support1->trigger();
    w.main->ProductPage1->trigger();
    QCOMPARE(w.recorder.opened, QStringList({ShippedUrl("pixolund-help.html"),
                                             ShippedUrl("pixolund-help.html#support"),
                                             ShippedUrl("pixolund-help.html#product")}));

    // What the engine's sandbox has on this kernel, and with PX_SANDBOX=off that it has none.
    w.main->Installation1->trigger();
    qputenv("PX_SANDBOX", "off");
    w.main->Installation1->trigger();
    // Unset again so the setting does not reach later tests.
    qunsetenv("PX_SANDBOX");
    const QStringList told = w.recorder.texts();
    QCOMPARE(told.size(), 2);
    // The first message must name Landlock, so it expects a kernel that has it.
    QVERIFY2(told[0].contains("runs confined") && told[0].contains("Landlock"),
             qPrintable(told[0]));
    QVERIFY2(told[1].contains("without its sandbox (PX_SANDBOX=off)"), qPrintable(told[1]));
}

void TestUnlock::aboutWindow() {
    UnlockWindows w;
    QPoint placed;
    QStringList texts;
    // Records the position and six label texts, checks that the title label is not bold, clicks
    // the three link labels and closes with sButton1.
    Answerer answer(w.about.get(), [&] {
        placed = w.about->pos();
        const QList<QLabel*> labels = {w.about->sLabel2, w.about->sLabel3, w.about->sLabel5,
                                       w.about->sLabel7, w.about->sLabel9, w.about->sLabel1};
        for (QLabel* label : labels)
            texts << label->text();
        QVERIFY(!w.about->sLabel2->font().bold());
        w.about->sLabel5Click();
        w.about->sLabel7Click();
        w.about->sLabel9Click();
        w.about->sButton1->click();
    });
    w.main->About1->trigger();
    QCOMPARE(answer.shown, 1);
    // A main window 5 pixels narrower and lower than the About window (outer sizes): the
    // halves are -2, truncated toward zero, not -3.
    const QSize frame = w.main->frameGeometry().size() - w.main->size();
    // setFixedSize works on the inner size, so subtracting the main window's frame makes its outer
    // size exactly 5 px smaller than the About window's in each direction.
    w.main->setFixedSize(w.about->frameGeometry().size() - frame - QSize(5, 5));
    w.main->move(100, 80);
    // Cleared so the comparisons below see only the second showing.
    texts.clear();
    w.recorder.opened.clear();
    w.main->About1->trigger();
    QCOMPARE(answer.shown, 2);
    const QRect main = w.main->frameGeometry();
    const QRect about = w.about->frameGeometry();
    QCOMPARE(main.width() - about.width(), -5);
    QCOMPARE(main.height() - about.height(), -5);
    // The About window is centred on the main window: left = main.left + (-5) / 2 = main.left - 2,
    // and the same for top.
    QCOMPARE(placed, QPoint(main.left() - 2, main.top() - 2));
    QCOMPARE(texts, QStringList({"Pixolund", "Version: 1.0.0", "pixolund-help.html",
                                 "pixolund-help.html#support", "support@pixolund.example",
                                 "Copyright (C) 2026 The Pixolund developers"}));
    QCOMPARE(w.recorder.opened, QStringList({ShippedUrl("pixolund-help.html"),
                                             ShippedUrl("pixolund-help.html#support"),
                                             "mailto:support@pixolund.example"}));
    // Shown again, it is filled and placed anew.
    w.main->move(300, 200);
    w.main->About1->trigger();
    QCOMPARE(answer.shown, 3);
    // After the move to (300, 200), the About window is placed again relative to the new position.
    QCOMPARE(placed, QPoint(w.main->frameGeometry().left() - 2, w.main->frameGeometry().top() - 2));
}

// Creates the application object and runs the private slots in declaration order, starting with
// initTestCase.
QTEST_MAIN(TestUnlock)
#include "tst_unlock.moc"
