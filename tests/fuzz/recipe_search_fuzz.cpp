// The search over a recipe's text. The text comes from files that others wrote, the words from
// the keyboard or the clipboard; whatever they hold, folding must not break, and a word copied
// out of a recipe must find that recipe again.
#include "cp1252.hpp"
#include "fuzz_check.hpp"
#include "recipe_search.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace quendelin;

namespace {

// The byte offsets at which the characters of valid UTF-8 start, and its end.
std::vector<std::size_t> characterStarts(std::string_view utf8) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0u) != 0x80u)
            starts.push_back(i);
    }
    starts.push_back(utf8.size());
    return starts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);

    // Any bytes at all, malformed UTF-8 included: folding takes them, and typed as they are,
    // they find themselves.
    for (const auto umlauts : {RecipeSearch::Umlauts::Plain, RecipeSearch::Umlauts::Spelled})
        FUZZ_CHECK(RecipeSearch::fold(input, umlauts).size() <= 2 * input.size());
    FUZZ_CHECK(RecipeSearch::Query(input).matches(RecipeSearch::fold(input), ""));

    // A recipe's text, as the reader gives it (Windows-1252 turned into UTF-8), and a piece of
    // it from one character to another, as a cook would copy it into the field.
    const std::string text = Cp1252::toUtf8(input);
    const std::vector<std::size_t> starts = characterStarts(text);
    const std::size_t characters = starts.size() - 1;
    const std::size_t from = data[0] % (characters + 1);
    const std::size_t to = from + data[1] % (characters - from + 1);
    const std::string piece = text.substr(starts[from], starts[to] - starts[from]);
    const std::string folded = RecipeSearch::fold(text);

    const RecipeSearch::Query query(piece);
    FUZZ_CHECK(query.matches("", folded));
    FUZZ_CHECK(query.matches(folded, ""));
    RecipeSearch::Index index({text, "x"});
    FUZZ_CHECK(index.setText(1, folded));
    const std::vector<std::size_t> found = index.find(query);
    FUZZ_CHECK(found == (std::vector<std::size_t>{0, 1}));
    return 0;
}
