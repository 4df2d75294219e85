#include "atomic_file.hpp"

#include "file_io.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>

namespace quendelin::AtomicFile {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = ".quendelin-";
constexpr std::string_view kSuffix = ".part";
constexpr std::size_t kHexDigits = 12;

// Downloads run on several threads at once; each draws its names from a source of its own.
std::string randomTempName() {
    thread_local std::mt19937_64 random{(static_cast<std::uint64_t>(std::random_device{}()) << 32) ^
                                        std::random_device{}()};
    char name[32];
    std::snprintf(name, sizeof name, ".quendelin-%012llx.part",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFULL));
    return name;
}

fs::path dirOf(const fs::path& file) {
    fs::path dir = file.parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

bool syncPath(const fs::path& path, int flags) {
    const UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
    return fd && ::fsync(fd.get()) == 0;
}

} // namespace

Temp createIn(const fs::path& dir) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path candidate = dir / randomTempName();
        // O_EXCL keeps us off anybody else's file; 0666 lets the umask decide the rights.
        UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd)
            return Temp{std::move(fd), std::move(candidate)};
        if (errno != EEXIST)
            break;
    }
    return {};
}

bool isTempName(std::string_view name) {
    // Ours have twelve hex digits; any run of them (earlier versions, a shorter counter) is
    // still unmistakably ours.
    if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
        !name.ends_with(kSuffix))
        return false;
    const std::string_view digits =
        name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    return digits.size() <= 2 * kHexDigits &&
           std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<bool> commit(const std::vector<Staged>& staged) {
    std::vector<bool> placed(staged.size(), false);
    if (staged.empty())
        return placed;
    // The data must be on disk before a rename can make it visible, or a crash could leave an
    // empty file where the old one was. One file gets its own fsync; many get one sync of the
    // whole file system, which costs about as much as a single fsync.
    bool durable = false;
    if (staged.size() == 1) {
        durable = syncPath(staged.front().temp, O_RDONLY);
    } else {
        const UniqueFd fd(
            ::open(dirOf(staged.front().temp).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        durable = fd && ::syncfs(fd.get()) == 0;
    }
    // Data that may not be on disk never replaces a file that is.
    if (!durable) {
        for (const Staged& file : staged)
            discard(file.temp);
        return placed;
    }

    std::set<fs::path> dirs;
    for (std::size_t i = 0; i < staged.size(); ++i) {
        if (::rename(staged[i].temp.c_str(), staged[i].target.c_str()) == 0) {
            placed[i] = true;
            dirs.insert(dirOf(staged[i].target));
        } else {
            discard(staged[i].temp);
        }
    }
    for (const auto& dir : dirs)
        syncPath(dir, O_RDONLY | O_DIRECTORY);
    return placed;
}

bool replace(const fs::path& target, std::string_view bytes) {
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && (S_ISDIR(existing.st_mode) || ::access(target.c_str(), W_OK) != 0))
        return false;

    Temp temp = createIn(dirOf(target));
    if (!temp.fd)
        return false;
    bool ok = FileIo::writeAll(temp.fd.get(), bytes) && ::fsync(temp.fd.get()) == 0;
    if (ok && exists)
        ok = ::fchmod(temp.fd.get(), existing.st_mode & 07777) == 0;
    ok = temp.fd.close() && ok;
    ok = ok && ::rename(temp.path.c_str(), target.c_str()) == 0;
    if (!ok) {
        discard(temp.path);
        return false;
    }
    syncPath(dirOf(target), O_RDONLY | O_DIRECTORY);
    return true;
}

void discard(const fs::path& temp) {
    ::unlink(temp.c_str());
}

void removeLeftovers(const fs::path& dir, std::chrono::seconds age, std::time_t now) {
    const std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
    if (!handle)
        return;
    const int dirFd = ::dirfd(handle.get());
    const std::time_t cutoff = now - static_cast<std::time_t>(age.count());
    while (const dirent* entry = ::readdir(handle.get())) {
        if (!isTempName(entry->d_name))
            continue;
        struct stat info {};
        // Only regular files of ours; a link or a folder of that name is somebody else's.
        // The change time, not the modification time: a finished download carries the
        // listing's time, often hours old, while it waits for its place, and another running
        // copy of the program must not take it for a leftover. Every write and every change
        // of times moves the change time, and nothing can set it back.
        if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_ctime < cutoff)
            ::unlinkat(dirFd, entry->d_name, 0);
    }
}

} // namespace quendelin::AtomicFile
