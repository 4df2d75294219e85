/*
 * Reads and writes whole files through raw descriptors: writeAll loops until every byte is out,
 * and readChunks streams 64 KiB chunks of a regular file to a callback under a byte cap, which
 * readRegular gathers into one string.
 */
#include "file_io.hpp"

#include "unique_fd.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quendelin::FileIo {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        // A write interrupted by a signal is retried, not reported.
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        // A short write leaves the rest; 10 bytes with 4 written loop again on the last 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool readChunks(const std::filesystem::path& path, std::uintmax_t maxBytes,
                const std::function<bool(std::string_view)>& take) {
    // Regular files only, checked before opening: opening a FIFO waits for a writer, and a
    // device may never end.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // Checked again on the open descriptor, since the path may have changed after stat.
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uintmax_t>(info.st_size) > maxBytes)
        return false;
    std::array<char, 64 * 1024> buffer;
    std::uintmax_t total = 0;
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        total += static_cast<std::uintmax_t>(got);
        // Counted as read, so a file that grew after fstat still fails.
        if (total > maxBytes)
            return false;
        // A false from the callback ends reading early but still counts as success.
        if (!take({buffer.data(), static_cast<std::size_t>(got)}))
            return true;
    }
}

std::optional<std::string> readRegular(const std::filesystem::path& path, std::uintmax_t maxBytes) {
    std::string bytes;
    const bool read = readChunks(path, maxBytes, [&bytes](std::string_view chunk) {
        bytes.append(chunk);
        return true;
    });
    return read ? std::optional<std::string>(std::move(bytes)) : std::nullopt;
}

} // namespace quendelin::FileIo
