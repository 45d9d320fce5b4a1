// Pages that stop at one of their images fail, naming it, instead of coming out without it:
// MuPDF refuses outright an image wider or higher than 65536 pixels, and an image it cannot
// decode stops the drawing of its page. An image whose data merely ends early is drawn padded,
// as MuPDF's own tools draw it, and fails nothing.
#pragma once

#include <mupdf/fitz.h>

namespace pxraster {

struct ImageFailure {
    int error = 0;             // 0: none; EFBIG: refused for its size; EBADMSG: not decodable
    int width = 0, height = 0; // the image's pixels, 0 when not known
};

// Makes `drawDevice`, a draw device, note in `*failure` an image it cannot draw while this
// thread draws with it; watchImages(nullptr, nullptr) once the drawing is over, however it ended.
void watchImages(fz_device* drawDevice, ImageFailure* failure);

// Within the fz_catch of a MuPDF error (`message`) that ended the drawing or recording of a
// page: whether an image stopped it. A decoding failure was noted as it happened; a refusal for
// the image's size is noted here, without the size (this calls nothing of MuPDF).
bool imageStopped(const char* message, ImageFailure* failure);

// Outside any fz_catch: the size of the image MuPDF refused on `page`, from its resources, when
// not known yet.
void measureRefusedImage(fz_context* ctx, fz_page* page, ImageFailure* failure);

} // namespace pxraster
