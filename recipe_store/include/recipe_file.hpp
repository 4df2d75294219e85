#pragma once

#include "recipe.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The ".rezept" file: five sections in field order, each followed by a line "%", every line
// ended by CR LF, all in Windows-1252. Files travel unchanged between installations, so the
// byte layout is fixed for good.
namespace quendelin::RecipeFile {

// No real recipe comes near either bound; a file beyond them is not a recipe, and reading it
// must not cost the user's memory (a string per line).
inline constexpr std::uintmax_t maxBytes = 64u << 20;
inline constexpr std::size_t maxLines = 1'000'000;

// What every recipe file name ends in.
inline constexpr std::string_view extension = ".rezept";

// The title followed by ".rezept", unchanged: nothing is replaced, trimmed or cut.
std::string fileNameFor(std::string_view title);

// A recipe that can be written and published: the name of its file and the file's bytes.
struct Prepared {
    std::string fileName;
    std::string bytes;
};

// Whether a recipe can be written into `dir` and published under its file name, and if not,
// why. The one place for these rules: the dialog asks before anything happens, and what it is
// given is what the publisher writes and sends.
struct Verdict {
    std::optional<Prepared> prepared; // when the recipe can be saved as it stands
    // The characters that Windows-1252 cannot hold, each once, in field order (title,
    // ingredients, preparation, remarks, author); never replaced behind the user's back.
    std::vector<std::string> unrepresentable;
    // The title followed by ".rezept" names one plain file that fits `dir`: no other directory,
    // no control character, not longer than the file system allows.
    bool titleIsFileName = true;
};
Verdict prepare(const Recipe& recipe, const std::filesystem::path& dir);

// The bytes of the recipe's file; none when a field holds a character that Windows-1252
// cannot hold.
std::optional<std::string> encode(const Recipe& recipe);

// Writes the recipe so that the file at `path` is afterwards either the complete new recipe
// or, on any failure, exactly what it was before; nothing partial is ever left behind. False,
// and nothing written, when a field holds a character that Windows-1252 cannot hold.
bool write(const std::filesystem::path& path, const Recipe& recipe);

// Reads any file, not only those that write() produced: LF, CR, CR LF and NUL end a line,
// and the reader stops at the fifth "%" line or at the end of the file, whichever comes
// first. Sections that the file does not reach are empty. No result for what is not a
// regular file (missing, a directory, a FIFO, a device), for a file larger than maxBytes and
// for one of more than maxLines lines before its fifth "%".
std::optional<RecipeLines> read(const std::filesystem::path& path);

// The same splitting for bytes in memory.
std::optional<RecipeLines> parse(std::string_view bytes);

} // namespace quendelin::RecipeFile
