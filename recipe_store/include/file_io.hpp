#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Reading and writing whole files, the one way the program does it.
namespace quendelin::FileIo {

// Writes all of `bytes`, however many calls it takes; false on the first error.
bool writeAll(int fd, std::string_view bytes);

// Hands the bytes of a regular file to `take`, a chunk at a time, until the end of the file or
// until `take` answers false. False when the path names no regular file (a FIFO or a device is
// never opened, so nothing blocks), when it cannot be read, or when it holds more than
// `maxBytes`, even if it grows while it is read.
bool readChunks(const std::filesystem::path& path, std::uintmax_t maxBytes,
                const std::function<bool(std::string_view)>& take);

// The bytes of a regular file, by readChunks(); nothing where that fails.
std::optional<std::string> readRegular(const std::filesystem::path& path, std::uintmax_t maxBytes);

} // namespace quendelin::FileIo
