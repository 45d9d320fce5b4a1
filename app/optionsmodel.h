#pragma once

#include "conversion/formats.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

class QByteArray;

// List indexes of the format and compression lists: the rows of the format tables.
constexpr int FormatTiff = pxformat::formatIndex("tiff");
// The window's format list and the TIFF compression list, in stored order.
QStringList FormatCaptions();
QStringList TiffCompressionCaptions();
inline const QStringList FormatNames = FormatCaptions();
inline const QStringList TiffCompressionNames = TiffCompressionCaptions();
inline const QStringList ColorEntries = {"Color", "Gray"};
inline const QString BlackWhiteEntry = QStringLiteral("Black/White");

// Compressions that write black-and-white images only.
bool IsTwoLevelCompression(int tiffIndex);

// The TIFF Compression tag value of a compression list entry; 0 for an index outside the list.
qint32 TiffCompressionOf(int tiffIndex);

// The format of a FormatNames index; null for none.
inline const pxformat::OutputFormat* FormatAt(int format) {
    return pxformat::formatAt(format);
}

// The captions of the formats with a property, in list order: "PNG, TIFF or WebP".
QString CaptionsOfFormats(bool pxformat::OutputFormat::*property,
                          const QString& conjunction = QStringLiteral("or"));

// The colour list for a format and compression: "Black/White" alone for a two-level TIFF.
QStringList ColorList(int format, int tiffIndex);

// A stored list index: the stored text when it is a whole number inside a list of `count`
// entries, otherwise the fallback.
int StoredIndex(const QString& stored, int count, int fallback);

// A signed 32-bit decimal whole number (blanks around it allowed); false when it is none.
bool ParseInt32(const QString& text, qint32* value);

// The options as the window shows them; both front ends build a conversion from these.
struct OptionValues {
    QString outputFolder;
    int format = -1; // FormatNames index; -1: none selected
    bool range = false;
    QString firstPage;
    QString lastPage;
    QString dpi;
    QString quality;
    int tiff = -1;  // TiffCompressionNames index; -1: none selected
    int color = -1; // index into ColorList(format, tiff)
    bool eachPage = false;
    bool lossless = false; // formats with a lossless mode
};

// Whether the images of these options keep the page's transparency: colour, in a format with an
// alpha channel (TIFF neither two-level nor JPEG-compressed).
bool KeepsAlpha(const OptionValues& v);

// The stored options read with every rule for missing and hostile values, and which defaults
// the window writes back at start-up.
struct StoredOptions {
    OptionValues values;
    bool writeFolder = false;   // OutputFolder was missing: the default folder is stored
    bool writeRange = false;    // a range was stored: "1" is written
    bool writeDpi = false;      // Dpi was missing: the default is stored
    bool writeEachPage = false; // EachPage missing, no number or 1: "1" is written
};

// Reads the option keys from settings file content. Values that are not whole numbers where a
// number is expected, and indexes outside their list, count as missing; a JPEG quality that is
// no number of 0 or more is the default.
StoredOptions ReadStoredOptions(const QByteArray& content);
