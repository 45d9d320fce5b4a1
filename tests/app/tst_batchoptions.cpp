// The convert command's arguments: every option with good and bad values.

#include "app/batchoptions.h"

#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <vector>

namespace {

// The options a parse set, in a fixed order; unset ones are left out. Every field is bound by
// name, so a field added to the options does not compile here until it is described.
QString Describe(const BatchOptions& o) {
    // The binding is positional: each name takes the field at that place in BatchOptions, whatever
    // the name says, and a field count that differs from these names does not compile.
    const auto& [format, dpi, gray, mono, quality, tiffIndex, multiPage, pageList, firstPage,
                 lastPage, report, onConflict, width, height, scaleTo, name, nextToSource,
                 noSubfolder, transparent, lossless, output, jobs, passwordFromStdin, saveOptions,
                 help, version, inputs] = o;
    // The output follows the order of the calls below, not the binding order, so "output" and
    // "jobs" come before "report" and "conflict". Parts are joined by single spaces, which the
    // expected strings in Cases() spell out.
    QStringList parts;
    // An engaged but empty value still prints. "--pages 3-" gives "last=" with nothing after the
    // equals sign.
    const auto text = [&](const char* label, const std::optional<QString>& value) {
        if (value)
            parts << QStringLiteral("%1=%2").arg(QLatin1String(label), *value);
    };
    // The label goes in through the first arg() and the number through a second arg(), because
    // arg() cannot mix a string and an int in one call.
    const auto number = [&](const char* label, const std::optional<int>& value) {
        if (value)
            parts << QStringLiteral("%1=%2").arg(QLatin1String(label)).arg(*value);
    };
    // An explicit off prints 0, unlike an unset option, which prints nothing. So "--lossless
    // --lossy" shows "lossless=0" rather than nothing.
    const auto flag = [&](const char* label, const std::optional<bool>& value) {
        if (value)
            parts << QStringLiteral("%1=%2").arg(QLatin1String(label), *value ? "1" : "0");
    };
    // Options held as a plain bool have no unset state, so only true shows, as the bare label.
    const auto word = [&](const char* label, bool value) {
        if (value)
            parts << QLatin1String(label);
    };
    text("format", format);
    text("dpi", dpi);
    flag("gray", gray);
    word("mono", mono);
    text("quality", quality);
    number("tiff", tiffIndex);
    flag("multipage", multiPage);
    text("pages", pageList);
    text("first", firstPage);
    text("last", lastPage);
    text("output", output);
    number("jobs", jobs);
    text("report", report);
    text("name", name);
    word("beside", nextToSource);
    word("flat", noSubfolder);
    word("transparent", transparent);
    flag("lossless", lossless);
    number("conflict", onConflict);
    number("width", width);
    number("height", height);
    number("scale-to", scaleTo);
    word("stdin", passwordFromStdin);
    word("save", saveOptions);
    word("help", help);
    word("version", version);
    // Inputs are always printed, even when empty. "--help" alone therefore reads "help inputs=".
    parts << "inputs=" + inputs.join(',');
    return parts.join(' ');
}

// Each Case is one row of the table that parse() runs. everyOptionHasACaseAndHelp() also scans the
// whole table.
struct Case {
    QString name;
    QStringList arguments;
    QString parsed; // Describe() of the options, or "error: <text>"
};

// The table is rebuilt on every call; parse_data() and everyOptionHasACaseAndHelp() each get their
// own copy.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    const auto row = [&](const QString& name, const QStringList& args, const QString& parsed) {
        cases.push_back({name, args, parsed});
    };
    row("files only", {"a.pdf", "dir/"}, "inputs=a.pdf,dir/");
    row("format any case", {"--format", "Png", "a.pdf"}, "format=PNG inputs=a.pdf");
    row("format inline", {"--format=tga", "a.pdf"}, "format=TGA inputs=a.pdf");
    row("format unknown", {"--format", "heic", "a.pdf"}, "error: unknown format 'heic'");
    row("format in any case", {"--format", "wEbP", "--lossless", "a.pdf"},
        "format=WebP lossless=1 inputs=a.pdf");
    row("lossless then lossy", {"--lossless", "--lossy", "a"}, "lossless=0 inputs=a");
    row("dpi", {"--dpi", "0300", "a.pdf"}, "dpi=300 inputs=a.pdf");
    // A repeated option keeps its last value. Here 9600 is replaced by 1, which also shows that
    // both ends of the range are accepted.
    row("dpi bounds", {"--dpi", "9600", "--dpi=1", "a"}, "dpi=1 inputs=a");
    // Each bad value gets its own row, named after the value, so QTest row names stay distinct.
    // The empty value makes the row "dpi ''".
    for (const char* bad : {"0", "9601", "-5", "1.5", "", "72dpi", "+72"})
        row(QStringLiteral("dpi '%1'").arg(bad), {"--dpi", bad, "a.pdf"},
            "error: --dpi must be a whole number from 1 to 9600");
    row("quality", {"--quality=100", "a"}, "quality=100 inputs=a");
    for (const char* bad : {"0", "101", "high", ""})
        row(QStringLiteral("quality '%1'").arg(bad), {"--quality", bad, "a"},
            "error: --quality must be a whole number from 1 to 100");
    row("gray then color", {"--gray", "--color", "a"}, "gray=0 inputs=a");
    row("mono", {"--mono", "a"}, "mono inputs=a");
    row("mono with gray", {"--mono", "--gray", "a"},
        "error: --mono cannot be combined with --gray or --color");
    row("mono as png", {"--mono", "--format", "png", "a"}, "error: --mono writes TIFF images");
    row("mono as tiff", {"--mono", "--format", "tiff", "a"}, "format=TIFF mono inputs=a");
    row("tiff names", {"--tiff", "PackBits", "a"}, "tiff=6 inputs=a");
    row("tiff g4", {"--tiff=g4", "a"}, "tiff=5 inputs=a");
    row("tiff unknown", {"--tiff", "zip", "a"}, "error: unknown TIFF compression 'zip'");
    row("multipage", {"--multipage", "a"}, "multipage=1 inputs=a");
    row("separate", {"--multipage", "--separate", "a"}, "multipage=0 inputs=a");
    // Leading zeros are dropped ("07" becomes 7). A single range or page also fills first and
    // last, and an open end leaves that side set but empty.
    row("pages A-B", {"--pages", "3-07", "a"}, "pages=3-7 first=3 last=7 inputs=a");
    row("pages A-", {"--pages", "3-", "a"}, "pages=3- first=3 last= inputs=a");
    row("pages -B", {"--pages=-4", "a"}, "pages=-4 first= last=4 inputs=a");
    row("pages N", {"--pages", "5", "a"}, "pages=5 first=5 last=5 inputs=a");
    // A list, or a word such as odd, leaves first and last unset. So only "pages" shows for it.
    row("pages list", {"--pages", "1,03,5-9,odd,even,last,-3,7-", "a"},
        "pages=1,3,5-9,odd,even,last,-3,7- inputs=a");
    row("pages word alone", {"--pages", "odd", "a"}, "pages=odd inputs=a");
    for (const char* bad :
         {"5-2", "-", "", "0-3", "a-b", "1-2-3", "1,,3", "3,", "odd-5", "Last", "1;3"})
        row(QStringLiteral("pages '%1'").arg(bad), {"--pages", bad, "a"},
            "error: --pages takes page numbers and ranges A-B, A- or -B with A <= B, odd, "
            "even or last, separated by commas");
    row("report", {"--report", "r.jsonl", "a"}, "report=r.jsonl inputs=a");
    row("report empty", {"--report=", "a"}, "error: --report needs a file");
    // The conflict choice is printed as its number. Here rename, the last one given, shows as 2.
    row("on conflict", {"--on-conflict", "skip", "--on-conflict=rename", "a"},
        "conflict=2 inputs=a");
    row("width and height", {"--width", "800", "--height=0600", "a"},
        "width=800 height=600 inputs=a");
    row("scale to", {"--scale-to", "1000000", "a"}, "scale-to=1000000 inputs=a");
    for (const char* bad : {"0", "1000001", "-1", "wide", ""})
        row(QStringLiteral("width '%1'").arg(bad), {"--width", bad, "a"},
            "error: --width must be a whole number of pixels from 1 to 1000000");
    row("scale to with width", {"--scale-to", "9", "--width", "9", "a"},
        "error: --scale-to cannot be combined with --width or --height");
    row("dpi with height", {"--dpi", "72", "--height", "9", "a"},
        "error: --dpi cannot be combined with a size in pixels (each page's resolution "
        "follows from it)");
    row("name",
        {"--name", "{name} {page:09} of {pages}.{ext}", "--next-to-source", "--no-subfolder", "a"},
        "name={name} {page:09} of {pages}.{ext} beside flat inputs=a");
    for (const char* bad : {"{nam}.png", "{page:3}", "{page:00}", "a/{page}", "{page", "}", ""})
        row(QStringLiteral("name '%1'").arg(bad), {"--name", bad, "a"},
            "error: --name takes a file name with {name}, {page}, {page:03}, {pages} and "
            "{ext} in it (no other braces, no '/')");
    row("name with page in one tiff", {"--multipage", "--name", "{page}.tif", "a"},
        "error: --name cannot hold {page} with --multipage: one file holds every page");
    row("transparent", {"--transparent", "a"}, "transparent inputs=a");
    row("on conflict unknown", {"--on-conflict", "ask", "a"},
        "error: --on-conflict takes overwrite, skip or rename");
    row("output", {"--output", "o u t", "a"}, "output=o u t inputs=a");
    row("output empty", {"--output=", "a"}, "error: --output needs a folder");
    row("jobs", {"--jobs", "4", "a"}, "jobs=4 inputs=a");
    row("jobs bounds", {"--jobs=256", "--jobs", "1", "a"}, "jobs=1 inputs=a");
    for (const char* bad : {"0", "257", "-1", "two", ""})
        row(QStringLiteral("jobs '%1'").arg(bad), {"--jobs", bad, "a"},
            "error: --jobs must be a whole number from 1 to 256");
    row("value missing", {"a", "--output"}, "error: --output needs a value");
    row("flag with value", {"--gray=1", "a"}, "error: --gray takes no value");
    row("password argument", {"--password", "x", "a"},
        "error: passwords are not taken as arguments (they would show in the process list); "
        "use --password-stdin");
    row("password stdin", {"--password-stdin", "a"}, "stdin inputs=a");
    row("save options", {"--save-options", "a"}, "save inputs=a");
    row("unknown option", {"--fast", "a"}, "error: unknown option --fast");
    // After "--" every argument is an input, even one that looks like an option.
    row("after --", {"--", "--gray", "-x.pdf"}, "inputs=--gray,-x.pdf");
    row("single dash is a file", {"-x.pdf"}, "inputs=-x.pdf");
    row("help alone", {"--help"}, "help inputs=");
    row("version alone", {"--version"}, "version inputs=");
    // With neither inputs nor --help or --version the parse fails, whatever options were given.
    row("nothing", {}, "error: no PDF files or folders given");
    row("options only", {"--dpi", "72"}, "error: no PDF files or folders given");
    return cases;
}

// Whether a case gives `option` among its options (not after "--") and parses.
bool ParsedWith(const Case& c, const QString& option) {
    // Rows that expect an error never count as parsing the option.
    if (c.parsed.startsWith(QStringLiteral("error: ")))
        return false;
    for (const QString& argument : c.arguments) {
        // Arguments after "--" are inputs, so the scan stops there.
        if (argument == QStringLiteral("--"))
            return false;
        // Both "--opt value" and "--opt=value" count. The '=' in the prefix keeps "--jobs" from
        // matching some longer word that merely begins with it.
        if (argument == option || argument.startsWith(option + u'='))
            return true;
    }
    return false;
}

} // namespace

class TestBatchOptions : public QObject {
    Q_OBJECT

private slots:
    // One data row per case, with the case name as the row tag. parse() then runs once per row.
    void parse_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("parsed");
        for (const Case& c : Cases())
            QTest::newRow(qPrintable(c.name)) << c.arguments << c.parsed;
    }

    void parse() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, parsed);
        // A non-empty error means the parse failed. It is then compared as "error: " plus the
        // text, otherwise through Describe().
        const BatchParse result = ParseBatchArguments(arguments);
        QCOMPARE(result.error.isEmpty() ? Describe(result.options) : "error: " + result.error,
                 parsed);
    }

    // Against the parser's own list of options: none goes without a case that parses it, or
    // without its line in --help.
    void everyOptionHasACaseAndHelp() {
        // This is the same table parse() uses, so an option is covered only by a row that is also
        // checked against its expected parse.
        const std::vector<Case> cases = Cases();
        const QString usage = BatchUsage();
        for (const BatchOptionWord& option : BatchOptionWords()) {
            const QString word = QLatin1String(option.word);
            QVERIFY2(std::any_of(cases.begin(), cases.end(),
                                 [&](const Case& c) { return ParsedWith(c, word); }),
                     qPrintable(word + " has no case that parses"));
            // The lookarounds require the word to stand alone. "--password" is not found inside
            // "--password-stdin" because a hyphen follows it.
            const QRegularExpression inHelp("(?<![\\w-])" + QRegularExpression::escape(word) +
                                            "(?![\\w-])");
            QVERIFY2(usage.contains(inHelp), qPrintable(word + " is not in --help"));
        }
    }
};

// Runs the test class under a console application with no GUI. The moc include that follows is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestBatchOptions)
#include "tst_batchoptions.moc"
