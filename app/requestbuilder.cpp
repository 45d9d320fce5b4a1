/*
 * Builds a conversion request from the shown option values and the command's overrides, checking
 * each value on the way. The refuse lambda keeps only the first problem, so the problem reported
 * is the earliest failed check, in the order format, DPI, lossless, quality, first page, last
 * page, transparency. Every field of the request is still filled, using defaults where a value was
 * refused. `problem` may be null, in which case nothing is reported.
 */
#include "app/requestbuilder.h"

#include "app/settings.h"
#include "conversion/decimal.h"
#include "conversion/formats.h"

#include <optional>

namespace {

std::optional<int32_t> Number(const QString& text) {
    return pxnumber::parseTyped(text.trimmed().toStdString());
}

} // namespace

pxconv::ConversionRequest BuildRequest(const OptionValues& v, const RequestOverrides& o,
                                       RequestProblem* problem) {
    pxconv::ConversionRequest r;
    RequestProblem found;
    const auto refuse = [&found](RequestField field, const QString& value = QString()) {
        if (!found)
            found = {field, value};
    };
    const pxformat::OutputFormat* format = FormatAt(v.format);
    if (format == nullptr)
        refuse(RequestField::Format);
    // Index 0 stands in when no format is selected, with the problem already recorded.
    r.format = format ? v.format : 0;

    const std::optional<int32_t> dpi = Number(v.dpi);
    if (!dpi || *dpi < 1 || *dpi > pxformat::kMaxDpi)
        refuse(RequestField::Dpi, v.dpi);
    // A number outside the range is still set: "0" gives dpi 0 with a problem. Unparsable text
    // keeps the request's default.
    r.dpi = dpi.value_or(r.dpi);

    // A stored lossless choice is silently dropped for a format without a lossless mode; only one
    // asked for outright is refused.
    r.lossless = v.lossless && format && format->lossless;
    if (o.askedLossless && !(format && format->lossless))
        refuse(RequestField::Lossless);
    // Only a quality the images are made with must be a valid one.
    const std::optional<int32_t> quality = Number(v.quality);
    const bool qualityValid = quality && *quality >= 1 && *quality <= 100;
    // Quality is checked only when the format uses it and the image is not lossless; otherwise a
    // bad value is replaced by the settings default.
    if (!qualityValid && format && format->quality && !r.lossless)
        refuse(RequestField::Quality, v.quality);
    r.quality = qualityValid
                    ? *quality
                    : Number(QString::fromLatin1(SettingRow(Setting::JPEGQuality).fallback))
                          .value_or(r.quality);

    // -1, no compression selected, keeps the request's default.
    r.tiffCompression = v.tiff >= 0 ? TiffCompressionOf(v.tiff) : r.tiffCompression;
    r.grey = v.color != 0;
    r.multiPage = !v.eachPage;

    r.wholeDocument = !v.range;
    if (v.range) {
        if (!v.firstPage.trimmed().isEmpty()) {
            const std::optional<int32_t> first = Number(v.firstPage);
            if (!first || *first < 1)
                refuse(RequestField::FirstPage, v.firstPage);
            r.firstPage = first.value_or(1);
        }
        if (!v.lastPage.trimmed().isEmpty()) {
            const std::optional<int32_t> last = Number(v.lastPage);
            // The last page is compared with r.firstPage, which keeps its default when no first
            // page is given: first "5" and last "3" refuse LastPage.
            if (!last || *last < r.firstPage)
                refuse(RequestField::LastPage, v.lastPage);
            r.lastPage = last.value_or(0);
        }
    }

    if (o.alpha && !KeepsAlpha(v))
        refuse(RequestField::Transparent);
    r.alpha = o.alpha;
    r.pageList = o.pageList.toStdString();
    r.onConflict = o.onConflict;
    r.fitWidth = o.fitWidth;
    r.fitHeight = o.fitHeight;
    r.longSide = o.longSide;
    r.nameTemplate = o.nameTemplate.toStdString();
    r.outputFolder = v.outputFolder.toStdString();
    r.nextToSource = o.nextToSource;
    r.noSubfolder = o.noSubfolder;
    if (problem)
        *problem = found;
    return r;
}
