#pragma once

#include "unique_fd.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <vector>

// Every write into a place the user relies on (the library, a published recipe) goes to a
// temp file beside its target first and takes the target's place only once it is complete
// and on disk: a full disk, a broken transfer or a crash never leaves half a file behind.
namespace quendelin::AtomicFile {

// A new, empty temp file. Hidden, and not ending in ".rezept", so that the library list never
// shows one; of fixed, short length, so that a target name close to the file system's limit
// still fits beside it.
struct Temp {
    UniqueFd fd;                // open for writing; not open when `path` is empty
    std::filesystem::path path; // empty when the directory takes no new file
};

// Mode 0666 less the umask, like any other file the user makes.
Temp createIn(const std::filesystem::path& dir);

// Whether a file name is one of our temp files: ".quendelin-", hex digits, ".part".
bool isTempName(std::string_view name);

// A finished temp file and the file whose place it is to take.
struct Staged {
    std::filesystem::path temp, target;
};

// Makes the finished temp files durable, then moves each onto its target in the given order
// (a later one of the same target wins) and makes the moves durable. A temp file that cannot
// take its target's place is removed, and that target stays as it was. Tells per file whether
// it took its place.
std::vector<bool> commit(const std::vector<Staged>& staged);

// Writes `bytes` so that `target` afterwards holds either exactly them or exactly what it held
// before. An existing file keeps its permissions; a read-only one, or a directory, is not
// replaced.
bool replace(const std::filesystem::path& target, std::string_view bytes);

// Removes a temp file that will not be used.
void discard(const std::filesystem::path& temp);

// Removes the temp files in `dir` that a killed run left behind: only ours, and only those
// whose change time lies more than `age` before `now`: no running copy of the program can
// still be using them. (A finished download carries an old modification time on purpose.)
void removeLeftovers(const std::filesystem::path& dir, std::chrono::seconds age,
                     std::time_t now = std::time(nullptr));

} // namespace quendelin::AtomicFile
