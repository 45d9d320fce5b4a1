#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Entry point of the rendering library: writes the images of one PDF. The three texts are 8-bit
// text in the system code page (UTF-8), the password a null pointer when there is none. Returns 0
// when the images were written; otherwise errno tells why.
using RasterizePdfProc = int (*)(const char* pdfPath, const char* targetPath, const char* password,
                                 int32_t zero, int32_t xDpi, int32_t yDpi, int32_t bitsPerPixel,
                                 int32_t tiffCompression, int32_t jpegQuality, int32_t grayscale,
                                 int32_t allInOne, int32_t firstPage, int32_t lastPage);

// Second entry of the rendering library: makes every running RasterizePdf call abort its pages,
// remove its partial files and return (errno ECANCELED) within about a second.
using CancelRasterizeProc = void (*)();

// Third entry: how far the newest call in progress has got (pages written, pages in its range,
// and thousandths of a page drawn of pages drawn in bands). Returns 0 when no call runs. Any
// thread may ask while the call runs.
using RasterizeProgressProc = int (*)(int32_t* pagesDone, int32_t* pagesInRange,
                                      int32_t* bandThousandths);

// Fourth entry: what the calling thread's latest call that returned found: the document's page
// count (0 when it was never opened), pages written, pages in its range (0 when no page of the
// range is in the document) and pages whose images stood there already and were kept. Returns 0
// when this thread made no call.
using RasterizeLastCallProc = int (*)(int32_t* pageCount, int32_t* pagesDone, int32_t* pagesInRange,
                                      int32_t* pagesKept);

// Fifth entry: options of the calling thread's next call only. A page list instead of its range
// ("1,3,5-9", "odd", "even", "last", "-3", "7-"; a page beyond the document fails the call with
// ERANGE), pixels to fit each page into or of its longer side (0: unbounded), alpha for PNG and
// TIFF and WebP, what an image standing at a final name makes of its page (0 replace, 1 keep it,
// 2 the new one beside it as "name (2).ext"), a file name template (null: the usual names) and
// lossless WebP.
// Returns 0, or -1 with errno set.
using RasterizeExtrasProc = int (*)(const char* pages, int32_t fitWidth, int32_t fitHeight,
                                    int32_t longSide, int32_t alpha, int32_t onConflict,
                                    const char* nameTemplate, int32_t lossless);

// The exported names of the five entries, revealed by RevealRenderEntryNames before a
// conversion starts.
extern QByteArray RasterizeProcName;
extern QByteArray CancelProcName;
extern QByteArray ProgressProcName;
extern QByteArray LastCallProcName;
extern QByteArray ExtrasProcName;

// Reveals the five entry names. GUI or main thread, before a conversion pass starts.
void RevealRenderEntryNames();

struct RenderEntryNames {
    QByteArray rasterize, cancel, progress, lastCall, extras;
};

// The five entry names for a caller of its own, leaving the ones above alone. Any thread.
RenderEntryNames RevealedRenderEntryNames();

// Command line of the information tool asking about one file.
QString ProbeCommandLine(const QString& filePath);

// Command line of the information tool trying a user password, which it reads from its standard
// input ("-upw -"): on a command line every local user could read it.
QString UnlockCommandLine(const QString& filePath);
