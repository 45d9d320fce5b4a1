// What the rendering library and its companion process say to each other over the socket the
// companion finds as descriptor kChannelFd. Both ends encode and decode only through here, so
// they cannot drift apart; the version in the request makes a companion from another build
// refuse the call instead of misreading it.
//
// The companion serves one request after another until the library closes the channel.
// Library -> companion, per call: the request framed as one field (frameRequest).
// Companion -> library, one line each (encodeReport):
//   "P <pageCount>"                  the file is open and has this many pages
//   "R <pageCount> <first> <last>"  the clamped range, before any file is written
//   "R <pageCount> <first> <last> <count>"  a page list: its first and last page, and how many
//                                    pages it holds when that is fewer than the span
//   "B <page>"                       the page is being rendered; its temporary file may appear.
//                                    Sent again while the page waits for others
//   "B <page> <bandsDone> <bands>"   of a page drawn in bands, after each band; <bands> counts
//                                    every pass the writer usually makes over the rows
//   "D <page>"                       the page is complete (kept, or in the multi-page TIFF)
//   "E <page>"                       asks whether the page's image (0: the multi-page TIFF)
//                                    stands there already and is to be left alone, which the
//                                    answer EEXIST says: the page is then not drawn
//   "O <page>"                       asks for a new, empty file for the page's image (0: the
//                                    multi-page TIFF); the engine waits for the answer
//   "K <page>"                       that file is complete: it is to get its final name; the
//                                    engine waits for the answer
//   "I <page> <errno> <width> <height>"  the page failed at an image of this many pixels
//                                    (0 0: not known): EFBIG, MuPDF refuses one so large;
//                                    EBADMSG, its data cannot be decoded. Sent before the result
//                                    it makes, only when that failure is the call's result
//   "X <errno>"                      the call's result; the companion then waits for the next
//                                    request, with MuPDF's caches and the document dropped
// Library -> companion, to E, O and K only, one line each (encodeAnswer): "A <errno>", with the
// file's descriptor attached (SCM_RIGHTS) to an O answered 0. The companion creates, names and
// removes no file itself: the library creates each one unnamed in the call's output folder and
// names it when kept, so the companion needs no right to write anywhere. The PDF comes the same
// way, its descriptor attached to the request's first byte.
// Any B restarts the page's no-progress time limit; only a B without bands restarts its overall
// limit (the page starts, or waits for others). Numbers in reports are decimal, unsigned and
// without leading zeros.
#pragma once

#include "conversion/callrequest.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pxraster {

constexpr int kChannelFd = 3;
// What a resting companion says first to the caller that takes it over.
inline constexpr char kRestGreeting[] = "pxrender ready 5\n";
static_assert(kProtocolVersion == 5, "the greeting names the version");
// Far longer than any report.
constexpr size_t kMaxReportBytes = 256;

// The request as one "<length>:<bytes>" field, so a companion that serves call after call
// knows where each request ends.
std::string frameRequest(const Request& request);

enum class Framing { Incomplete, Complete, Garbled };
// Takes one framed request off the front of `buffer` into `request`; Incomplete while more
// bytes must come, Garbled for bytes no library of this build sends.
Framing takeRequest(std::string& buffer, Request& request);

enum class ReportKind : char {
    Pages = 'P',
    Range = 'R',
    Busy = 'B',
    Done = 'D',
    Standing = 'E',
    OpenFile = 'O',
    KeepFile = 'K',
    ImageFailed = 'I',
    Result = 'X',
};

struct Report {
    ReportKind kind = ReportKind::Result;
    int32_t pageCount = 0, first = 0, last = 0; // Range; Pages has pageCount only
    int32_t count = 0;                          // Range: pages in it (last - first + 1 or fewer)
    int32_t page = 0;                     // Busy, Done, Standing, OpenFile, KeepFile, ImageFailed
    int32_t bandsDone = 0, bandCount = 0; // Busy; bandCount 0: no band reported
    int32_t result = 0;                   // Result, ImageFailed: 0 or an errno value
    int32_t width = 0, height = 0;        // ImageFailed: the image's pixels

    static Report pages(int32_t pageCount);
    static Report range(int32_t pageCount, int32_t first, int32_t last, int32_t count = 0);
    static Report busy(int32_t page, int32_t bandsDone = 0, int32_t bandCount = 0);
    static Report done(int32_t page);
    static Report standing(int32_t page);
    static Report openFile(int32_t page);
    static Report keepFile(int32_t page);
    static Report imageFailed(int32_t page, int32_t error, int32_t width, int32_t height);
    static Report finished(int32_t result);

    bool operator==(const Report&) const = default;
};

// One line, its '\n' included.
std::string encodeReport(const Report& report);
// `line` is one line with its '\n'. False, leaving `report` alone, for anything encodeReport
// would not have written of a report that makes sense (a range ending before it starts, more
// bands done than there are).
bool decodeReport(std::string_view line, Report& report);

// The library's answer to a Standing, OpenFile or KeepFile report: 0 or an errno value, its '\n'
// included.
std::string encodeAnswer(int32_t error);
bool decodeAnswer(std::string_view line, int32_t& error);

} // namespace pxraster
