#include "render/library/outputs.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace pxraster {
namespace {

// As many tries as the engine once made: another name is drawn while one is taken.
constexpr int kNameAttempts = 16;

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Only a regular file is ours to remove: the name may have been taken by anything since.
void removeRegular(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(path.c_str());
}

// Some file systems (and old kernels) have no unnamed files.
bool noUnnamedFiles(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// An unnamed file is named through its link in /proc: without /proc, files are named at once.
bool canNameUnnamedFiles() {
    static const bool procThere = ::access("/proc/self/fd", F_OK) == 0;
    return procThere;
}

// Renames `from` to `to`, or where something stands at `to` and is to be left alone, to the
// first free "name (2).ext", "name (3).ext"... (ConflictRename) or not at all (ConflictSkip:
// EEXIST). Never through what stands there: each try is atomic.
int giveFinalName(const std::string& from, const std::string& to, int32_t onConflict) {
    if (onConflict == ConflictOverwrite)
        return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    const Target named = parseTarget(to);
    const int tries = onConflict == ConflictRename ? 10000 : 1;
    for (int n = 1; n <= tries; ++n) {
        const std::string path =
            n == 1 ? to : named.base + " (" + std::to_string(n) + ")." + named.ext;
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

} // namespace

Outputs::~Outputs() {
    for (auto& [page, file] : files_) {
        if (file.fd >= 0)
            ::close(file.fd);
        if (!file.temporary.empty())
            removeRegular(file.temporary);
    }
}

int Outputs::create(int page, int first, int last, int pageCount, int* fd) {
    const bool valid = multiPage_ ? page == 0 : page >= first && page <= last && page >= 1;
    if (!valid || pageCount < 1 || files_.count(page))
        return EPERM;
    File file;
    file.final = finalName(page, pageCount);
    // Unnamed until kept: a file cut short has no name to remove, whoever dies.
    if (canNameUnnamedFiles()) {
        file.fd = ::open(folderOf(file.final).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (file.fd < 0 && !noUnnamedFiles(errno))
            return errno;
    }
    // Otherwise under a fresh name, created exclusively: never through anything planted there.
    for (int attempt = 0; file.fd < 0 && attempt < kNameAttempts; ++attempt) {
        file.temporary = temporaryName(file.final);
        file.fd = ::open(file.temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         0666);
        if (file.fd < 0 && errno != EEXIST)
            return errno;
    }
    if (file.fd < 0)
        return EEXIST;
    *fd = file.fd;
    files_.emplace(page, std::move(file));
    return 0;
}

std::string Outputs::finalName(int page, int pageCount) const {
    if (!nameTemplate_.empty())
        return templateFileName(target_, nameTemplate_, page, pageCount);
    return page == 0 ? target_.base + "." + target_.ext : pageFileName(target_, page, pageCount);
}

int Outputs::standing(int page, int pageCount) const {
    struct stat st {};
    if (onConflict_ != ConflictSkip || pageCount < 1)
        return 0;
    return ::lstat(finalName(page, pageCount).c_str(), &st) == 0 ? EEXIST : 0;
}

// Links an unnamed file under a fresh temporary name (the final one is replaced by a rename).
int Outputs::name(File& file) {
    if (!file.temporary.empty())
        return 0;
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file.fd);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string temporary = temporaryName(file.final);
        if (::linkat(AT_FDCWD, self, AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            file.temporary = temporary;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

int Outputs::keep(int page) {
    const auto found = files_.find(page);
    if (found == files_.end() || found->second.fd < 0)
        return EPERM;
    File& file = found->second;
    int rc = name(file);
    if (rc == 0)
        rc = giveFinalName(file.temporary, file.final, onConflict_);
    ::close(file.fd);
    file.fd = -1;
    if (rc == 0)
        file.temporary.clear(); // kept: no longer ours to remove
    else if (rc == EEXIST && onConflict_ == ConflictSkip)
        rc = 0; // what stands there stays; ours goes with the call
    return rc;
}

} // namespace pxraster
