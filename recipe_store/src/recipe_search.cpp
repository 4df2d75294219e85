#include "recipe_search.hpp"

#include "file_io.hpp"
#include "recipe_file.hpp"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quendelin::RecipeSearch {
namespace {

// The folded form of a character of Windows-1252 beyond ASCII; empty for one that stays.
std::string_view foldedLatin(char32_t c, Umlauts umlauts) {
    const bool spelled = umlauts == Umlauts::Spelled;
    // clang-format off
    switch (c) {
    case U'\u00A0': // no-break space
        return " ";
    case U'À': case U'Á': case U'Â': case U'Ã': case U'Å':
    case U'à': case U'á': case U'â': case U'ã': case U'å':
        return "a";
    case U'Ä': case U'ä':
        return spelled ? "ae" : "a";
    case U'Æ': case U'æ':
        return "ae";
    case U'Ç': case U'ç':
        return "c";
    case U'È': case U'É': case U'Ê': case U'Ë': case U'è': case U'é': case U'ê': case U'ë':
        return "e";
    case U'Ì': case U'Í': case U'Î': case U'Ï': case U'ì': case U'í': case U'î': case U'ï':
        return "i";
    case U'Ð': case U'ð':
        return "d";
    case U'Ñ': case U'ñ':
        return "n";
    case U'Ò': case U'Ó': case U'Ô': case U'Õ': case U'Ø':
    case U'ò': case U'ó': case U'ô': case U'õ': case U'ø':
        return "o";
    case U'Ö': case U'ö':
        return spelled ? "oe" : "o";
    case U'Œ': case U'œ':
        return "oe";
    case U'Ù': case U'Ú': case U'Û': case U'ù': case U'ú': case U'û':
        return "u";
    case U'Ü': case U'ü':
        return spelled ? "ue" : "u";
    case U'Ý': case U'ý': case U'ÿ': case U'Ÿ':
        return "y";
    case U'Þ': case U'þ':
        return "th";
    case U'ß': case U'ẞ':
        return "ss";
    case U'Š': case U'š':
        return "s";
    case U'Ž': case U'ž':
        return "z";
    default:
        return {};
    }
    // clang-format on
}

// The length of the UTF-8 sequence at `text`, and its character; 0 for a byte that starts no
// well-formed sequence.
std::size_t decode(std::string_view text, char32_t& c) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0Fu;
    } else {
        return 0; // four-byte sequences fold to themselves anyway
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u)
            return 0;
        c = (c << 6) | (byte(i) & 0x3Fu);
    }
    return length;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// "ae", "oe" and "ue" as the one vowel that a folded umlaut became.
std::string contractSpelledUmlauts(std::string_view folded) {
    std::string out;
    out.reserve(folded.size());
    for (std::size_t i = 0; i < folded.size(); ++i) {
        out += folded[i];
        if ((folded[i] == 'a' || folded[i] == 'o' || folded[i] == 'u') && i + 1 < folded.size() &&
            folded[i + 1] == 'e')
            ++i;
    }
    return out;
}

// Whether `word` occurs in `text`. Each key press runs this over every recipe of the library,
// so it looks at sixteen places at once: where the word's first and last letters both stand,
// and only there, it compares the whole word. Letters of a recipe are seldom both right by
// chance, so this runs at several bytes per cycle where a letter-by-letter search (memmem,
// std::string::find) takes a cycle or more per byte.
bool contains(std::string_view text, std::string_view word) {
    const std::size_t n = word.size();
    if (n == 0)
        return true;
    if (n > text.size())
        return false;
    if (n == 1)
        return std::memchr(text.data(), word[0], text.size()) != nullptr;
    const char* const data = text.data();
    const std::size_t starts = text.size() - n + 1; // the places where the word may begin
    std::size_t at = 0;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(word[0]);
    const __m128i last = _mm_set1_epi8(word[n - 1]);
    for (; at + 16 <= starts; at += 16) {
        const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i tails =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + n - 1));
        auto candidates = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(heads, first), _mm_cmpeq_epi8(tails, last))));
        while (candidates != 0) {
            const auto offset = static_cast<std::size_t>(__builtin_ctz(candidates));
            if (std::memcmp(data + at + offset + 1, word.data() + 1, n - 2) == 0)
                return true;
            candidates &= candidates - 1;
        }
    }
#endif
    for (; at < starts; ++at) {
        if (data[at] == word[0] && data[at + n - 1] == word[n - 1] &&
            std::memcmp(data + at + 1, word.data() + 1, n - 2) == 0)
            return true;
    }
    return false;
}

// Texts are kept in blocks that grow from a few kilobytes (a small library) to a megabyte and
// then stay at that size, so that the index grows without copying what it holds and without
// the slack of one doubling buffer.
constexpr std::size_t firstBlockBytes = 4u << 10;
constexpr std::size_t blockBytes = 1u << 20;

} // namespace

std::string fold(std::string_view utf8, Umlauts umlauts) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const char byte = utf8[i];
        if (static_cast<unsigned char>(byte) < 0x80) {
            out += (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : byte;
            ++i;
            continue;
        }
        char32_t c = 0;
        const std::size_t length = decode(utf8.substr(i), c);
        if (length == 0) {
            out += byte;
            ++i;
            continue;
        }
        const std::string_view folded = foldedLatin(c, umlauts);
        if (!folded.empty())
            out += folded;
        else
            out.append(utf8.substr(i, length));
        i += length;
    }
    return out;
}

Query::Query(std::string_view typed) {
    const std::string plain = fold(typed);
    const std::string spelled = fold(typed, Umlauts::Spelled);
    // Both foldings keep the blanks where they were, so they split into the same words.
    const auto split = [](std::string_view text) {
        std::vector<std::string_view> words;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (i == text.size() || isBlank(text[i])) {
                if (i > start)
                    words.push_back(text.substr(start, i - start));
                start = i + 1;
            }
        }
        return words;
    };
    const std::vector<std::string_view> plainWords = split(plain);
    const std::vector<std::string_view> spelledWords = split(spelled);
    for (std::size_t w = 0; w < plainWords.size(); ++w) {
        // "kase" finds "Käse" as it stands; "Käse" finds "Kaese" spelled out; "Kaese" finds
        // "Käse" once its "ae" is taken for the umlaut.
        Word word{std::string(plainWords[w])};
        for (std::string other : {std::string(spelledWords[w]), contractSpelledUmlauts(word[0])}) {
            if (std::find(word.begin(), word.end(), other) == word.end())
                word.push_back(std::move(other));
        }
        if (std::find(words_.begin(), words_.end(), word) == words_.end())
            words_.push_back(std::move(word));
    }
    // The longest words first: they rule out the most entries for the least work.
    std::stable_sort(words_.begin(), words_.end(), [](const Word& a, const Word& b) {
        return a.front().size() > b.front().size();
    });
}

bool Query::matches(std::string_view foldedName, std::string_view foldedText) const {
    return std::all_of(words_.begin(), words_.end(), [&](const Word& word) {
        return std::any_of(word.begin(), word.end(), [&](const std::string& spelling) {
            return contains(foldedName, spelling) || contains(foldedText, spelling);
        });
    });
}

Index::Index(const std::vector<std::string>& names)
    : texts_(names.size())
    , hasText_(names.size(), false) {
    names_.reserve(names.size());
    for (const std::string& name : names)
        names_.push_back(append(nameBlocks_, fold(name)));
}

Index::Span Index::append(std::vector<std::string>& blocks, std::string_view folded) const {
    if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < folded.size()) {
        const std::size_t previous = blocks.empty() ? 0 : blocks.back().capacity();
        const std::size_t next = std::clamp(previous * 2, firstBlockBytes, blockBytes);
        blocks.emplace_back();
        blocks.back().reserve(std::max(next, folded.size()));
    }
    std::string& block = blocks.back();
    const Span span{static_cast<std::uint32_t>(blocks.size() - 1),
                    static_cast<std::uint32_t>(block.size()),
                    static_cast<std::uint32_t>(folded.size())};
    block.append(folded);
    return span;
}

std::string_view Index::view(const Span& span, const std::vector<std::string>& blocks) const {
    if (span.length == 0)
        return {};
    return std::string_view(blocks[span.block]).substr(span.offset, span.length);
}

bool Index::setText(std::size_t entry, std::string_view folded) {
    if (entry >= texts_.size() || hasText_[entry] || folded.size() > maxTextBytes - textBytes_)
        return false;
    texts_[entry] = append(textBlocks_, folded);
    hasText_[entry] = true;
    textBytes_ += folded.size();
    return true;
}

bool Index::hasText(std::size_t entry) const {
    return entry < hasText_.size() && hasText_[entry];
}

std::vector<std::size_t> Index::find(const Query& query) const {
    std::vector<std::size_t> found;
    found.reserve(names_.size());
    for (std::size_t entry = 0; entry < names_.size(); ++entry) {
        if (query.matches(view(names_[entry], nameBlocks_), view(texts_[entry], textBlocks_)))
            found.push_back(entry);
    }
    return found;
}

std::size_t Index::memoryBytes() const {
    std::size_t bytes = sizeof(*this);
    for (const auto* blocks : {&nameBlocks_, &textBlocks_}) {
        bytes += blocks->capacity() * sizeof(std::string);
        for (const std::string& block : *blocks)
            bytes += block.capacity();
    }
    bytes += (names_.capacity() + texts_.capacity()) * sizeof(Span);
    bytes += hasText_.capacity() / 8;
    return bytes;
}

std::optional<std::string> readText(const std::filesystem::path& path) {
    const std::optional<std::string> bytes = FileIo::readRegular(path, maxFileBytes);
    if (!bytes)
        return std::nullopt;
    const std::optional<RecipeLines> recipe = RecipeFile::parse(*bytes);
    if (!recipe)
        return std::nullopt;
    std::string text;
    for (const auto* section : {&recipe->title, &recipe->ingredients, &recipe->preparation,
                                &recipe->remarks, &recipe->author}) {
        for (const std::string& line : *section) {
            text += fold(line);
            text += '\n';
        }
    }
    return text;
}

} // namespace quendelin::RecipeSearch
