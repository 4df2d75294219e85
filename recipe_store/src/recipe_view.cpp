/*
 * Turns a parsed recipe into the lines a viewer shows: the title, then ingredients, preparation
 * and remarks, each after a separator and a heading, with the author lines kept apart. The path
 * overload reads the named library file and composes it, or gives nothing when reading fails.
 */
#include "recipe_view.hpp"

#include "recipe_file.hpp"
#include "recipe_library.hpp"

namespace quendelin::RecipeView {
namespace {

constexpr std::string_view kSeparator = "=============================";
constexpr std::string_view kAuthorPrefix = "AUTOR: ";

void append(std::vector<std::string>& to, const std::vector<std::string>& lines) {
    to.insert(to.end(), lines.begin(), lines.end());
}

} // namespace

Lines compose(const RecipeLines& recipe) {
    Lines lines;
    auto& viewer = lines.viewer;
    // The blank line sets the title off from the top edge; without a title it would only
    // push the first heading down.
    if (!recipe.title.empty())
        viewer.emplace_back();
    append(viewer, recipe.title);
    viewer.emplace_back(kSeparator);
    viewer.emplace_back("ZUTATEN:");
    // Only the ingredients heading is followed by a blank line; preparation and remarks start
    // right under theirs.
    viewer.emplace_back();
    append(viewer, recipe.ingredients);
    viewer.emplace_back(kSeparator);
    viewer.emplace_back("ZUBEREITUNG:");
    append(viewer, recipe.preparation);
    viewer.emplace_back(kSeparator);
    viewer.emplace_back("BEMERKUNGEN:");
    append(viewer, recipe.remarks);

    // Each author line is prefixed and goes to its own list; no author leaves that list empty.
    for (const std::string& author : recipe.author)
        lines.author.push_back(std::string(kAuthorPrefix) + author);
    return lines;
}

std::optional<Lines> compose(const std::filesystem::path& dir, std::string_view name) {
    const std::optional<RecipeLines> recipe = RecipeFile::read(RecipeLibrary::pathOf(dir, name));
    if (!recipe)
        return std::nullopt;
    return compose(*recipe);
}

} // namespace quendelin::RecipeView
