/*
 * Turns the arguments of the convert command into a BatchOptions, or into the first error text
 * met. ParseBatchArguments reads the arguments left to right and looks each one up in OptionWords.
 * A flag goes to ApplyFlag; an option with a value goes to ApplyValued, which checks the value and
 * stores it in a plain form. Anything not starting with "--", and everything after "--", becomes
 * an input. Each option sets an optional field, so a later option overrides an earlier one of the
 * same field. Once every argument is read, CheckCombination looks at what no single option can
 * judge; BatchUsage builds the help text from the format tables.
 */
#include "app/batchoptions.h"

#include "app/optionsmodel.h"
#include "app/pdfpaths.h"
#include "platform/shellquote.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Whole decimal number within [low, high], as written (no sign, no blanks).
bool InRange(const QString& text, int low, int high) {
    // At most nine digits, so toInt never overflows an int (999999999 is below 2^31-1). An empty
    // text fails. Leading zeros pass: "007" is read as 7.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch())
        return false;
    const int value = text.toInt();
    return value >= low && value <= high;
}

// --tiff names and the compression list's indexes.
int TiffIndexOf(const QString& name) {
    // Only the argument is lowercased before the comparison. The result is a position in
    // kTiffCompressions, or -1 when no id equals the word.
    const std::string word = name.toLower().toStdString();
    for (int i = 0; i < pxformat::kTiffCompressionCount; ++i)
        if (pxformat::kTiffCompressions[size_t(i)].id == word)
            return i;
    return -1;
}

// "jpg, bmp, png, ... or webp": the --format words.
QString FormatWords() {
    // The table's ids in order, the last one joined with "or": ids a, b, c give "a, b or c".
    QStringList words;
    for (const pxformat::OutputFormat& f : pxformat::kOutputFormats)
        words << QString::fromLatin1(f.id.data(), qsizetype(f.id.size()));
    const QString last = words.takeLast();
    return words.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

// In the order of --help; --color and --separate beside the options they undo.
constexpr BatchOptionWord OptionWords[] = {
    {"--format", true},
    {"--dpi", true},
    {"--width", true},
    {"--height", true},
    {"--scale-to", true},
    {"--gray", false},
    {"--color", false},
    {"--mono", false},
    {"--quality", true},
    {"--lossless", false},
    {"--lossy", false}, // undoes --lossless
    {"--tiff", true},
    {"--multipage", false},
    {"--separate", false},
    {"--transparent", false},
    {"--pages", true},
    {"--output", true},
    {"--name", true},
    {"--next-to-source", false},
    {"--no-subfolder", false},
    {"--jobs", true},
    {"--report", true},
    {"--on-conflict", true},
    {"--password-stdin", false},
    {"--save-options", false},
    {"--help", false},
    {"--version", false},
};

// An exact, whole-word match, so abbreviations are not accepted. The pointer returned points into
// the static table and stays valid for the whole program.
const BatchOptionWord* FindOption(const QString& option) {
    for (const BatchOptionWord& known : OptionWords) {
        if (option == QLatin1String(known.word))
            return &known;
    }
    return nullptr;
}

// The largest side in pixels asked for; the engine refuses what a format cannot hold.
constexpr int MaxPixels = 1000000;

// One item of a page list: N, A-B, A- or -B with A <= B, odd, even or last. Returns it with
// its numbers written plainly, or an empty text.
QString PageItem(const QString& item, QString* first, QString* last) {
    // Optional digits, then an optional dash with optional digits. "5-9" captures "5", "-9" and
    // "9". The pattern also matches "" and "-", which the checks below refuse because both ends
    // are empty.
    static const QRegularExpression range(QStringLiteral("^([0-9]*)(-([0-9]*))?$"));
    if (item == QStringLiteral("odd") || item == QStringLiteral("even") ||
        item == QStringLiteral("last"))
        return item;
    // first and last are written even when the match fails; the failure is caught below. "7" gives
    // first = last = "7", "-3" gives "" and "3", and "7-" gives "7" and "".
    const QRegularExpressionMatch match = range.match(item);
    *first = match.captured(1);
    *last = match.hasCaptured(2) ? match.captured(3) : *first;
    // Each end given must be 1 to 999999999. When both ends are given the range may not run
    // backwards: "9-5" is refused.
    if (!match.hasMatch() || (first->isEmpty() && last->isEmpty()) ||
        (!first->isEmpty() && !InRange(*first, 1, 999999999)) ||
        (!last->isEmpty() && !InRange(*last, 1, 999999999)) ||
        (!first->isEmpty() && !last->isEmpty() && last->toInt() < first->toInt()))
        return QString();
    *first = first->isEmpty() ? QString() : QString::number(first->toInt());
    *last = last->isEmpty() ? QString() : QString::number(last->toInt());
    // Numbers are rewritten without leading zeros: "007-010" becomes "7-10", and a lone "07"
    // becomes "7".
    if (!match.hasCaptured(2))
        return *first;
    return *first + QLatin1Char('-') + *last;
}

// --pages: items separated by commas. Whether the pages are in a document only its engine can
// tell. A single range is also what --save-options stores. Returns an error text or empty.
QString ParsePages(const QString& value, BatchOptions& o) {
    // An empty item, as in "1,,3" or "1,", reaches PageItem as "" and fails, so the whole list is
    // refused.
    const QStringList items = value.split(QLatin1Char(','));
    QStringList plain;
    QString first, last;
    for (const QString& item : items) {
        const QString written = PageItem(item, &first, &last);
        if (written.isEmpty())
            return QStringLiteral("--pages takes page numbers and ranges A-B, A- or -B with "
                                  "A <= B, odd, even or last, separated by commas");
        // The list is stored in its plain form, for example "1,3,5-9".
        plain << written;
    }
    o.pageList = plain.join(QLatin1Char(','));
    // A single item is treated as a range unless it is a word: "5-9" and "-3" count, "odd" and
    // "last" do not. Here first and last still hold what the one PageItem call left, so "-3" gives
    // firstPage "" and lastPage "3", and "5" gives "5" and "5".
    const bool oneRange = items.size() == 1 && !items.front().at(0).isLetter();
    o.firstPage = oneRange ? std::optional(first) : std::nullopt;
    o.lastPage = oneRange ? std::optional(last) : std::nullopt;
    return QString();
}

// An option that takes a value. Returns an error text or empty.
QString ApplyValued(const QString& option, const QString& value, BatchOptions& o) {
    if (option == QStringLiteral("--format")) {
        // A negative index means the name is no known format. The name stored is taken from
        // FormatNames at the found index.
        const int format = pxformat::formatIndex(value.toStdString());
        if (format < 0)
            return QStringLiteral("unknown format '%1'").arg(value);
        o.format = FormatNames.at(format);
    } else if (option == QStringLiteral("--dpi")) {
        if (!InRange(value, 1, pxformat::kMaxDpi))
            return QStringLiteral("--dpi must be a whole number from 1 to %1")
                .arg(pxformat::kMaxDpi);
        // Stored without leading zeros: "0300" becomes "300".
        o.dpi = QString::number(value.toInt());
    } else if (option == QStringLiteral("--quality")) {
        if (!InRange(value, 1, 100))
            return QStringLiteral("--quality must be a whole number from 1 to 100");
        o.quality = QString::number(value.toInt());
    } else if (option == QStringLiteral("--tiff")) {
        const int index = TiffIndexOf(value);
        if (index < 0)
            return QStringLiteral("unknown TIFF compression '%1'").arg(value);
        o.tiffIndex = index;
    } else if (option == QStringLiteral("--pages")) {
        return ParsePages(value, o);
    } else if (option == QStringLiteral("--output")) {
        if (value.isEmpty())
            return QStringLiteral("--output needs a folder");
        o.output = value;
    } else if (option == QStringLiteral("--report")) {
        if (value.isEmpty())
            return QStringLiteral("--report needs a file");
        o.report = value;
    } else if (option == QStringLiteral("--on-conflict")) {
        // The stored number is the word's position in this list: overwrite 0, skip 1, rename 2.
        // The comparison is case-sensitive.
        static const QStringList choices = {"overwrite", "skip", "rename"};
        if (!choices.contains(value))
            return QStringLiteral("--on-conflict takes overwrite, skip or rename");
        o.onConflict = int(choices.indexOf(value));
    } else if (option == QStringLiteral("--width") || option == QStringLiteral("--height") ||
               option == QStringLiteral("--scale-to")) {
        if (!InRange(value, 1, MaxPixels))
            return QStringLiteral("%1 must be a whole number of pixels from 1 to %2")
                .arg(option)
                .arg(MaxPixels);
        // A reference to whichever of the three fields the option names, so one check and one
        // assignment serve all three.
        std::optional<int>& side = option == QStringLiteral("--width")    ? o.width
                                   : option == QStringLiteral("--height") ? o.height
                                                                          : o.scaleTo;
        side = value.toInt();
    } else if (option == QStringLiteral("--name")) {
        // Every brace opens a field, so a misspelt one is caught rather than written.
        static const QRegularExpression fields(
            QStringLiteral("^([^{}/]|\\{(name|page|page:0[1-9]|pages|ext)\\})+$"));
        // Each character must be neither a brace nor '/', unless it is part of a whole known
        // field. "{name}_{page:03}" passes; "{Name}", "{page:3}" and "a/b" fail. An empty value
        // fails because the pattern needs at least one item.
        if (!fields.match(value).hasMatch())
            return QStringLiteral("--name takes a file name with {name}, {page}, {page:03}, "
                                  "{pages} and {ext} in it (no other braces, no '/')");
        o.name = value;
    } else if (option == QStringLiteral("--jobs")) {
        // Range 1 to 256; with no --jobs the count is chosen later from the machine.
        if (!InRange(value, 1, 256))
            return QStringLiteral("--jobs must be a whole number from 1 to 256");
        o.jobs = value.toInt();
    }
    return QString();
}

// An option without a value. Returns an error text or empty.
QString ApplyFlag(const QString& option, BatchOptions& o) {
    // Options that undo each other set the same field, so the later one wins: "--gray --color"
    // leaves gray false. The last else is reached only by a name FindOption knew as a flag but
    // this chain does not handle.
    if (option == QStringLiteral("--gray"))
        o.gray = true;
    else if (option == QStringLiteral("--color"))
        o.gray = false;
    else if (option == QStringLiteral("--mono"))
        o.mono = true;
    else if (option == QStringLiteral("--multipage"))
        o.multiPage = true;
    else if (option == QStringLiteral("--separate"))
        o.multiPage = false;
    else if (option == QStringLiteral("--next-to-source"))
        o.nextToSource = true;
    else if (option == QStringLiteral("--no-subfolder"))
        o.noSubfolder = true;
    else if (option == QStringLiteral("--transparent"))
        o.transparent = true;
    else if (option == QStringLiteral("--lossless"))
        o.lossless = true;
    else if (option == QStringLiteral("--lossy"))
        o.lossless = false;
    else if (option == QStringLiteral("--password-stdin"))
        o.passwordFromStdin = true;
    else if (option == QStringLiteral("--save-options"))
        o.saveOptions = true;
    else if (option == QStringLiteral("--help"))
        o.help = true;
    else if (option == QStringLiteral("--version"))
        o.version = true;
    else
        return QStringLiteral("unknown option %1").arg(option);
    return QString();
}

// An option the command does not take.
QString Refuse(const QString& option) {
    // --password gets its own text, but only when written without '='. "--password=x" is caught
    // earlier as "takes no value".
    if (option == QStringLiteral("--password"))
        return QStringLiteral("passwords are not taken as arguments (they would show in the "
                              "process list); use --password-stdin");
    return QStringLiteral("unknown option %1").arg(option);
}

// What no single option can tell.
QString CheckCombination(const BatchOptions& o) {
    // gray holds a value after --gray or after --color, so both are refused alongside --mono.
    if (o.mono && o.gray.has_value())
        return QStringLiteral("--mono cannot be combined with --gray or --color");
    // Only an explicit --format other than TIFF conflicts; with no --format, --mono later chooses
    // TIFF itself.
    if (o.mono && o.format.has_value() && FormatNames.indexOf(*o.format) != FormatTiff)
        return QStringLiteral("--mono writes TIFF images");
    // Only an explicit --multipage counts here; a stored multi-page choice is not visible to this
    // check.
    if (o.name && o.multiPage.value_or(false) && o.name->contains(QStringLiteral("{page")))
        return QStringLiteral("--name cannot hold {page} with --multipage: one file holds every "
                              "page");
    if (o.scaleTo && (o.width || o.height))
        return QStringLiteral("--scale-to cannot be combined with --width or --height");
    if (o.dpi && (o.scaleTo || o.width || o.height))
        return QStringLiteral("--dpi cannot be combined with a size in pixels (each page's "
                              "resolution follows from it)");
    // --help and --version need no inputs; every other run needs at least one file or folder.
    if (!o.help && !o.version && o.inputs.isEmpty())
        return QStringLiteral("no PDF files or folders given");
    return QString();
}

} // namespace

// A view over the static table, valid for the life of the program.
std::span<const BatchOptionWord> BatchOptionWords() {
    return OptionWords;
}

QString BatchUsage() {
    // The placeholders are filled in order: %1 the format words, %2 the highest dpi, %3 to %5
    // captions of the formats that have quality, lossless and alpha.
    return QStringLiteral(
               "Usage: pixolund convert [options] [--] FILE|FOLDER...\n"
               "Converts PDF files into images without a window: one subfolder per PDF in the "
               "output\n"
               "folder. A folder stands for the PDFs below it. Options not given are the ones "
               "stored\n"
               "by the window.\n"
               "\n"
               "  --format FORMAT     %1\n"
               "  --dpi N             resolution, 1 to %2\n"
               "  --width N           fit each page into N pixels wide (with --height: into the\n"
               "                      box, aspect kept); the resolution is worked out page by "
               "page\n"
               "  --height N          fit each page into N pixels high\n"
               "  --scale-to N        N pixels on each page's longer side\n"
               "  --gray              grey images (--color: colour)\n"
               "  --mono              black-and-white TIFF (Fax G4 unless --tiff rle or g3)\n"
               "  --quality N         %3 quality, 1 to 100\n"
               "  --lossless          %4 without loss (--quality then does not apply);\n"
               "                      --lossy: with loss. Without either, --quality means lossy\n"
               "                      and the stored choice stands otherwise\n"
               "  --tiff METHOD       TIFF compression: none, lzw, jpeg, packbits, rle, g3, g4\n"
               "  --multipage         all pages of a PDF in one TIFF (--separate: one per page)\n"
               "  --transparent       colour %5 (TIFF not JPEG-compressed) get an\n"
               "                      alpha channel: what the page leaves blank is transparent\n"
               "  --pages LIST        pages and ranges separated by commas: 1,3,5-9, -3 (from the\n"
               "                      first), 7- (to the last), odd, even, last; all pages when "
               "not\n"
               "                      given. Ranges stop at each PDF's last page; a single page a\n"
               "                      PDF lacks is skipped and said, and a PDF with none of the\n"
               "                      pages fails\n"
               "  --output DIR        output folder\n"
               "  --name TEMPLATE     file name of each image: {name} (the PDF's name), {page},\n"
               "                      {page:03} (padded with zeros), {pages} (the page count) and\n"
               "                      {ext} (added as .{ext} when missing); default\n"
               "                      {name}-{page}.{ext}, the page padded to the count's digits.\n"
               "                      Two pages given one name is a usage error\n"
               "  --next-to-source    each PDF's folder beside the PDF instead of in --output\n"
               "  --no-subfolder      the images straight into the output folder (or beside the "
               "PDF)\n"
               "  --jobs N            convert N files at once (default: one per processor core)\n"
               "  --report FILE       write one JSON line per PDF to FILE: path, pages, images,\n"
               "                      seconds, status (converted, up to date, failed, stopped),\n"
               "                      reason\n"
               "  --on-conflict WHAT  an image that is there already: overwrite (the default), "
               "skip\n"
               "                      (keep it: a second run of a batch does nothing) or rename\n"
               "                      (keep it and write 'name (2).ext' beside it)\n"
               "  --password-stdin    read the password of protected files from the first line of\n"
               "                      standard input (never give it as an argument)\n"
               "  --save-options      store the options used as the window's options\n"
               "  --                  the options end: every later argument is a file or "
               "folder,\n"
               "                      even one starting with --\n"
               "  --help              show this help\n"
               "  --version           show the version\n"
               "\n"
               "Exit status: 0 when every file was converted, 1 when some failed, 2 for a usage "
               "error.\n")
        .arg(FormatWords(), QString::number(pxformat::kMaxDpi),
             CaptionsOfFormats(&pxformat::OutputFormat::quality, QStringLiteral("and")),
             CaptionsOfFormats(&pxformat::OutputFormat::lossless),
             CaptionsOfFormats(&pxformat::OutputFormat::alpha, QStringLiteral("and")));
}

BatchParse ParseBatchArguments(const QStringList& arguments) {
    BatchParse parse;
    BatchOptions& o = parse.options;
    bool optionsEnded = false;
    // The loop stops at the first error, so only one message is reported and later arguments are
    // never looked at.
    for (qsizetype i = 0; i < arguments.size() && parse.error.isEmpty(); ++i) {
        QString option = arguments.at(i);
        // A single-dash argument such as "-x" does not start with "--" and so becomes an input.
        if (optionsEnded || !option.startsWith(QStringLiteral("--"))) {
            o.inputs.append(option);
            continue;
        }
        if (option == QStringLiteral("--")) {
            optionsEnded = true;
            continue;
        }
        // "convert *.pdf" hands over every name the glob matches, one spelt as an option too:
        // a file must not choose the options.
        if (HasPdfExtension(option) && QFileInfo::exists(option)) {
            parse.error = QStringLiteral("%1 is a PDF file here, not an option; to convert it, "
                                         "write %2 or put -- before the files")
                              .arg(platform::ShellQuoted(option),
                                   platform::ShellQuoted(QStringLiteral("./") + option));
            continue;
        }
        // "--opt=value" and "--opt value" both work.
        const qsizetype equals = option.indexOf(QLatin1Char('='));
        // The split happens at the first '=': "--dpi=300" gives "--dpi" and "300", "--name=a=b"
        // gives "--name" and "a=b".
        const bool inline_ = equals > 0;
        QString value = inline_ ? option.mid(equals + 1) : QString();
        if (inline_)
            option = option.left(equals);
        const BatchOptionWord* known = FindOption(option);
        // An inline value on a flag or an unknown option gives "takes no value". Otherwise a known
        // flag is applied and an unknown option is refused.
        if (!known || !known->takesValue) {
            parse.error = inline_ ? QStringLiteral("%1 takes no value").arg(option)
                          : known ? ApplyFlag(option, o)
                                  : Refuse(option);
            continue;
        }
        if (!inline_) {
            // A valued option as the last argument has nothing to take.
            if (i + 1 >= arguments.size()) {
                parse.error = QStringLiteral("%1 needs a value").arg(option);
                continue;
            }
            // The next argument is taken as the value whatever it looks like: "--output --gray"
            // makes "--gray" the output folder.
            value = arguments.at(++i);
        }
        parse.error = ApplyValued(option, value, o);
    }
    // Combinations are checked only when every single argument was accepted.
    if (parse.error.isEmpty())
        parse.error = CheckCombination(o);
    return parse;
}
