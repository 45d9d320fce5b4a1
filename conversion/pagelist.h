// Page lists as the convert command takes them: items separated by commas, each a page "N", a
// range "A-B", "-B" (from the first page), "A-" (to the last), or "odd", "even", "last".
#pragma once

#include <string_view>
#include <vector>

namespace pxconv {

// The pages of `text` in a document of `pageCount` pages, ascending and each once. Ranges are
// clamped to the document, as pdftoppm's -f and -l are; a single page beyond it is left out and
// added to `lacking` (when given). Returns 0; EINVAL for text that is no page list (a range
// ending before it starts, page 0); ERANGE when it names no page of the document (`pages` is
// then left alone).
int resolvePageList(std::string_view text, int pageCount, std::vector<int>& pages,
                    std::vector<int>* lacking = nullptr);

} // namespace pxconv
