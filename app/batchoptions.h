#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <span>

// The command line of "pixolund convert". Every option is optional: what is not given comes
// from the stored options.
struct BatchOptions {
    std::optional<QString> format;    // "JPG", "PNG", ...
    std::optional<QString> dpi;       // decimal text, 1..9600
    std::optional<bool> gray;         // --gray
    bool mono = false;                // --mono: 1-bit TIFF
    std::optional<QString> quality;   // 1..100
    std::optional<int> tiffIndex;     // index of the TIFF compression list
    std::optional<bool> multiPage;    // --multipage: all pages in one TIFF
    std::optional<QString> pageList;  // --pages as given, numbers without leading zeros
    std::optional<QString> firstPage; // --pages A-B (either side may be empty), also stored
    std::optional<QString> lastPage;  // by --save-options; unset for a list
    std::optional<QString> report;    // --report FILE: a JSON line per PDF
    std::optional<int> onConflict;    // --on-conflict: 0 overwrite, 1 skip, 2 rename
    std::optional<int> width;         // --width N: pixels each page is fitted into
    std::optional<int> height;        // --height N
    std::optional<int> scaleTo;       // --scale-to N: pixels of each page's longer side
    std::optional<QString> name;      // --name TEMPLATE: each image's file name
    bool nextToSource = false;        // --next-to-source: each PDF's folder beside it
    bool noSubfolder = false;         // --no-subfolder: images straight into the folder
    bool transparent = false;         // --transparent: formats with alpha keep it
    std::optional<bool> lossless;     // --lossless (--lossy: false): formats with a lossless mode
    std::optional<QString> output;    // --output DIR
    std::optional<int> jobs;          // --jobs N: files converted at once
    bool passwordFromStdin = false;
    bool saveOptions = false;
    bool help = false;
    bool version = false;
    QStringList inputs; // files and folders
};

struct BatchParse {
    BatchOptions options;
    QString error; // a usage error, or empty
};

// An option of the command as it is written, and whether a value follows it.
struct BatchOptionWord {
    const char* word;
    bool takesValue;
};

// Every option the command takes: the parser knows no other, and --help explains each.
std::span<const BatchOptionWord> BatchOptionWords();

// Parses the arguments after "convert". "--opt=value" and "--opt value" both work; "--" ends
// the options.
BatchParse ParseBatchArguments(const QStringList& arguments);

// The text of --help.
QString BatchUsage();
