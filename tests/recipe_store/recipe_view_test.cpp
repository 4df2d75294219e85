/*
 * Tests that composing a recipe view turns a recipe file's bytes into viewer lines under fixed
 * headings and a separate list of author lines. The file's sections are divided by lines holding
 * exactly one percent sign, so lines such as "%%" or "% " stay as content. Each table row is
 * checked twice, once through a file written to a temporary directory and once from
 * RecipeFile::parse on the same bytes, and both routes must agree. A last test shows that a
 * missing name, file or directory gives no view at all.
 */
#include "case_name.hpp"
#include "recipe_file.hpp"
#include "recipe_view.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

namespace quendelin {
namespace {

using testing::TempDir;
using Lines = std::vector<std::string>;

// Separator that every table row expects before each of the three section headings.
const std::string kSep = "=============================";

struct ViewCase {
    const char* what;
    std::string bytes;
    // Expected viewer lines in order, as compose returns them.
    Lines viewer;
    // One "AUTOR: " line per line of the author section, and empty when that section has no lines.
    Lines author;
};
QUENDELIN_PRINTS_AS_WHAT(ViewCase)

class RecipeViewCompose : public ::testing::TestWithParam<ViewCase> {};

TEST_P(RecipeViewCompose, SetsTheSectionsUnderTheirHeadings) {
    TempDir dir;
    testing::writeBytes(dir / "r.rezept", GetParam().bytes);
    // compose returns both lists as one value, so a single comparison covers viewer and author
    // lines together.
    const RecipeView::Lines expected{GetParam().viewer, GetParam().author};
    EXPECT_EQ(RecipeView::compose(dir.path(), "r.rezept"), expected);

    // ASSERT rather than EXPECT, since the next line dereferences the parse result.
    const auto parsed = RecipeFile::parse(GetParam().bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(RecipeView::compose(*parsed), expected) << "composed from memory";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, RecipeViewCompose, ::testing::Values(
    ViewCase{"as the program writes it",
             "Suppe\r\n%\r\nKartoffeln 30kg\r\nM\xF6hren 2\r\n%\r\nKochen.\r\n%\r\n\r\n%\r\nOma\r\n%\r\n",
             {"", "Suppe", kSep, "ZUTATEN:", "", "Kartoffeln 30kg", "Möhren 2", kSep, "ZUBEREITUNG:",
              "Kochen.", kSep, "BEMERKUNGEN:", ""},
             {"AUTOR: Oma"}},
    ViewCase{"title of one empty line", "\n%\n%\n%\n%\n%\n",
             {"", "", kSep, "ZUTATEN:", "", kSep, "ZUBEREITUNG:", kSep, "BEMERKUNGEN:"}, {}},
    ViewCase{"no title line at all", "%\ni\n%\np\n%\nr\n%\n\n%\n",
             {kSep, "ZUTATEN:", "", "i", kSep, "ZUBEREITUNG:", "p", kSep, "BEMERKUNGEN:", "r"},
             {"AUTOR: "}},
    ViewCase{"lines kept exactly", " T \n%\n%%\n% \n%\n\tp\n%\n%\nJo\nAnn\n%\nnie gezeigt\n",
             {"", " T ", kSep, "ZUTATEN:", "", "%%", "% ", kSep, "ZUBEREITUNG:", "\tp", kSep,
              "BEMERKUNGEN:"},
             {"AUTOR: Jo", "AUTOR: Ann"}},
    ViewCase{"truncated file", "T\r%\rzu",
             {"", "T", kSep, "ZUTATEN:", "", "zu", kSep, "ZUBEREITUNG:", kSep, "BEMERKUNGEN:"}, {}},
    ViewCase{"empty file", "",
             {kSep, "ZUTATEN:", "", kSep, "ZUBEREITUNG:", kSep, "BEMERKUNGEN:"}, {}}),
    testing::CaseName{});
// clang-format on

TEST(RecipeView, IsNotOpenedWithoutAReadableFile) {
    TempDir dir;
    EXPECT_EQ(RecipeView::compose(dir.path(), ""), std::nullopt); // nothing selected
    // The directory exists, but it holds no file of that name.
    EXPECT_EQ(RecipeView::compose(dir.path(), "geloescht.rezept"), std::nullopt);
    // Here the directory itself does not exist.
    EXPECT_EQ(RecipeView::compose(dir / "fehlt", "r.rezept"), std::nullopt);
}

} // namespace
} // namespace quendelin
