// Job list, command lines, probe classification and output naming: the engine's plain parts.
#include "engine/passes.h"
#include "engine/pdffile.h"
#include "engine/renderapi.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/winmsg.h"

#include <QtTest>

#include <memory>

// Checks the engine's job-list bookkeeping, command-line building, probe-output classification and
// output-path naming. Each check calls the engine functions directly, with no rendering and no
// child process.
class JobListTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this after every test function and after every data row. It frees the global
    // PdfFileList and sets it back to null, so each countUnlisted row starts with no list and the
    // "no list at all" row really sees a null pointer.
    void cleanup() {
        delete PdfFileList;
        PdfFileList = nullptr;
    }

    // Each row sets how many entries are listed and how many are not. A listed value of -1 means
    // no list is created at all; CountUnlisted must then return 0 rather than dereference the null
    // list.
    void countUnlisted_data() {
        QTest::addColumn<int>("listed");
        QTest::addColumn<int>("unlisted");
        QTest::newRow("no list at all") << -1 << 0;
        QTest::newRow("empty list") << 0 << 0;
        QTest::newRow("three behind two listed") << 2 << 3;
        QTest::newRow("all listed") << 4 << 0;
    }
    void countUnlisted() {
        QFETCH(int, listed);
        QFETCH(int, unlisted);
        // The first `listed` entries are built with the listed flag true and the rest with false.
        // In the row (2, 3), five entries are built: indices 0 and 1 are listed and indices 2 to 4
        // are not, so the expected count is 3.
        if (listed >= 0) {
            PdfFileList = new TPdfList;
            for (int i = 0; i < listed + unlisted; ++i)
                PdfFileList->append(std::make_unique<TPdffile>(QStringLiteral("/d/%1.pdf").arg(i),
                                                               QStringLiteral("%1.pdf").arg(i),
                                                               "1 KB", "", "", i < listed));
        }
        QCOMPARE(CountUnlisted(), unlisted);
        if (!PdfFileList)
            return;
        // The GUI lists the rows at the end of a probe pass: none stays unlisted.
        for (int i = 0; i < PdfFileList->count(); ++i)
            PdfFileList->at(i)->setListed(true);
        QCOMPARE(CountUnlisted(), 0);
    }

    // A fresh entry reports an empty state, output folder and password. setProbeResult takes the
    // page count, state and status text in that order, and later calls overwrite earlier ones.
    void entryFields() {
        TPdffile entry("/d/a b.pdf", "a b.pdf", "2 KB", "", "", false);
        QCOMPARE(entry.State(), QString());
        QCOMPARE(entry.OutputDir(), QString());
        QCOMPARE(entry.Password(), QString());
        entry.setProbeResult("", StateProtected, "The file is password protected.");
        QCOMPARE(entry.State(), StateProtected);
        QCOMPARE(entry.Pages(), QString());
        QCOMPARE(entry.StatusText(), QStringLiteral("The file is password protected."));
        // Only StateUnprotected and StateTrue count as convertible. StateProtected, StateFalse, an
        // empty state and the lowercase literal "true" are all rejected, so the check compares
        // against the exact constant.
        QVERIFY(!IsConvertible(entry.State()));
        entry.setProbeResult("7", StateUnprotected, "");
        QVERIFY(IsConvertible(entry.State()));
        QVERIFY(IsConvertible(StateTrue));
        QVERIFY(!IsConvertible(QString()));
        QVERIFY(!IsConvertible(StateFalse));
        QVERIFY(!IsConvertible(QStringLiteral("true")));
    }

    // at() returns nullptr for any index outside the list, including 0 on an empty list and -1.
    void listMembership() {
        TPdfList list;
        QCOMPARE(list.count(), 0);
        QCOMPARE(list.at(0), nullptr);
        for (const char* name : {"a.pdf", "b.pdf", "c.pdf"})
            list.append(std::make_unique<TPdffile>(QString("/d/") + name, name, "", "", "", false));
        QCOMPARE(list.count(), 3);
        // Removing index 1 shifts the later entries down, so "c.pdf" moves to index 1.
        list.removeAt(1);
        QCOMPARE(list.count(), 2);
        QCOMPARE(list.at(1)->FileName(), QStringLiteral("c.pdf"));
        // Out-of-range removals are ignored and leave the count unchanged.
        list.removeAt(5);
        list.removeAt(-1);
        QCOMPARE(list.count(), 2);
        QCOMPARE(list.at(2), nullptr);
        QCOMPARE(list.at(-1), nullptr);
        list.clear();
        QCOMPARE(list.count(), 0);
    }

    void messageNumbers() {
        // Each window-message identifier is pinned to an exact value, so renumbering any one of
        // them fails here.
        QCOMPARE(WM_SETLISTVIEW, 33968);
        QCOMPARE(WM_SETPROGRESS, 33969);
        QCOMPARE(WM_SETENDCONVERT, 33970);
        QCOMPARE(WM_SETPROGRESSINLISTVIEW, 33971);
        QCOMPARE(WM_TERMAPP, 33976);
        QCOMPARE(WM_CREATETEMPLIB, 33977);
        // The third entry probed, at position 7; the file at position 0 converting.
        QCOMPARE(platform::PackProgress(3, 100), qintptr(3100));
        // The two packings checked are (3, 100) giving 3100 and (1, 95) giving 1095.
        QCOMPARE(platform::PackProgress(0 + 1, 95), qintptr(1095));
    }

    void probeCommandLine_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("line");
        // The path is always wrapped in double quotes after "pi". A double quote is escaped as \".
        // Backslashes are doubled only when they come before a quote or at the very end, so the
        // inner backslash in a\b.pdf stays single.
        QTest::newRow("plain") << "/d/a.pdf"
                               << "pi \"/d/a.pdf\"";
        QTest::newRow("blanks") << "/d/my files/a b.pdf"
                                << "pi \"/d/my files/a b.pdf\"";
        QTest::newRow("double quote") << "/d/say \"hi\".pdf"
                                      << "pi \"/d/say \\\"hi\\\".pdf\"";
        // The path here is /d/x\"y.pdf. Its backslash is doubled and the quote after it escaped,
        // giving \\\" inside the quoted argument.
        QTest::newRow("backslash before quote") << "/d/x\\\"y.pdf"
                                                << "pi \"/d/x\\\\\\\"y.pdf\"";
        QTest::newRow("trailing backslash") << "/d/x\\"
                                            << "pi \"/d/x\\\\\"";
        QTest::newRow("inner backslash") << "/d/a\\b.pdf"
                                         << "pi \"/d/a\\b.pdf\"";
    }
    void probeCommandLine() {
        QFETCH(QString, path);
        QFETCH(QString, line);
        QCOMPARE(ProbeCommandLine(path), line);
        // Whatever the name, the tool gets the path as one argument.
        QCOMPARE(platform::SplitCommandLine(ProbeCommandLine(path)), QStringList({"pi", path}));
    }

    // The password never stands in the command line; the tool reads it from its input.
    void unlockCommandLine() {
        // The path mixes non-ASCII letters, a blank and embedded quotes, and it must still come
        // back as a single argument after the "-" password placeholder.
        const QString path = QStringLiteral("/d/Ünïcode dir/a \"b\".pdf");
        QCOMPARE(platform::SplitCommandLine(UnlockCommandLine(path)),
                 QStringList({"pi", "-upw", "-", path}));
    }

    void classify_data() {
        QTest::addColumn<uint>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("pages");
        const int readable = int(ProbeOutcome::Readable);
        const int isProtected = int(ProbeOutcome::Protected);
        const int notReadable = int(ProbeOutcome::NotReadable);
        // Exit code 0 always means Readable. The page count comes from the first line beginning
        // with "Pages:", with the padding blanks trimmed. If no such line exists, or only a
        // lowercase "pages:" line, the page count is empty.
        QTest::newRow("pages in the middle")
            << 0u << "Title: x\r\nPages:          12\r\nEncrypted: no\r\n"
            << readable << "12";
        QTest::newRow("pages on the last line") << 0u << "Title: x\r\nPages: 3\r\n"
                                                << readable << "3";
        QTest::newRow("first Pages line wins") << 0u << "Pages: 4\r\nPages: 5\r\n"
                                               << readable << "4";
        QTest::newRow("no pages line") << 0u << "Title: x\r\n" << readable << "";
        QTest::newRow("no output") << 0u << "" << readable << "";
        QTest::newRow("pages is case-sensitive") << 0u << "pages: 9\r\n" << readable << "";
        // Exit code 1 together with "incorrect password" in any letter case means Protected. Exit
        // code 1 with any other text means NotReadable.
        QTest::newRow("lower-case incorrect password") << 1u << "Error: incorrect password\r\n"
                                                       << isProtected << "";
        QTest::newRow("upper-case incorrect password") << 1u << "INCORRECT PASSWORD\r\n"
                                                       << isProtected << "";
        QTest::newRow("exit 1 without the text") << 1u << "Error: damaged\r\n" << notReadable << "";
        // Any exit code other than 0 or 1 means NotReadable, even when the password text or a
        // Pages line is present. This covers 137 and 0xFFFFFFFF.
        QTest::newRow("exit 3 with the text") << 3u << "Incorrect password\r\n"
                                              << notReadable << "";
        QTest::newRow("killed by a signal") << 137u << "" << notReadable << "";
        QTest::newRow("large exit code") << 0xFFFFFFFFu << "Pages: 2\r\n" << notReadable << "";
    }
    void classify() {
        QFETCH(uint, exitCode);
        QFETCH(QString, output);
        QFETCH(int, outcome);
        QFETCH(QString, pages);
        const ProbeClassification result = ClassifyProbe(exitCode, output);
        QCOMPARE(int(result.outcome), outcome);
        QCOMPARE(result.pages, pages);
    }

    void outputNames_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("stripped");
        QTest::addColumn<QString>("basePath");
        // Only the part from the last dot on is stripped, and only when that dot comes after the
        // last '/'. The base path is the folder, then the stripped name as a subfolder, then the
        // stripped name again.
        QTest::newRow("two dots") << "/out"
                                  << "report.final.pdf"
                                  << "report.final"
                                  << "/out/report.final/report.final";
        // A folder that already ends in '/' does not get a second delimiter, so the base path is
        // /out/a/a and not /out//a/a.
        QTest::newRow("folder with delimiter") << "/out/"
                                               << "a.pdf"
                                               << "a"
                                               << "/out/a/a";
        QTest::newRow("no extension") << "/out"
                                      << "README"
                                      << "README"
                                      << "/out/README/README";
        QTest::newRow("dot before a delimiter") << "/out"
                                                << "x.d/y"
                                                << "x.d/y"
                                                << "/out/x.d/y/x.d/y";
        // An empty file name gives an empty base path rather than a path built only from the
        // folder.
        QTest::newRow("empty name") << "/out"
                                    << ""
                                    << ""
                                    << "";
    }
    void outputNames() {
        QFETCH(QString, folder);
        QFETCH(QString, fileName);
        QFETCH(QString, stripped);
        QFETCH(QString, basePath);
        QCOMPARE(StripExtension(fileName), stripped);
        QCOMPARE(OutputBasePath(folder, fileName), basePath);
    }
};

// The tests run under a QCoreApplication with no GUI.
QTEST_GUILESS_MAIN(JobListTest)
#include "tst_joblist.moc"
