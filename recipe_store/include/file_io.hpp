#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Reading and writing whole files, the one way the program does it.
namespace quendelin::FileIo {

// Writes all of `bytes`, however many calls it takes; false on the first error.
bool writeAll(int fd, std::string_view bytes);

// The bytes of a regular file; nothing when the path names no regular file (a FIFO or a device
// is never opened, so nothing blocks), when it cannot be read, or when it holds more than
// `maxBytes`.
std::optional<std::string> readRegular(const std::filesystem::path& path, std::uintmax_t maxBytes);

} // namespace quendelin::FileIo
