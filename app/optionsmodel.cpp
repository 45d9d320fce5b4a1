/*
 * Reads the stored option keys into the values the window shows, and provides the format,
 * compression and colour lists from the pxformat tables. List order follows the tables, and a
 * stored format or compression is that order's index. ReadStoredOptions reads each key with
 * StoredSetting, falls back to the SettingRow default for missing or unusable text, and sets a
 * write flag where that default must be stored back. Format and compression are read before
 * colour, because the length of the colour list depends on both.
 */
#include "app/optionsmodel.h"

#include "app/settings.h"
#include "conversion/decimal.h"

#include <QByteArray>

#include <iterator>
#include <optional>

namespace {

QString Fallback(Setting id) {
    // The settings table's default text for the key.
    return QString::fromLatin1(SettingRow(id).fallback);
}

} // namespace

QStringList FormatCaptions() {
    QStringList captions;
    // Captions come in table order, which is the index order the settings store.
    for (const pxformat::OutputFormat& f : pxformat::kOutputFormats)
        captions << QString::fromLatin1(f.caption.data(), qsizetype(f.caption.size()));
    return captions;
}

QStringList TiffCompressionCaptions() {
    QStringList captions;
    for (const pxformat::TiffCompression& c : pxformat::kTiffCompressions)
        captions << QString::fromLatin1(c.caption.data(), qsizetype(c.caption.size()));
    return captions;
}

bool IsTwoLevelCompression(int tiffIndex) {
    const pxformat::TiffCompression* c = pxformat::tiffCompressionAt(tiffIndex);
    // An index outside the list counts as not two-level.
    return c != nullptr && c->twoLevel;
}

qint32 TiffCompressionOf(int tiffIndex) {
    const pxformat::TiffCompression* c = pxformat::tiffCompressionAt(tiffIndex);
    return c != nullptr ? c->tag : 0;
}

// The member pointer picks which flag to test: with three such formats, "PNG, TIFF or WebP"; with
// one, its caption alone; with none, empty text.
QString CaptionsOfFormats(bool pxformat::OutputFormat::*property, const QString& conjunction) {
    QStringList captions;
    for (const pxformat::OutputFormat& f : pxformat::kOutputFormats)
        if (f.*property)
            captions << QString::fromLatin1(f.caption.data(), qsizetype(f.caption.size()));
    if (captions.size() < 2)
        return captions.join(QString());
    const QString last = captions.takeLast();
    return captions.join(QStringLiteral(", ")) + u' ' + conjunction + u' ' + last;
}

bool KeepsAlpha(const OptionValues& v) {
    const pxformat::OutputFormat* f = FormatAt(v.format);
    // Colour index 0 is "Color"; a grey image never keeps alpha.
    if (f == nullptr || !f->alpha || v.color != 0)
        return false;
    // A TIFF also needs a compression that is not two-level and that tiffKeepsAlpha accepts.
    return v.format != FormatTiff ||
           (!IsTwoLevelCompression(v.tiff) && pxformat::tiffKeepsAlpha(TiffCompressionOf(v.tiff)));
}

QStringList ColorList(int format, int tiffIndex) {
    if (format == FormatTiff && IsTwoLevelCompression(tiffIndex))
        return {BlackWhiteEntry};
    return ColorEntries;
}

int StoredIndex(const QString& stored, int count, int fallback) {
    qint32 value = 0;
    // " 1 " with count 2 gives 1, since ParseInt32 trims; "2" or "-1" give the fallback.
    if (stored.trimmed().isEmpty() || !ParseInt32(stored, &value) || value < 0 || value >= count)
        return fallback;
    return value;
}

bool ParseInt32(const QString& text, qint32* value) {
    const std::optional<int32_t> number = pxnumber::parseTyped(text.trimmed().toStdString());
    if (number)
        *value = *number;
    return number.has_value();
}

StoredOptions ReadStoredOptions(const QByteArray& content) {
    StoredOptions s;
    OptionValues& v = s.values;
    const auto stored = [&](Setting id) { return StoredSetting(content, id); };

    v.outputFolder = stored(Setting::OutputFolder);
    if (v.outputFolder.trimmed().isEmpty()) {
        v.outputFolder = DefaultOutputFolder();
        s.writeFolder = true;
    }
    v.format = StoredIndex(stored(Setting::OutputFormat), int(FormatNames.size()),
                           Fallback(Setting::OutputFormat).toInt());

    const QString range = stored(Setting::Range);
    // Any stored text but empty or "0" turns the range on.
    v.range = !range.isEmpty() && range != u"0";
    s.writeRange = v.range;
    v.firstPage = stored(Setting::FirstPage);
    v.lastPage = stored(Setting::LastPage);

    v.dpi = stored(Setting::Dpi);
    if (v.dpi.trimmed().isEmpty()) {
        v.dpi = Fallback(Setting::Dpi);
        s.writeDpi = true;
    }

    // Kept as stored ("075" stays "075"); only text that is no such number is replaced.
    v.quality = stored(Setting::JPEGQuality);
    qint32 quality = 0;
    // "075" passes and is kept as text; "abc" and "-5" take the default. 0 passes here, and
    // BuildRequest refuses it later when quality matters.
    if (!ParseInt32(v.quality, &quality) || quality < 0)
        v.quality = Fallback(Setting::JPEGQuality);

    v.tiff = StoredIndex(stored(Setting::TiffFormat), int(TiffCompressionNames.size()),
                         Fallback(Setting::TiffFormat).toInt());
    // The colour list follows the format and compression, so an odd but valid stored text
    // (" 4", "05") gives the same list as its plain form.
    v.color = StoredIndex(stored(Setting::OutputColor), int(ColorList(v.format, v.tiff).size()),
                          Fallback(Setting::OutputColor).toInt());

    const QString eachPage = stored(Setting::EachPage);
    qint32 each = 0;
    // A number other than 1, such as "2", leaves eachPage false and writes nothing back.
    if (eachPage.trimmed().isEmpty() || !ParseInt32(eachPage, &each) || each == 1) {
        v.eachPage = true;
        s.writeEachPage = true;
    }
    // 0, and any other number, leave the box clear.
    qint32 lossless = 0;
    // Only exactly 1 turns it on; missing or unparsable text leaves it off.
    v.lossless = ParseInt32(stored(Setting::Lossless), &lossless) && lossless == 1;
    return s;
}
