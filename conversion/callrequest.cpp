/*
 * Turns a Request into a string of length-prefixed fields and parses it back. encodeRequest writes
 * the version, the paths, the password flag and password, nine numbers, the page list, six
 * numbers, the name template and the format. decodeRequest reads them in exactly that order, so
 * the two lists must change together. Decoding fills a local Request and copies it out only once
 * every field and the end of input have checked out.
 */
#include "conversion/callrequest.h"

#include "conversion/decimal.h"

#include <utility>

namespace pxraster {

namespace {

// Reads "<length>:<bytes>" fields off the front of the input.
class FieldReader {
public:
    explicit FieldReader(std::string_view in) : in_(in) {}

    // For "3:abc5:..." the colon is at 1, the length is 3, the value is "abc" and "5:..." remains.
    // The length check rejects a field that claims more bytes than are left.
    bool text(std::string& value) {
        const size_t colon = in_.find(':');
        uint64_t length = 0;
        // Nine digits: a field is never near a gigabyte, and the sum below cannot overflow.
        if (colon == std::string_view::npos || colon > 9 ||
            !pxnumber::parseDigits(in_.substr(0, colon), 999999999, length) ||
            in_.size() - colon - 1 < length)
            return false;
        value.assign(in_.substr(colon + 1, length));
        in_.remove_prefix(colon + 1 + length);
        return true;
    }
    // A number travels as a text field whose content must pass pxnumber::parseExact for int32_t.
    bool number(int32_t& value) {
        std::string field;
        return text(field) && pxnumber::parseExact(field, value);
    }
    bool atEnd() const { return in_.empty(); }

private:
    std::string_view in_;
};

} // namespace

std::string encodeRequest(const Request& r) {
    std::string out;
    auto field = [&out](const std::string& value) {
        // The byte count comes first, so "/tmp/a.pdf" is written as "10:/tmp/a.pdf". A colon
        // inside a value cannot confuse the reader, which skips by length.
        out += std::to_string(value.size());
        out += ':';
        out += value;
    };
    field(std::to_string(kProtocolVersion));
    field(r.pdfPath);
    field(r.targetPath);
    // The reader accepts only "0" or "1" here.
    field(r.hasPassword ? "1" : "0");
    field(r.password);
    for (int32_t n : {r.xDpi, r.yDpi, r.bitsPerPixel, r.tiffCompression, r.jpegQuality, r.grayscale,
                      r.allInOne, r.firstPage, r.lastPage})
        field(std::to_string(n));
    field(r.pages);
    for (int32_t n : {r.fitWidth, r.fitHeight, r.longSide, r.alpha, r.onConflict, r.lossless})
        field(std::to_string(n));
    field(r.nameTemplate);
    field(r.format);
    return out;
}

bool decodeRequest(std::string_view in, Request& request) {
    FieldReader fields(in);
    int32_t version = 0;
    // A different version rejects the input before any other field is read.
    if (!fields.number(version) || version != kProtocolVersion)
        return false;
    Request r;
    std::string flag;
    if (!fields.text(r.pdfPath) || !fields.text(r.targetPath) || !fields.text(flag) ||
        !fields.text(r.password))
        return false;
    if (flag != "0" && flag != "1")
        return false;
    r.hasPassword = flag == "1";
    for (int32_t* n : {&r.xDpi, &r.yDpi, &r.bitsPerPixel, &r.tiffCompression, &r.jpegQuality,
                       &r.grayscale, &r.allInOne, &r.firstPage, &r.lastPage})
        if (!fields.number(*n))
            return false;
    if (!fields.text(r.pages))
        return false;
    for (int32_t* n :
         {&r.fitWidth, &r.fitHeight, &r.longSide, &r.alpha, &r.onConflict, &r.lossless})
        if (!fields.number(*n))
            return false;
    if (!fields.text(r.nameTemplate) || !fields.text(r.format))
        return false;
    // Bytes left after the last field reject the whole input.
    if (!fields.atEnd())
        return false;
    request = std::move(r);
    return true;
}

} // namespace pxraster
