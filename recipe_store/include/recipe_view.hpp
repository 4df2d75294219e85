#pragma once

#include "recipe.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Turns a library file into what the window shows: the recipe under its German headings,
// and the author line.
namespace quendelin::RecipeView {

struct Lines {
    std::vector<std::string> viewer, author;

    bool operator==(const Lines&) const = default;
};

// The lines of a recipe as read from its file.
Lines compose(const RecipeLines& recipe);

// The library file `name` in `dir`, read and composed. No result when the file cannot be
// read (missing, a directory, no access, beyond the reader's bounds).
std::optional<Lines> compose(const std::filesystem::path& dir, std::string_view name);

} // namespace quendelin::RecipeView
