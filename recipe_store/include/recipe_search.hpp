#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Finding recipes by what the cook types: every word must occur in the file's name or its
// text. Letter case, accents and the spellings of umlauts and of ß do not matter; a cook types
// "kase", "Kaese" or "Käse" for the same cheese, and "Strasse" where the recipe says "Straße".
namespace quendelin::RecipeSearch {

// No real recipe comes near a megabyte; a larger file is found by its name only, so that one
// odd file cannot take the memory that the whole library's texts need.
inline constexpr std::uintmax_t maxFileBytes = 1u << 20;
// All texts of one library together: some 30 000 recipes of the usual size. Files beyond are
// found by their names only.
inline constexpr std::size_t maxTextBytes = 64u << 20;

// How an umlaut is written in the folded form: as its plain vowel ("a") or as the vowel and
// "e" ("ae"), the way it is typed on a keyboard without umlauts.
enum class Umlauts { Plain, Spelled };

// UTF-8 text in the form in which it is compared: lower case, ß and ẞ as "ss", accented
// letters as their plain letters, a no-break space as a blank, umlauts as `umlauts` says.
// Every character is folded on its own, so a piece of a text always folds to a piece of the
// folded text. Characters outside Windows-1252 stay as they are.
std::string fold(std::string_view utf8, Umlauts umlauts = Umlauts::Plain);

// What the cook typed: words separated by blanks.
class Query {
public:
    explicit Query(std::string_view typed);

    bool empty() const { return words_.empty(); }

    // True when every word occurs in one of the texts, each folded with Umlauts::Plain.
    bool matches(std::string_view foldedName, std::string_view foldedText) const;

private:
    // The spellings under which one word may stand in a folded text; any one of them is enough.
    using Word = std::vector<std::string>;
    std::vector<Word> words_;
};

// The library's names and, as they are read, their texts, all folded once, so that each key
// the cook presses costs one pass over them.
class Index {
public:
    // The names in the order in which the list shows them.
    explicit Index(const std::vector<std::string>& names);

    std::size_t size() const { return names_.size(); }

    // Gives an entry its folded text. False when the entry has one already or when the texts
    // would go beyond maxTextBytes; the entry is then found by its name only.
    bool setText(std::size_t entry, std::string_view folded);
    bool hasText(std::size_t entry) const;

    // The entries whose name or text hold every word, in list order; all of them for an
    // empty query.
    std::vector<std::size_t> find(const Query& query) const;

    // The bytes the index holds: folded names and texts, with what keeps them apart.
    std::size_t memoryBytes() const;

private:
    struct Span {
        std::uint32_t block = 0, offset = 0, length = 0;
    };
    std::string_view view(const Span& span, const std::vector<std::string>& blocks) const;
    Span append(std::vector<std::string>& blocks, std::string_view folded) const;

    std::vector<std::string> nameBlocks_, textBlocks_;
    std::vector<Span> names_, texts_;
    std::vector<bool> hasText_;
    std::size_t textBytes_ = 0;
};

// The searchable text of a recipe file: its five sections, folded with Umlauts::Plain, one
// line after another. Nothing for a file that cannot be read or holds more than maxFileBytes.
std::optional<std::string> readText(const std::filesystem::path& path);

} // namespace quendelin::RecipeSearch
