/*
 * Turns a target path into the names that rasterised pages are written under. parseTarget splits
 * the path into a base (folder plus stem) and an extension. templateFileName and pageFileName
 * build one page's name from that Target, and temporaryName gives a random hidden name in a final
 * path's folder for writing before the final name is taken.
 */
#include "render/common/outputnames.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <random>
#include <unistd.h>

namespace pxraster {

Target parseTarget(const std::string& targetPath) {
    Target target;
    const size_t slash = targetPath.rfind('/');
    const size_t dot = targetPath.rfind('.');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // A dot inside a folder name is no extension: "out.d/page" keeps the whole path as base and an
    // empty ext. "a/b.png" gives base "a/b" and ext "png".
    if (dot == std::string::npos || dot < nameStart) {
        target.base = targetPath;
        return target;
    }
    target.base = targetPath.substr(0, dot);
    target.ext = targetPath.substr(dot + 1);
    return target;
}

std::string templateFileName(const Target& target, const std::string& nameTemplate, int page,
                             int pageCount) {
    const size_t slash = target.base.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::string out = target.base.substr(0, nameStart);
    // With page 0 or less, {page} and {page:0N} both write nothing.
    const std::string pageText = page > 0 ? std::to_string(page) : std::string();
    for (size_t i = 0; i < nameTemplate.size();) {
        // A brace that opens no known field is copied as one plain character, so "{x}" stays
        // "{x}".
        const size_t close = nameTemplate[i] == '{' ? nameTemplate.find('}', i) : std::string::npos;
        const std::string field =
            close == std::string::npos ? std::string() : nameTemplate.substr(i, close - i + 1);
        if (field == "{name}") {
            out += target.base.substr(nameStart);
        } else if (field == "{page}") {
            out += pageText;
        } else if (field == "{pages}") {
            out += std::to_string(pageCount);
        } else if (field == "{ext}") {
            out += target.ext;
        } else if (field.size() == 9 && field.compare(0, 7, "{page:0") == 0 && field[7] >= '1' &&
                   field[7] <= '9') {
            const size_t width = static_cast<size_t>(field[7] - '0');
            out += std::string(pageText.size() < width && page > 0 ? width - pageText.size() : 0,
                               '0') +
                   pageText;
        } else {
            out += nameTemplate[i];
            ++i;
            continue;
        }
        i = close + 1;
    }
    // A name without its extension would open in nothing; one that spells it out keeps it once.
    const std::string dotExt = "." + target.ext;
    const auto endsWithExt = [&out, &dotExt] {
        // The comparison ignores case, so "scan.PNG" is kept for ext "png". The name must be
        // longer than ".png": a name that is only ".png" still gets the extension added.
        return out.size() > dotExt.size() &&
               std::equal(dotExt.rbegin(), dotExt.rend(), out.rbegin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) ==
                          std::tolower(static_cast<unsigned char>(b));
               });
    };
    if (nameTemplate.find("{ext}") == std::string::npos && !target.ext.empty() && !endsWithExt())
        out += dotExt;
    return out;
}

std::string pageFileName(const Target& target, int page, int pageCount) {
    const std::string number = std::to_string(page);
    // The width comes from the larger of pageCount and page: page 7 of 120 gives "-007".
    const size_t digits = std::to_string(std::max(pageCount, page)).size();
    return target.base + "-" + std::string(digits - number.size(), '0') + number + "." + target.ext;
}

std::string temporaryName(const std::string& finalPath) {
    const size_t slash = finalPath.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string folder = finalPath.substr(0, nameStart);
    // A predictable name would let another user plant a link or a FIFO there first.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%012llx",
                  static_cast<unsigned long long>(random() & 0xffffffffffffULL));
    const std::string prefix = ".~", tail = std::string(".") + suffix + ".part";

    // A final name near the longest the file system takes still needs a temporary name: the
    // copied part is cut short, on a character boundary so the name stays valid UTF-8.
    long nameMax = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    // An unknown or unlikely limit falls back to NAME_MAX.
    if (nameMax <= 0 || nameMax > NAME_MAX)
        nameMax = NAME_MAX;
    const size_t room = static_cast<size_t>(nameMax) > prefix.size() + tail.size()
                            ? static_cast<size_t>(nameMax) - prefix.size() - tail.size()
                            : 0;
    std::string name = finalPath.substr(nameStart);
    // With a 255-byte limit, a 2-byte prefix and an 18-byte tail leave 235 bytes of the final
    // name.
    if (name.size() > room) {
        size_t cut = room;
        // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut lands on a character's
        // first byte.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return folder + prefix + name + tail;
}

} // namespace pxraster
