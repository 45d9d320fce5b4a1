// Opening PDFs with MuPDF the way both the rendering companion and the information tool need it:
// a quiet context, passwords tried in both 8-bit encodings, and the page count the document
// really has (damaged files can claim absurd counts).
#pragma once

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <array>
#include <mutex>
#include <string>
#include <vector>

namespace pxpdf {

// The locks MuPDF needs when contexts are cloned for other threads; must outlive the context.
struct Locks {
    std::array<std::mutex, FZ_LOCK_MAX> mutexes;
    fz_locks_context context();
};

// New base context that never prints (warnings and errors are swallowed); nullptr on failure.
// `locks` may be null for single-threaded use; `storeBytes` limits MuPDF's resource cache.
fz_context* newQuietContext(fz_locks_context* locks, size_t storeBytes);

// Makes a context (a clone, for instance) silent as well.
void silence(fz_context* ctx);

// The password as given, then (when it holds non-ASCII bytes) in the other 8-bit encoding:
// UTF-8 text as PDFDocEncoding/Latin-1 bytes, or 8-bit text as UTF-8. Older RC4/AES-128
// revisions compare bytes in PDFDocEncoding, the AES-256 ones take UTF-8.
std::vector<std::string> passwordVariants(const std::string& password);

enum class OpenStatus { Ok, NotFound, NoAccess, Damaged, NeedsPassword, NoMemory };

struct OpenResult {
    OpenStatus status = OpenStatus::Damaged;
    pdf_document* doc = nullptr; // owned by the caller when status is Ok
    std::string password;        // the variant that opened it (empty when none was needed)
    int sysError = 0;            // errno of a failed open() for NotFound/NoAccess
};

// Opens `path` and authenticates with `password` (null or empty: none). Never throws.
OpenResult openPdf(fz_context* ctx, const char* path, const char* password);

// The same on a regular file open for reading, which the document reads with pread (so several
// documents may share it) and which must stay open as long as the document.
OpenResult openPdf(fz_context* ctx, int fd, const char* password);

enum class Repair { None, Done, NoMemory };

// Reads every object that stands in the file itself (not in an object stream) once, so that a
// cross-reference table in need of repair is repaired now and not when the first page that reads
// a misplaced object is drawn: objects read before a repair keep what the damaged table gave
// them (an older version of an object, say), those read after it get what the repair found,
// and which pages came first would show. An intact document then lets go of the objects nobody
// holds; a repaired one keeps them, since the repair corrected some of them in memory only.
// Call it once authenticated, before anything changes the document. Never throws.
Repair repairUpFront(fz_context* ctx, pdf_document* doc);

// Opens a file already known to open with exactly `password` (as found by openPdf), its page
// tree flattened as by flattenPageTree; with `repair`, repaired up front first. Returns nullptr on
// failure. Never throws.
pdf_document* reopenPdf(fz_context* ctx, const char* path, const std::string& password);
pdf_document* reopenPdf(fz_context* ctx, int fd, const std::string& password, bool repair);

constexpr int kTreeOutOfMemory = -1;

// Walks the page tree once and makes its pages, never more than the tree's /Count claims, the
// document's only pages: a flat tree in memory, so fz_load_page(n) loads exactly the n-th page
// found, however deep or looped the file's tree is. A tree of more than some ten thousand
// pages is left as it is, and its /Count believed (up to the number of objects in the file):
// its pages are then looked up branch by branch, so a file of a million pages costs what the
// pages drawn cost. Returns the page count, 0 when there are none, kTreeOutOfMemory when memory
// ran out on the way. Never throws.
int flattenPageTree(fz_context* ctx, pdf_document* doc);

// The dictionary of page `pageNumber` (from 1) of a document whose tree flattenPageTree saw.
// Throws MuPDF errors.
pdf_obj* pageObject(fz_context* ctx, pdf_document* doc, int pageNumber);

} // namespace pxpdf
