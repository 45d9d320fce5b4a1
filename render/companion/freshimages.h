// Pages that draw their images the same whichever pages came before them. MuPDF keeps decoded
// images in its store, keyed by how far it reduced them while decoding, and serves an image
// drawn small from a larger decode it still holds (scaled down) instead of decoding it reduced:
// what a page looks like would depend on the pages its worker drew before it, and the workers
// take pages in whatever order they come free.
#pragma once

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

namespace pxraster {

// Lets go of the document's images and Type 3 fonts in the store (a Type 3 glyph may be an
// image, and its drawings are cached with the font), and with them of every decode of them.
// Fonts of other kinds, colour spaces and the like stay: they draw the same either way.
// Never throws.
void forgetDecodedImages(fz_context* ctx, pdf_document* doc);

} // namespace pxraster
