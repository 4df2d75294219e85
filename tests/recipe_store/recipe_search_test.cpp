/*
 * Tests the search over recipe names and texts. fold turns text into the compared form. A Query
 * splits what is typed into words, each of which must occur in the folded name or the folded text.
 * An Index holds the names and, once given, each entry's text, and find answers in list order.
 * readText gives the folded text of a recipe file. Umlauts typed either way find umlauts written
 * either way.
 */
#include "case_name.hpp"
#include "recipe_search.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

namespace quendelin {
namespace {

using testing::TempDir;

// Umlauts become a plain vowel, or the vowel and e when spelled. ß and ẞ become ss in both forms,
// and accents and the marks of Œ, Š and Ÿ go. A no-break space becomes a space. Signs, other
// scripts and malformed bytes pass unchanged. The malformed literal is split after \xC3 because
// the escape would otherwise take b, a hex digit, into itself.
struct FoldCase {
    const char* what;
    std::string text;
    // plain is the default fold; spelled is the fold with Umlauts::Spelled.
    std::string plain, spelled;
};
QUENDELIN_PRINTS_AS_WHAT(FoldCase)

class RecipeSearchFold : public ::testing::TestWithParam<FoldCase> {};

TEST_P(RecipeSearchFold, GivesTheComparedForm) {
    EXPECT_EQ(RecipeSearch::fold(GetParam().text), GetParam().plain);
    EXPECT_EQ(RecipeSearch::fold(GetParam().text, RecipeSearch::Umlauts::Spelled),
              GetParam().spelled);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, RecipeSearchFold, ::testing::Values(
    FoldCase{"letter case", "Apfel MIT Zimt", "apfel mit zimt", "apfel mit zimt"},
    FoldCase{"umlauts both ways", "Käse Öl ÜBER", "kase ol uber", "kaese oel ueber"},
    FoldCase{"sharp s and its capital", "Straße STRAẞE", "strasse strasse", "strasse strasse"},
    FoldCase{"accents", "Crème Brûlée à la Façon", "creme brulee a la facon",
             "creme brulee a la facon"},
    FoldCase{"ligatures and the letters of 80-9F", "Œuf Šašlik Ÿ", "oeuf saslik y",
             "oeuf saslik y"},
    FoldCase{"no-break space is a blank", "500\u00A0g", "500 g", "500 g"},
    FoldCase{"signs stay", "5 € – „gut“ ½", "5 € – „gut“ ½", "5 € – „gut“ ½"},
    FoldCase{"other scripts stay", "Ωμέγα", "Ωμέγα", "Ωμέγα"},
    FoldCase{"malformed bytes stay", "a\xC3" "b\xFF\xE2\x82", "a\xC3" "b\xFF\xE2\x82",
             "a\xC3" "b\xFF\xE2\x82"}),
    testing::CaseName{});
// clang-format on

struct MatchCase {
    const char* what;
    std::string typed, name, text;
    bool found;
};
QUENDELIN_PRINTS_AS_WHAT(MatchCase)

class RecipeSearchQuery : public ::testing::TestWithParam<MatchCase> {};

// As the cases below show, words are split at any run of blanks, and each word must occur in the
// name or in the text. A word also matches as a piece of a longer one. No match runs across a line
// end or from the name into the text.
TEST_P(RecipeSearchQuery, FindsEveryWordInTheNameOrTheText) {
    // The query folds what is typed itself, so it gets the raw input while the name and text are
    // folded first.
    const RecipeSearch::Query query(GetParam().typed);
    EXPECT_EQ(query.matches(RecipeSearch::fold(GetParam().name), RecipeSearch::fold(GetParam().text)),
              GetParam().found);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, RecipeSearchQuery, ::testing::Values(
    MatchCase{"a word of the title", "suppe", "a.rezept", "Kartoffelsuppe\nOma\n", true},
    MatchCase{"letter case ignored", "KARTOFFEL", "a.rezept", "kartoffelsuppe\n", true},
    MatchCase{"a word of the name", "linsen", "Linsen mit Spätzle.rezept", "", true},
    MatchCase{"not there", "linsen", "Bohnen.rezept", "Bohnen\nSpeck\n", false},
    MatchCase{"two words, one in the name and one in the text", "spätzle oma",
              "Käsespätzle.rezept", "Mehl\nOma\n", true},
    MatchCase{"two words, one missing", "spätzle opa", "Käsespätzle.rezept", "Mehl\nOma\n",
              false},
    MatchCase{"words apart by any blanks", "  mehl\t eier ", "x.rezept", "Mehl 500g\nEier 5\n",
              true},
    MatchCase{"plain vowel finds the umlaut", "kase", "x.rezept", "Bergkäse 300g\n", true},
    MatchCase{"spelled umlaut finds the umlaut", "Kaese", "x.rezept", "Bergkäse 300g\n", true},
    MatchCase{"umlaut finds the spelled umlaut", "Käse", "x.rezept", "Bergkaese 300g\n", true},
    MatchCase{"umlaut finds the umlaut", "käse", "x.rezept", "BERGKÄSE\n", true},
    MatchCase{"capital umlaut spelled out", "OEL", "x.rezept", "Öl\n", true},
    MatchCase{"ss finds sharp s", "strasse", "x.rezept", "Straße\n", true},
    MatchCase{"sharp s finds ss", "Fuß", "x.rezept", "Schweinefuss\n", true},
    MatchCase{"a piece of a spelled umlaut as it stands", "es", "x.rezept", "Kaese\n", true},
    MatchCase{"accents ignored", "creme", "x.rezept", "Crème fraîche\n", true},
    MatchCase{"a word never runs over a line end", "zwiebelbutter", "x.rezept",
              "Zwiebel\nButter\n", false},
    MatchCase{"a word never runs from name into text", "rezeptmehl", "x.rezept", "Mehl\n",
              false},
    MatchCase{"the euro sign", "5€", "x.rezept", "Kosten: 5€\n", true}),
    testing::CaseName{});
// clang-format on

// The search looks at many places of a text at once; a word must be found wherever it stands,
// at the start, across those places' borders and at the very end, and a word that differs in
// one letter anywhere must not.
TEST(RecipeSearchQuery, FindsAWordWhereverItStands) {
    // Words of 2, 3, 5 and 17 letters, each placed at every offset in a text of 'z' up to 70 bytes
    // long. For "zim" in 5 bytes that gives "zimzz", "zzimz" and "zzzim".
    for (const std::string word : {"zi", "zim", "zimtz", "zimtzuckerzimtzuc"}) {
        for (std::size_t length = word.size(); length <= 70; ++length) {
            for (std::size_t at = 0; at + word.size() <= length; ++at) {
                std::string text(length, 'z');
                text.replace(at, word.size(), word);
                EXPECT_TRUE(RecipeSearch::Query(word).matches("", text))
                    << word << " at " << at << " of " << length;
                for (std::size_t wrong = 0; wrong < word.size(); ++wrong) {
                    std::string other = word;
                    // Each variant puts a 'y' at one place and must not match, unless the text
                    // holds that variant, which the find check rules out.
                    other[wrong] = 'y';
                    if (text.find(other) == std::string::npos) {
                        EXPECT_FALSE(RecipeSearch::Query(other).matches("", text))
                            << other << " in " << text;
                    }
                }
            }
        }
    }
}

TEST(RecipeSearchQuery, OfBlanksOnlyIsEmpty) {
    EXPECT_TRUE(RecipeSearch::Query("").empty());
    // Space, tab and the no-break space all count as blanks.
    EXPECT_TRUE(RecipeSearch::Query(" \t \u00A0").empty());
    EXPECT_FALSE(RecipeSearch::Query(" a ").empty());
}

TEST(RecipeSearchIndex, FindsByNameUntilTheTextIsThere) {
    RecipeSearch::Index index({"Zwiebelkuchen.rezept", "Apfelkuchen.rezept", "Suppe.rezept"});
    const RecipeSearch::Query kuchen("kuchen");
    const RecipeSearch::Query zimt("zimt");
    EXPECT_EQ(index.find(kuchen), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(index.find(zimt), std::vector<std::size_t>{});
    // A query without words matches every entry.
    EXPECT_EQ(index.find(RecipeSearch::Query(" ")), (std::vector<std::size_t>{0, 1, 2}));

    // The caller folds a text before it goes into the index.
    EXPECT_TRUE(index.setText(2, RecipeSearch::fold("Suppe\nZimt\n")));
    EXPECT_TRUE(index.setText(1, RecipeSearch::fold("Apfelkuchen\nZimt\n")));
    EXPECT_TRUE(index.hasText(1));
    EXPECT_FALSE(index.hasText(0));
    // In list order, whatever the order in which the texts came.
    EXPECT_EQ(index.find(zimt), (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(index.find(RecipeSearch::Query("zimt kuchen")), std::vector<std::size_t>{1});
    // An entry's text is given once; an entry beyond the list has none.
    EXPECT_FALSE(index.setText(1, "zimt"));
    EXPECT_FALSE(index.setText(3, "zimt"));
}

TEST(RecipeSearchIndex, KeepsItsTextsWithinTheBound) {
    RecipeSearch::Index index({"a.rezept", "b.rezept", "c.rezept"});
    // The first text takes all but 4 bytes of the bound. So "enten" (5 bytes) goes 1 byte over and
    // is refused, while "ente" (4 bytes) fits exactly.
    std::string big(RecipeSearch::maxTextBytes - 4, 'x');
    big.replace(0, 4, "gans");
    ASSERT_TRUE(index.setText(0, big));
    big = {};
    EXPECT_FALSE(index.setText(1, "enten"));
    // A refused text leaves the entry without text, so it can still be found by its name alone.
    EXPECT_FALSE(index.hasText(1));
    EXPECT_TRUE(index.setText(2, "ente"));
    EXPECT_EQ(index.find(RecipeSearch::Query("gans")), std::vector<std::size_t>{0});
    EXPECT_EQ(index.find(RecipeSearch::Query("ente")), std::vector<std::size_t>{2});
    EXPECT_GE(index.memoryBytes(), RecipeSearch::maxTextBytes);
    // 4u << 20 is 4 MiB, the most this test allows above the size of the texts themselves.
    EXPECT_LT(index.memoryBytes(), RecipeSearch::maxTextBytes + (4u << 20));
}

TEST(RecipeSearchReadText, TakesTheFiveSectionsOfTheFile) {
    TempDir dir;
    // Windows-1252, as recipe files are; the "%" lines and what follows the fifth are no text.
    testing::writeBytes(dir / "r.rezept",
                        "K\xE4sesp\xE4tzle\r\n%\r\nM\xF6hren 2\r\n%\r\nStra\xDF" "e\r\n%\r\n"
                        "5 \x80\r\n%\r\nJ\xF6rg\r\n%\r\nnicht mehr\r\n");
    // Each section's lines end in \n, and the "%" lines are gone. The literal is split after \xDF
    // because the escape would otherwise take the e, a hex digit, into itself.
    EXPECT_EQ(RecipeSearch::readText(dir / "r.rezept"),
              "kasespatzle\nmohren 2\nstrasse\n5 €\njorg\n");
}

TEST(RecipeSearchReadText, GivesNothingForWhatItCannotRead) {
    TempDir dir;
    std::filesystem::create_directory(dir / "ordner.rezept");
    testing::writeBytes(dir / "gross.rezept", std::string(RecipeSearch::maxFileBytes + 1, 'a'));
    testing::writeBytes(dir / "genau.rezept", std::string(RecipeSearch::maxFileBytes, 'a'));
    EXPECT_EQ(RecipeSearch::readText(dir / "fehlt.rezept"), std::nullopt);
    EXPECT_EQ(RecipeSearch::readText(dir / "ordner.rezept"), std::nullopt);
    // One byte over maxFileBytes is refused, while a file of exactly that size still gives text,
    // even with no "%" line in it.
    EXPECT_EQ(RecipeSearch::readText(dir / "gross.rezept"), std::nullopt);
    EXPECT_NE(RecipeSearch::readText(dir / "genau.rezept"), std::nullopt);
}

} // namespace
} // namespace quendelin
