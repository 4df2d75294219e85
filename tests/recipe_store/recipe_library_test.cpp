/*
 * Tests the recipe library directory. list gives the names ending in ".rezept" in a fixed display
 * order, pathOf joins a directory and a name as text, and create makes the directory together with
 * its parents. Each listing case builds its files and directories in a fresh temporary directory
 * and lists it twice.
 */
#include "case_name.hpp"
#include "recipe_library.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace quendelin {
namespace {

using testing::TempDir;
using Names = std::vector<std::string>;

// In the cases below the order is descending, with ASCII letters compared regardless of case and
// other bytes by unsigned value. So "b.rezept" stands before "B.rezept", and E4 before C3 before
// 'Z'. The extension matches in any letter case, directories and hidden names are listed, and any
// name not ending in ".rezept" is left out.
struct ListCase {
    const char* what;
    Names files;       // created as files
    Names directories; // created as directories
    Names expected;
};
QUENDELIN_PRINTS_AS_WHAT(ListCase)

class RecipeLibraryList : public ::testing::TestWithParam<ListCase> {};

TEST_P(RecipeLibraryList, ListsRecipesInDisplayOrder) {
    TempDir dir;
    for (const auto& name : GetParam().files)
        testing::writeBytes(dir / name, "x");
    for (const auto& name : GetParam().directories)
        std::filesystem::create_directory(dir / name);
    EXPECT_EQ(RecipeLibrary::list(dir.path()), GetParam().expected);
    // A second listing must give the same order, so that order cannot depend on directory
    // iteration.
    EXPECT_EQ(RecipeLibrary::list(dir.path()), GetParam().expected) << "a second listing differs";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, RecipeLibraryList, ::testing::Values(
    ListCase{"reversed", {"b.rezept", "c.rezept", "a.rezept"}, {}, {"c.rezept", "b.rezept", "a.rezept"}},
    ListCase{"one", {"Kartoffelsuppe.rezept"}, {}, {"Kartoffelsuppe.rezept"}},
    ListCase{"no recipe",
             {"notiz.txt", "alt.rezept.bak", "rezept", ".quendelin-0123456789ab.part"}, {}, {}},
    ListCase{"letter case ignored in order and extension",
             {"b.rezept", "A.REZEPT", "c.Rezept", "B.rezept"}, {},
             {"c.Rezept", "b.rezept", "B.rezept", "A.REZEPT"}},
    ListCase{"directories, hidden files and the bare extension",
             {".versteckt.rezept", ".rezept"}, {"alt.rezept"},
             {"alt.rezept", ".versteckt.rezept", ".rezept"}},
    ListCase{"bytes compared unsigned after ascii",
             {"Zwiebel.rezept", "\xC3\x84pfel.rezept", "\xE4pfel.rezept"}, {},
             {"\xE4pfel.rezept", "\xC3\x84pfel.rezept", "Zwiebel.rezept"}}),
    testing::CaseName{});
// clang-format on

TEST(RecipeLibrary, MissingDirectoryListsNothing) {
    TempDir dir;
    // A missing directory gives an empty list rather than a failure.
    EXPECT_TRUE(RecipeLibrary::list(dir / "fehlt").empty());
}

TEST(RecipeLibrary, PathOfIsAPlainConcatenation) {
    const std::filesystem::path dir = "/var/lib/rezepte";
    EXPECT_EQ(RecipeLibrary::pathOf(dir, "Kartoffelsuppe.rezept").native(),
              "/var/lib/rezepte/Kartoffelsuppe.rezept");
    // No separator is dropped or added: an empty name leaves the trailing slash in place.
    EXPECT_EQ(RecipeLibrary::pathOf(dir, "").native(), "/var/lib/rezepte/");
    // An absolute name must not escape the directory as operator/ would let it.
    EXPECT_EQ(RecipeLibrary::pathOf(dir, "/etc/passwd").native(), "/var/lib/rezepte//etc/passwd");
}

} // namespace
} // namespace quendelin

namespace quendelin {
namespace {

TEST(RecipeLibrary, CreateMakesTheDirectoryWithItsParentsForTheUserAlone) {
    testing::TempDir home;
    const auto library = home / ".local/share/quendelin/library";
    // With umask 022 the expected mode is 0777 & ~022 = 0755. The old mask is restored right
    // after, so the rest of the process keeps it.
    const mode_t before = ::umask(022);
    EXPECT_TRUE(RecipeLibrary::create(library));
    ::umask(before);
    for (const auto& dir : {home / ".local", home / ".local/share",
                            home / ".local/share/quendelin", library}) {
        struct stat info {};
        ASSERT_EQ(::stat(dir.c_str(), &info), 0) << dir;
        EXPECT_EQ(info.st_mode & 07777, 0755u) << dir;
    }
    // Once more: what is there stays, with what it holds.
    testing::writeBytes(library / "a.rezept", "a");
    EXPECT_TRUE(RecipeLibrary::create(library));
    EXPECT_EQ(testing::readBytes(library / "a.rezept"), "a");
}

TEST(RecipeLibrary, CreateFailsWhereNoDirectoryCanBe) {
    testing::TempDir home;
    testing::writeBytes(home / "datei", "x");
    EXPECT_FALSE(RecipeLibrary::create(home / "datei"));
    EXPECT_FALSE(RecipeLibrary::create(home / "datei/library"));
    // A relative path and an empty path are refused, as are paths where a file already stands.
    EXPECT_FALSE(RecipeLibrary::create("relative/library"));
    EXPECT_FALSE(RecipeLibrary::create(""));
}

} // namespace
} // namespace quendelin
