// The image files of one call, made on the engine's behalf: the engine, confined, can create
// and name nothing, so it asks this side for each file and for its final name once complete.
// Only the call's own names are ever given: a page's (or the multi-page TIFF's) in the folder
// of the call's target.
#pragma once

#include "render/common/outputnames.h"
#include "render/common/protocol.h"

#include <map>
#include <string>

namespace pxraster {

class Outputs {
public:
    // An empty template: the usual names (outputnames.h).
    Outputs(const Target& target, bool multiPage, std::string nameTemplate = {},
            int32_t onConflict = ConflictOverwrite)
        : target_(target), multiPage_(multiPage), nameTemplate_(std::move(nameTemplate)),
          onConflict_(onConflict) {}
    // Every file not kept is removed (an unnamed one simply closed).
    ~Outputs();
    Outputs(const Outputs&) = delete;
    Outputs& operator=(const Outputs&) = delete;

    // A new, empty file for the page's image (0: the multi-page TIFF), open for reading and
    // writing, for the engine: 0 and *fd (still ours: the engine gets a copy), or an errno value.
    // Pages outside [first, last] of a document of pageCount pages are refused (EPERM).
    int create(int page, int first, int last, int pageCount, int* fd);

    // EEXIST when something stands at the page's final name and the call leaves it alone
    // (ConflictSkip), else 0.
    int standing(int page, int pageCount) const;

    // The page's file is complete: it takes its final name. Whatever stood there is replaced
    // (ConflictOverwrite), left alone with the file dropped (ConflictSkip), or left alone with
    // the file named "name (2).ext", "name (3).ext"... the first free (ConflictRename).
    // 0 or an errno value.
    int keep(int page);

private:
    struct File {
        int fd = -1;           // our own descriptor of it
        std::string temporary; // where it lies while not kept; empty: unnamed (O_TMPFILE)
        std::string final;
    };
    int name(File& file);
    std::string finalName(int page, int pageCount) const;

    Target target_;
    bool multiPage_;
    std::string nameTemplate_;
    int32_t onConflict_;
    std::map<int, File> files_;
};

} // namespace pxraster
