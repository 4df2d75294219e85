// What the window shows for any recipe file: the headings in their places and exactly the
// file's lines between them, whatever the file holds (a title line that looks like a heading
// included).
#include "fuzz_check.hpp"
#include "recipe_file.hpp"
#include "recipe_view.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace quendelin;

namespace {

const std::string kSeparator(29, '=');

// Checks that `lines` stand in `viewer` from `at` on, and moves `at` past them.
void expectLines(const std::vector<std::string>& viewer, std::size_t& at,
                 const std::vector<std::string>& lines) {
    FUZZ_CHECK(at + lines.size() <= viewer.size());
    for (const std::string& line : lines)
        FUZZ_CHECK(viewer[at++] == line);
}

void expectLine(const std::vector<std::string>& viewer, std::size_t& at, std::string_view line) {
    FUZZ_CHECK(at < viewer.size());
    FUZZ_CHECK(viewer[at++] == line);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<RecipeLines> recipe =
        RecipeFile::parse({reinterpret_cast<const char*>(data), size});
    if (!recipe)
        return 0;
    const RecipeView::Lines lines = RecipeView::compose(*recipe);
    const std::vector<std::string>& viewer = lines.viewer;

    // The blank line above the title only when there is a title; after it the title, the
    // separator, "ZUTATEN:" and a blank line, the ingredients, separator and "ZUBEREITUNG:",
    // the preparation, separator and "BEMERKUNGEN:", the remarks.
    const std::size_t expected = (recipe->title.empty() ? 0 : 1) + recipe->title.size() + 3 +
                                 recipe->ingredients.size() + 2 + recipe->preparation.size() + 2 +
                                 recipe->remarks.size();
    FUZZ_CHECK(viewer.size() == expected);

    std::size_t at = 0;
    if (!recipe->title.empty())
        expectLine(viewer, at, "");
    expectLines(viewer, at, recipe->title);
    expectLine(viewer, at, kSeparator);
    expectLine(viewer, at, "ZUTATEN:");
    expectLine(viewer, at, "");
    expectLines(viewer, at, recipe->ingredients);
    expectLine(viewer, at, kSeparator);
    expectLine(viewer, at, "ZUBEREITUNG:");
    expectLines(viewer, at, recipe->preparation);
    expectLine(viewer, at, kSeparator);
    expectLine(viewer, at, "BEMERKUNGEN:");
    expectLines(viewer, at, recipe->remarks);
    FUZZ_CHECK(at == viewer.size());

    FUZZ_CHECK(lines.author.size() == recipe->author.size());
    for (std::size_t i = 0; i < lines.author.size(); ++i) {
        FUZZ_CHECK(lines.author[i].starts_with("AUTOR: "));
        FUZZ_CHECK(std::string_view(lines.author[i]).substr(7) == recipe->author[i]);
    }

    FUZZ_CHECK(RecipeView::compose(*recipe) == lines);
    return 0;
}
