#include "render/companion/freshimages.h"

#include <atomic>

namespace pxraster {

namespace {

// How the store tells a font from other values kept under the same object: by the function
// that frees it, which MuPDF does not export for fonts. Throws MuPDF errors.
fz_store_drop_fn* fontDrop(fz_context* ctx) {
    static std::atomic<fz_store_drop_fn*> known{nullptr};
    if (fz_store_drop_fn* drop = known.load())
        return drop;
    pdf_font_desc* probe = pdf_new_font_desc(ctx);
    fz_store_drop_fn* drop = probe->storable.drop;
    pdf_drop_font(ctx, probe);
    known = drop;
    return drop;
}

} // namespace

void forgetDecodedImages(fz_context* ctx, pdf_document* doc) {
    pdf_obj* ref = nullptr;
    fz_var(ref);
    fz_try(ctx) {
        fz_store_drop_fn* const fontDropFn = fontDrop(ctx);
        const int count = pdf_xref_len(ctx, doc);
        for (int num = 1; num < count; ++num) {
            // Only objects already read: whatever the store holds was made from one of them.
            pdf_xref_entry* entry = pdf_get_xref_entry(ctx, doc, num);
            if (!entry || !entry->obj || !pdf_is_dict(ctx, entry->obj))
                continue;
            pdf_obj* subtype = pdf_dict_get(ctx, entry->obj, PDF_NAME(Subtype));
            fz_store_drop_fn* drop = pdf_name_eq(ctx, subtype, PDF_NAME(Image)) ? fz_drop_image_imp
                                     : pdf_name_eq(ctx, subtype, PDF_NAME(Type3)) ? fontDropFn
                                                                                  : nullptr;
            if (!drop)
                continue;
            // The store keys them by the reference they were loaded through.
            ref = pdf_new_indirect(ctx, doc, num, entry->type == 'o' ? 0 : entry->gen);
            pdf_remove_item(ctx, drop, ref);
            pdf_drop_obj(ctx, ref);
            ref = nullptr;
        }
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, ref);
    }
}

} // namespace pxraster
