/*
 * Turns the program's messages into text and back. Requests are framed as a decimal byte length, a
 * colon and the body. Reports are one line each: a kind letter, blank-separated decimal numbers
 * and a newline. Answers are "A ", a number and a newline. Each Report factory fills only the
 * fields its kind carries. The decoders accept only lines in the exact shape the encoders write,
 * so a line that round-trips yields the same values.
 */
#include "render/common/protocol.h"

#include "conversion/decimal.h"

#include <limits>
#include <utility>
#include <vector>

namespace pxraster {

namespace {

using pxnumber::parseDigits;

bool parseUnsigned(std::string_view text, int32_t& value) {
    uint64_t n = 0;
    // The limit passed to parseDigits keeps the value within int32_t, so the cast below never
    // changes it.
    if (!parseDigits(text, std::numeric_limits<int32_t>::max(), n))
        return false;
    value = static_cast<int32_t>(n);
    return true;
}

// The blank-separated words after the kind letter; false when a blank is doubled or trails.
bool splitWords(std::string_view body, std::vector<std::string_view>& words) {
    // Each word must follow exactly one blank: " 3 7" gives {"3", "7"}, " 3  7" and " 3 " fail on
    // an empty word, and an empty body gives no words and true.
    while (!body.empty()) {
        if (body[0] != ' ')
            return false;
        body.remove_prefix(1);
        const size_t blank = body.find(' ');
        const std::string_view word = body.substr(0, blank);
        if (word.empty())
            return false;
        words.push_back(word);
        body.remove_prefix(word.size());
    }
    return true;
}

bool parseNumbers(const std::vector<std::string_view>& words,
                  std::initializer_list<int32_t*> values) {
    // The word count must match exactly, so a line with one number too many or too few is refused.
    if (words.size() != values.size())
        return false;
    size_t i = 0;
    // Values are written in order and may be left half filled on failure; decodeReport parses into
    // a local Report for that reason.
    for (int32_t* value : values)
        if (!parseUnsigned(words[i++], *value))
            return false;
    return true;
}

} // namespace

std::string frameRequest(const Request& request) {
    const std::string body = encodeRequest(request);
    // A 12-byte body becomes "12:" followed by the body.
    return std::to_string(body.size()) + ':' + body;
}

Framing takeRequest(std::string& buffer, Request& request) {
    const size_t colon = buffer.find(':');
    // A length of at most 9 digits puts the colon within the first 10 bytes, so more than 9 bytes
    // without one can never become valid.
    if (colon == std::string::npos)
        return buffer.size() > 9 ? Framing::Garbled : Framing::Incomplete;
    uint64_t length = 0;
    // A request is a few paths long; a megabyte is far beyond any real one.
    if (colon > 9 || !parseDigits(std::string_view(buffer).substr(0, colon), 1u << 20, length))
        return Framing::Garbled;
    // The whole body has not arrived yet; the buffer is left untouched so the next call can retry.
    if (buffer.size() - colon - 1 < length)
        return Framing::Incomplete;
    Request r;
    if (!decodeRequest(std::string_view(buffer).substr(colon + 1, length), r))
        return Framing::Garbled;
    // Only a decoded request is consumed, so the next request starts at the front of the buffer;
    // on Garbled the buffer stays as it was.
    buffer.erase(0, colon + 1 + length);
    request = std::move(r);
    return Framing::Complete;
}

Report Report::pages(int32_t pageCount) {
    Report r;
    r.kind = ReportKind::Pages;
    r.pageCount = pageCount;
    return r;
}

Report Report::range(int32_t pageCount, int32_t first, int32_t last, int32_t count) {
    Report r;
    r.kind = ReportKind::Range;
    r.pageCount = pageCount;
    r.first = first;
    r.last = last;
    // A count of 0 or less means the range is contiguous: first 3, last 7 gives 5.
    r.count = count > 0 ? count : last - first + 1;
    return r;
}

Report Report::busy(int32_t page, int32_t bandsDone, int32_t bandCount) {
    Report r;
    r.kind = ReportKind::Busy;
    r.page = page;
    r.bandsDone = bandsDone;
    r.bandCount = bandCount;
    return r;
}

Report Report::done(int32_t page) {
    Report r;
    r.kind = ReportKind::Done;
    r.page = page;
    return r;
}

Report Report::standing(int32_t page) {
    Report r;
    r.kind = ReportKind::Standing;
    r.page = page;
    return r;
}

Report Report::openFile(int32_t page) {
    Report r;
    r.kind = ReportKind::OpenFile;
    r.page = page;
    return r;
}

Report Report::keepFile(int32_t page) {
    Report r;
    r.kind = ReportKind::KeepFile;
    r.page = page;
    return r;
}

Report Report::imageFailed(int32_t page, int32_t error, int32_t width, int32_t height) {
    Report r;
    r.kind = ReportKind::ImageFailed;
    r.page = page;
    r.result = error;
    r.width = width;
    r.height = height;
    return r;
}

Report Report::finished(int32_t result) {
    Report r;
    r.kind = ReportKind::Result;
    r.result = result;
    return r;
}

std::string encodeReport(const Report& report) {
    // A kind's value is its letter, which decodeReport switches on.
    std::string line(1, static_cast<char>(report.kind));
    auto number = [&line](int32_t n) {
        line += ' ';
        line += std::to_string(n);
    };
    switch (report.kind) {
    case ReportKind::Pages:
        number(report.pageCount);
        break;
    case ReportKind::Range:
        number(report.pageCount);
        number(report.first);
        number(report.last);
        // A count equal to the span is left out, and decodeReport recomputes it.
        if (report.count != report.last - report.first + 1)
            number(report.count);
        break;
    case ReportKind::Busy:
        number(report.page);
        // Band numbers are written only when there are bands, which gives the one-word form
        // decodeReport accepts.
        if (report.bandCount > 0) {
            number(report.bandsDone);
            number(report.bandCount);
        }
        break;
    case ReportKind::Done:
    case ReportKind::Standing:
    case ReportKind::OpenFile:
    case ReportKind::KeepFile:
        number(report.page);
        break;
    case ReportKind::ImageFailed:
        number(report.page);
        number(report.result);
        number(report.width);
        number(report.height);
        break;
    case ReportKind::Result:
        number(report.result);
        break;
    }
    line += '\n';
    return line;
}

bool decodeReport(std::string_view line, Report& report) {
    // The shortest line is a kind letter and its newline.
    if (line.size() < 2 || line.size() > kMaxReportBytes || line.back() != '\n')
        return false;
    line.remove_suffix(1);
    // A newline anywhere but at the end would hide a second message inside this one.
    if (line.find('\n') != std::string_view::npos)
        return false;
    std::vector<std::string_view> words;
    if (!splitWords(line.substr(1), words))
        return false;
    Report r;
    switch (line[0]) {
    case 'P':
        r.kind = ReportKind::Pages;
        if (!parseNumbers(words, {&r.pageCount}) || r.pageCount < 1)
            return false;
        break;
    case 'R':
        r.kind = ReportKind::Range;
        // Example: "R 10 2 8 3" passes because its span of 7 is larger than its count of 3.
        if (words.size() == 4) {
            // Only a list shorter than its span says how many pages it holds.
            if (!parseNumbers(words, {&r.pageCount, &r.first, &r.last, &r.count}) || r.count < 1 ||
                r.first < 1 || r.first > r.last || r.count >= r.last - r.first + 1)
                return false;
        } else if (!parseNumbers(words, {&r.pageCount, &r.first, &r.last})) {
            return false;
        }
        // These checks cover both forms, and the last page may not pass the page count.
        if (r.first < 1 || r.first > r.last || r.last > r.pageCount)
            return false;
        if (words.size() == 3)
            r.count = r.last - r.first + 1;
        break;
    case 'B':
        r.kind = ReportKind::Busy;
        if (words.size() == 1) {
            if (!parseNumbers(words, {&r.page}))
                return false;
        } else if (!parseNumbers(words, {&r.page, &r.bandsDone, &r.bandCount}) || r.bandCount < 1 ||
                   r.bandsDone > r.bandCount) {
            return false;
        }
        if (r.page < 1)
            return false;
        break;
    case 'D':
        r.kind = ReportKind::Done;
        if (!parseNumbers(words, {&r.page}) || r.page < 1)
            return false;
        break;
    case 'E':
    case 'O':
    case 'K':
        // Unlike Done, these kinds accept page 0.
        r.kind = static_cast<ReportKind>(line[0]);
        if (!parseNumbers(words, {&r.page}))
            return false;
        break;
    case 'I':
        r.kind = ReportKind::ImageFailed;
        // A zero error is refused, since an ImageFailed report must carry a failure.
        if (!parseNumbers(words, {&r.page, &r.result, &r.width, &r.height}) || r.page < 1 ||
            r.result == 0)
            return false;
        break;
    case 'X':
        r.kind = ReportKind::Result;
        if (!parseNumbers(words, {&r.result}))
            return false;
        break;
    default:
        return false;
    }
    report = std::move(r);
    return true;
}

std::string encodeAnswer(int32_t error) {
    return "A " + std::to_string(error) + "\n";
}

bool decodeAnswer(std::string_view line, int32_t& error) {
    // The shortest valid answer is "A 0\n", four bytes long.
    if (line.size() < 4 || line.substr(0, 2) != "A " || line.back() != '\n')
        return false;
    int32_t value = 0;
    // Strips the "A " prefix and the newline and parses only the number.
    if (!parseUnsigned(line.substr(2, line.size() - 3), value))
        return false;
    error = value;
    return true;
}

} // namespace pxraster
