/*
 * Makes an image that stops a page's drawing name itself. watchImages swaps the three image calls
 * of a draw device for wrappers that call the device's own and, when one throws, note the image in
 * a thread-local ImageFailure before passing the error on. After a MuPDF error ends the drawing,
 * imageStopped is called inside the fz_catch and tells a size refusal from the error message.
 * measureRefusedImage is then called outside it and finds the refused image's size in the page's
 * resources. watchImages(nullptr, nullptr) ends the watch.
 */
#include "render/companion/imagefailure.h"

#include <mupdf/pdf.h>

#include <cerrno>
#include <cstring>

namespace pxraster {

namespace {

constexpr int kMaxImageSide = 1 << 16; // MuPDF's limit, pdf_load_image
constexpr int kMaxFormDepth = 16;      // forms within forms searched for the image
constexpr int kMaxResources = 4096;    // XObjects looked at in all

// The draw device's own image calls, the same for every draw device.
struct DrawCalls {
    decltype(fz_device::fill_image) fill;
    decltype(fz_device::fill_image_mask) fillMask;
    decltype(fz_device::clip_image_mask) clipMask;
};

// The static is filled from the first device it sees. watchImages calls this before overwriting
// the device's calls, so the wrappers later get the device's own calls back, never themselves.
const DrawCalls& drawCalls(const fz_device* drawDevice) {
    static const DrawCalls calls{drawDevice->fill_image, drawDevice->fill_image_mask,
                                 drawDevice->clip_image_mask};
    return calls;
}

// Per thread, so workers drawing at once each note into their own ImageFailure; null while nothing
// is watched.
thread_local ImageFailure* watched = nullptr;

void noteUndecodable(fz_context* ctx, const fz_image* image) {
    const int code = fz_caught(ctx);
    // Only the first failure is kept. Running out of memory, an abort and a try-later are not the
    // image's fault, so they pass unnoted.
    if (!watched || watched->error || code == FZ_ERROR_MEMORY || code == FZ_ERROR_ABORT ||
        code == FZ_ERROR_TRYLATER)
        return;
    *watched = {EBADMSG, image->w, image->h};
}

void fillImage(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha,
               fz_color_params params) {
    fz_try(ctx) {
        drawCalls(dev).fill(ctx, dev, image, ctm, alpha, params);
    }
    fz_catch(ctx) {
        noteUndecodable(ctx, image);
        // Rethrown so the page's drawing ends exactly as it would unwatched.
        fz_rethrow(ctx);
    }
}

void fillImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm,
                   fz_colorspace* space, const float* color, float alpha, fz_color_params params) {
    fz_try(ctx) {
        drawCalls(dev).fillMask(ctx, dev, image, ctm, space, color, alpha, params);
    }
    fz_catch(ctx) {
        noteUndecodable(ctx, image);
        fz_rethrow(ctx);
    }
}

void clipImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm,
                   fz_rect scissor) {
    fz_try(ctx) {
        drawCalls(dev).clipMask(ctx, dev, image, ctm, scissor);
    }
    fz_catch(ctx) {
        noteUndecodable(ctx, image);
        fz_rethrow(ctx);
    }
}

// The first image among `resources` (and those of its forms) too large for MuPDF. Throws
// MuPDF errors.
bool findTooLarge(fz_context* ctx, pdf_obj* resources, int depth, int& looked,
                  ImageFailure* failure) {
    pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
    const int n = pdf_dict_len(ctx, xobjects);
    // `looked` is shared through the recursion, so the 4096 cap counts the entries of nested forms
    // too, images and forms alike.
    for (int i = 0; i < n && looked < kMaxResources; ++i, ++looked) {
        pdf_obj* xobject = pdf_dict_get_val(ctx, xobjects, i);
        pdf_obj* subtype = pdf_dict_get(ctx, xobject, PDF_NAME(Subtype));
        if (pdf_name_eq(ctx, subtype, PDF_NAME(Image))) {
            const int w = pdf_dict_get_int(ctx, xobject, PDF_NAME(Width));
            const int h = pdf_dict_get_int(ctx, xobject, PDF_NAME(Height));
            // A Width of 70000, for instance, passes 65536: both sides are recorded and the search
            // ends at this first hit.
            if (w > kMaxImageSide || h > kMaxImageSide) {
                failure->width = w;
                failure->height = h;
                return true;
            }
        } else if (pdf_name_eq(ctx, subtype, PDF_NAME(Form)) && depth < kMaxFormDepth &&
                   findTooLarge(ctx, pdf_dict_get(ctx, xobject, PDF_NAME(Resources)), depth + 1,
                                looked, failure)) {
            return true;
        }
    }
    return false;
}

} // namespace

void watchImages(fz_device* drawDevice, ImageFailure* failure) {
    watched = failure;
    if (!drawDevice)
        return;
    // Saves the device's own calls while they are still there.
    drawCalls(drawDevice);
    drawDevice->fill_image = fillImage;
    drawDevice->fill_image_mask = fillImageMask;
    drawDevice->clip_image_mask = clipImageMask;
}

bool imageStopped(const char* message, ImageFailure* failure) {
    // Leaves an earlier EBADMSG in place, and answers true for either kind of failure.
    if (!failure->error && (std::strcmp(message, "image is too wide") == 0 ||
                            std::strcmp(message, "image is too high") == 0))
        failure->error = EFBIG;
    return failure->error != 0;
}

void measureRefusedImage(fz_context* ctx, fz_page* page, ImageFailure* failure) {
    pdf_page* pdfPage = pdf_page_from_fz_page(ctx, page);
    // Searches only for a size refusal whose size is still unknown, on a page that is a PDF page.
    if (failure->error != EFBIG || failure->width > 0 || !pdfPage)
        return;
    fz_try(ctx) {
        int looked = 0;
        findTooLarge(ctx, pdf_page_resources(ctx, pdfPage), 0, looked, failure);
    }
    fz_catch(ctx) {} // the size stays unknown
}

} // namespace pxraster
