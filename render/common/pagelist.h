// Page lists as the convert command takes them: items separated by commas, each a page "N", a
// range "A-B", "-B" (from the first page), "A-" (to the last), or "odd", "even", "last".
#pragma once

#include <string_view>
#include <vector>

namespace pxraster {

// The pages of `text` in a document of `pageCount` pages, ascending and each once. Returns 0;
// EINVAL for text that is no page list (a range ending before it starts, page 0); ERANGE when
// it names a page beyond the document or no page of it (`pages` is then left alone).
int resolvePageList(std::string_view text, int pageCount, std::vector<int>& pages);

} // namespace pxraster
