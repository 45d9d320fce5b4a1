// The profile editor: one key changes, every other byte stays; writes replace the file whole.

#include "app/inifile.h"
#include "tests/common/files.h"
#include "tests/common/unsafefile.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// Qt Test case for the settings editor: each slot named X_data fills a table of rows, and QTest
// runs slot X once per row, with QFETCH reading that row's columns by name.
class TestIniFile : public QObject {
    Q_OBJECT

private slots:
    void setValue_data();
    void setValue();
    void readValue_data();
    void readValue();
    void refusesWhatALineCannotHold();
    void writeValueReplacesTheFile();
    void writeValueFailsWithoutFolder();
    void writeValueKeepsTheEncoding_data();
    void writeValueKeepsTheEncoding();
    void unsafeFilesAreLeftAlone_data();
    void unsafeFilesAreLeftAlone();
};

namespace {

// Builds the exact bytes of text in the given encoding, both to plant a settings file and to state
// the bytes expected after writes. The UTF-16 branches ask the encoder to write a byte order mark,
// so every encoding except plain UTF-8 starts with a mark.
QByteArray Encoded(const QString& text, ini::Encoding encoding) {
    switch (encoding) {
    case ini::Encoding::Utf8:
        return text.toUtf8();
    case ini::Encoding::Utf8Bom:
        // The UTF-8 byte order mark goes in front of the text's UTF-8 bytes.
        return "\xEF\xBB\xBF" + text.toUtf8();
    case ini::Encoding::Utf16LE:
    case ini::Encoding::Utf16BE: {
        QStringEncoder encoder(encoding == ini::Encoding::Utf16LE ? QStringEncoder::Utf16LE
                                                                  : QStringEncoder::Utf16BE,
                               QStringEncoder::Flag::WriteBom);
        return encoder.encode(text);
    }
    }
    // Reached only for a value outside the four enumerators, and then gives empty bytes.
    return {};
}

} // namespace

// Needed so ini::Encoding can be a QTest column and be read back with QFETCH.
Q_DECLARE_METATYPE(ini::Encoding)

void TestIniFile::setValue_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    // From empty bytes the section header and the line are both created, with "\n" endings.
    QTest::newRow("new file") << QByteArray() << "Dpi"
                              << "150" << QByteArray("[System]\nDpi=150\n");
    // The key is found in another case ("dpi") and with blanks around '=', and only inside
    // [System]. Only that line is rewritten, as "Dpi=300" with the key as given. "A = x " keeps
    // its blanks, the Dpi under [Other] and the comment stay as they were, and the CRLF endings
    // are kept.
    QTest::newRow("replace keeps the rest byte for byte")
        << QByteArray("; note\r\n[Other]\r\nDpi=1\r\n[System]\r\nA = x \r\ndpi = 72\r\nB=y\r\n")
        << "Dpi"
        << "300"
        << QByteArray("; note\r\n[Other]\r\nDpi=1\r\n[System]\r\nA = x \r\nDpi=300\r\nB=y\r\n");
    // The new key goes right after A=1, the section's last entry, and before the blank lines that
    // come ahead of [Next].
    QTest::newRow("added after the section's last entry")
        << QByteArray("[System]\nA=1\n\n\n[Next]\nC=3\n") << "B"
        << "2" << QByteArray("[System]\nA=1\nB=2\n\n\n[Next]\nC=3\n");
    // "[system]" counts as the [System] section, so no second header is added.
    QTest::newRow("section header in other case") << QByteArray("[system]\nA=1\n") << "B"
                                                  << "2" << QByteArray("[system]\nA=1\nB=2\n");
    // A last line without a break gets one before the new line is added: "A=1" becomes "A=1\n" and
    // then "B=2\n" follows.
    QTest::newRow("last line without line break") << QByteArray("[System]\nA=1") << "B"
                                                  << "2" << QByteArray("[System]\nA=1\nB=2\n");
    // With no [System] section, the header and key are appended at the end. Both take the file's
    // CRLF ending, and the unterminated "A=1" also gets one.
    QTest::newRow("section appended, CRLF kept")
        << QByteArray("[Other]\r\nA=1") << "B"
        << "2" << QByteArray("[Other]\r\nA=1\r\n[System]\r\nB=2\r\n");
    // A line starting with ';' is a comment, so the key is added as a new line after it.
    QTest::newRow("commented key is not the key") << QByteArray("[System]\n;Dpi=1\n") << "Dpi"
                                                  << "2" << QByteArray("[System]\n;Dpi=1\nDpi=2\n");
    // A leading blank would be dropped on reading (see "blanks dropped"), so the value is written
    // in quotes; readValue's "quotes keep blanks" row reads it back as " 0".
    QTest::newRow("outer blanks are quoted") << QByteArray("[System]\n") << "Range"
                                             << " 0" << QByteArray("[System]\nRange=\" 0\"\n");
    QTest::newRow("empty value") << QByteArray("[System]\nLastPage=3\n") << "LastPage"
                                 << "" << QByteArray("[System]\nLastPage=\n");
}

// Besides the exact bytes, every row reads the key back from the result. Whatever SetValue writes,
// quotes included, must therefore come back through ReadValue as the value given.
void TestIniFile::setValue() {
    QFETCH(QByteArray, before);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    QByteArray result;
    QVERIFY(ini::SetValue(before, "System", key, value, &result));
    QCOMPARE(result, after);
    QCOMPARE(ini::ReadValue(result, "System", key), value);
}

void TestIniFile::readValue_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("found");

    QTest::newRow("plain") << QByteArray("[System]\nDpi=150\n") << "Dpi"
                           << "150" << true;
    QTest::newRow("blanks dropped") << QByteArray("[System]\r\n  dpi =  72  \r\n") << "Dpi"
                                    << "72" << true;
    QTest::newRow("quotes keep blanks") << QByteArray("[System]\nRange=\" 0\"\n") << "Range"
                                        << " 0" << true;
    QTest::newRow("other section") << QByteArray("[Other]\nDpi=1\n[System]\n") << "Dpi"
                                   << "" << false;
    QTest::newRow("value holding =")
        << QByteArray("[System]\nOutputFolder=/a=b\n") << "OutputFolder"
        << "/a=b" << true;
    QTest::newRow("empty") << QByteArray("[System]\nFirstPage=\n") << "FirstPage"
                           << "" << true;
}

void TestIniFile::readValue() {
    QFETCH(QByteArray, content);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, found);
    // The flag starts as the opposite of the expected answer, so the comparison shows ReadValue
    // set it and did not just leave it.
    bool isThere = !found;
    // A missing key gives an empty string, just as an empty value does ("other section" and
    // "empty" rows); only the flag tells the two apart.
    QCOMPARE(ini::ReadValue(content, "System", key, &isThere), value);
    QCOMPARE(isThere, found);
}

void TestIniFile::refusesWhatALineCannotHold() {
    // A folder name with a line break must not smuggle a second key into the file.
    QByteArray result = "unchanged";
    QVERIFY(!ini::SetValue("[System]\n", "System", "OutputFolder", "/a\nDpi=1", &result));
    QVERIFY(!ini::SetValue("[System]\n", "System", "", "1", &result));
    QVERIFY(!ini::SetValue("[System]\n", "System", "A=B", "1", &result));
    QCOMPARE(result, QByteArray("unchanged"));
}

void TestIniFile::writeValueReplacesTheFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[System]\nOutputFolder=/x\n");
    }
    // The first write appends Dpi after the existing entry. The second replaces OutputFolder in
    // place, so the file ends with OutputFolder first and Dpi second.
    QVERIFY(ini::WriteValue(path, "System", "Dpi", "96"));
    QVERIFY(ini::WriteValue(path, "System", "OutputFolder", "/y"));
    QCOMPARE(ini::ReadFile(path), QByteArray("[System]\nOutputFolder=/y\nDpi=96\n"));
    // Nothing but the file itself is left in the folder (no temporary files).
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.ini"});
}

void TestIniFile::writeValueFailsWithoutFolder() {
    QTemporaryDir dir;
    // The parent folder does not exist, and WriteValue must fail rather than create it.
    QVERIFY(!ini::WriteValue(dir.filePath("missing/settings.ini"), "System", "Dpi", "96"));
}

void TestIniFile::writeValueKeepsTheEncoding_data() {
    QTest::addColumn<ini::Encoding>("encoding");
    QTest::newRow("UTF-8") << ini::Encoding::Utf8;
    QTest::newRow("UTF-8 with BOM") << ini::Encoding::Utf8Bom;
    QTest::newRow("UTF-16 LE") << ini::Encoding::Utf16LE;
    QTest::newRow("UTF-16 BE") << ini::Encoding::Utf16BE;
}

// Settings saved by an editor with a byte order mark are read, and written back as they came.
void TestIniFile::writeValueKeepsTheEncoding() {
    QFETCH(ini::Encoding, encoding);
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    // The planted text holds a non-ASCII letter, so reading it in the wrong encoding would change
    // the folder name read back.
    QVERIFY(WriteAll(
        path, Encoded("[System]\r\nOutputFolder=/Bilder/Übersicht\r\nDpi=150\r\n", encoding)));

    QByteArray content;
    // It starts as Utf8, so for the three other rows the comparison shows LoadFile set it. No
    // error text is asked for here, hence nullptr.
    ini::Encoding found = ini::Encoding::Utf8;
    QVERIFY(ini::LoadFile(path, &content, &found, nullptr));
    QCOMPARE(found, encoding);
    QCOMPARE(ini::ReadValue(content, "System", "OutputFolder"), QString("/Bilder/Übersicht"));

    // One value is replaced and one appended. The expected bytes are encoded the same way, so the
    // mark, the byte order and the CRLF endings must all survive, the appended line included.
    QVERIFY(ini::WriteValue(path, "System", "Dpi", "300"));
    QVERIFY(ini::WriteValue(path, "System", "EachPage", "0"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(),
             Encoded("[System]\r\nOutputFolder=/Bilder/Übersicht\r\nDpi=300\r\nEachPage=0\r\n",
                     encoding));
}

void TestIniFile::unsafeFilesAreLeftAlone_data() {
    // The rows shared with other tests come from AddUnsafeFileRows. The two added here use the
    // same columns: what to plant at the settings path, and a word the error text must hold.
    AddUnsafeFileRows();
    QTest::newRow("folder") << "folder"
                            << "not a regular file";
    QTest::newRow("damaged UTF-16") << "odd"
                                    << "UTF-16";
}

// Whatever stands at the file's name, reading neither waits nor grows without bound, and
// writing leaves it as it was.
void TestIniFile::unsafeFilesAreLeftAlone() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    QByteArray before;
    // These three kinds are made by PlantSpecialFile; after the attempts, "zero" and "link" are
    // expected to still be symbolic links.
    if (kind == "fifo" || kind == "zero" || kind == "link") {
        QVERIFY(PlantSpecialFile(kind, path));
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == "large") {
        // A valid header followed by MaxFileSize filler bytes: the file begins readable but is
        // larger than the limit.
        before = "[System]\nDpi=150\n" + QByteArray(ini::MaxFileSize, ';');
        QVERIFY(WriteAll(path, before));
    } else {
        // Starts with a UTF-16 little-endian byte order mark; the row expects an error that names
        // UTF-16.
        before = "\xFF\xFE[\0S\0]";
        QVERIFY(WriteAll(path, before));
    }

    QByteArray content = "stale";
    ini::Encoding encoding;
    QString error;
    // The folder row leaves before empty, so the byte check further down is skipped for it, as it
    // is for the fifo, zero and link rows.
    QVERIFY(!ini::LoadFile(path, &content, &encoding, &error));
    // The error text must hold the row's reason, and on failure it is printed.
    QVERIFY2(error.contains(reason), qPrintable(error));
    // ReadFile gives empty bytes for every kind, and WriteValue on the next line must refuse too.
    QVERIFY(ini::ReadFile(path).isEmpty());
    QVERIFY(!ini::WriteValue(path, "System", "Dpi", "300"));

    const QFileInfo after(path);
    // No link was replaced by a regular file, and nothing that was not a link became one.
    QCOMPARE(after.isSymLink(), kind == "zero" || kind == "link");
    QVERIFY(kind != "link" || ForeignFileUntouched());
    // before is set only for the large and damaged rows; their bytes must be exactly as planted.
    if (!before.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }
    // The refused write leaves nothing else in the folder, hidden and system entries included.
    QCOMPARE(QDir(dir.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{"settings.ini"});
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
