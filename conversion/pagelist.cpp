/*
 * Turns a page list into sorted page numbers, each once, for a document of pageCount pages. Each
 * comma-separated item becomes a first page, a last page and a step. The loop then walks that span
 * with its end clamped to the document. A single page past the end is gathered separately so the
 * caller can report it.
 */
#include "conversion/pagelist.h"

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace pxconv {
namespace {

// A page number as written: digits only, from 1. An empty text is `open`.
bool pageNumber(std::string_view text, int open, int& value) {
    if (text.empty()) {
        value = open;
        return true;
    }
    // from_chars reads a leading '-', but value >= 1 then refuses it, as it refuses page 0.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && text[0] != '+' && value >= 1;
}

} // namespace

int resolvePageList(std::string_view text, int pageCount, std::vector<int>& pages,
                    std::vector<int>* lacking) {
    std::vector<int> chosen, beyond;
    while (true) {
        const size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        int first = 0, last = 0, step = 1;
        if (item == "odd" || item == "even") {
            first = item == "odd" ? 1 : 2;
            last = pageCount;
            step = 2;
        } else if (item == "last") {
            first = last = pageCount;
        } else {
            const size_t dash = item.find('-');
            const std::string_view from = item.substr(0, dash);
            const std::string_view to =
                dash == std::string_view::npos ? from : item.substr(dash + 1);
            // Refuses a lone "-", an empty item (as in "1,,2") and a backward range such as "5-3".
            // For "9-" in a 5-page document, last is 5, so the item adds nothing and gives no
            // error.
            if ((from.empty() && to.empty()) || !pageNumber(from, 1, first) ||
                !pageNumber(to, pageCount, last) || (!to.empty() && last < first))
                return EINVAL;
            if (dash == std::string_view::npos && first > pageCount)
                beyond.push_back(first);
        }
        // For "3-9" with 5 pages, this adds 3, 4 and 5. For "odd" with 5 pages, it adds 1, 3 and
        // 5.
        for (int page = first; page <= std::min(last, pageCount); page += step)
            chosen.push_back(page);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    // Returns before `pages` is assigned, so the caller's vector keeps what it held.
    if (chosen.empty())
        return ERANGE;
    // Overlapping items such as "1-3,2" give 1, 2, 3.
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    pages = std::move(chosen);
    if (lacking) {
        std::sort(beyond.begin(), beyond.end());
        beyond.erase(std::unique(beyond.begin(), beyond.end()), beyond.end());
        *lacking = std::move(beyond);
    }
    return 0;
}

} // namespace pxconv
