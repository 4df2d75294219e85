/*
 * Tests the conversion between UTF-8 and Windows-1252 that recipe text passes through. fromUtf8
 * gives either the whole text in the code page or no value at all, toUtf8 converts back, and
 * unrepresentable names the characters that block fromUtf8. A table pins single mappings in both
 * directions, a loop covers all 256 bytes, and a parameterised suite covers the input that is
 * refused.
 */
#include "case_name.hpp"
#include "cp1252.hpp"

#include <gtest/gtest.h>

namespace quendelin {
namespace {

using Characters = std::vector<std::string>;

TEST(Cp1252, EveryByteSurvivesTheRoundTripThroughUtf8) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    // Every byte maps to a UTF-8 character and back to itself, including the five that have no
    // meaning in the code page, so reading and rewriting a file never changes its bytes.
    EXPECT_EQ(Cp1252::fromUtf8(Cp1252::toUtf8(all)), all);
    EXPECT_EQ(Cp1252::unrepresentable(Cp1252::toUtf8(all)), Characters{});
}

struct Mapping {
    const char* utf8;
    const char* cp1252;
};

TEST(Cp1252, MapsTheCodePageBothWays) {
    const Mapping table[] = {
        {"Möhren Äpfel üppig Spaß", "M\xF6hren \xC4pfel \xFCppig Spa\xDF"},
        {"€", "\x80"},
        {"Ÿ", "\x9F"},
        {"„Oma“", "\x84Oma\x93"},
        {"\u0081\u008D\u008F\u0090\u009D", "\x81\x8D\x8F\x90\x9D"}, // undefined in the code page
        {"ÿ", "\xFF"},
        {"\u00A0", "\xA0"},
        {"", ""},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.utf8);
        EXPECT_EQ(Cp1252::fromUtf8(row.utf8), row.cp1252);
        EXPECT_EQ(Cp1252::toUtf8(row.cp1252), row.utf8);
        // Each row converts, so unrepresentable must report nothing for it.
        EXPECT_EQ(Cp1252::unrepresentable(row.utf8), Characters{});
    }
}

struct RefusalCase {
    const char* what;
    std::string utf8;
    Characters unrepresentable;
};
QUENDELIN_PRINTS_AS_WHAT(RefusalCase)

class Cp1252Refusal : public ::testing::TestWithParam<RefusalCase> {};

// A text that would change on its way out is not converted at all, and the user is told which
// characters stand in the way.
TEST_P(Cp1252Refusal, NamesWhatCannotBeWrittenAndConvertsNothing) {
    EXPECT_EQ(Cp1252::fromUtf8(GetParam().utf8), std::nullopt);
    // Malformed input is reported as U+FFFD once, however many bad bytes there are: "\xFF → \xFE
    // ☺" gives {U+FFFD, →, ☺}. U+0080 is refused because byte 0x80 already stands for the euro
    // sign.
    EXPECT_EQ(Cp1252::unrepresentable(GetParam().utf8), GetParam().unrepresentable);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, Cp1252Refusal, ::testing::Values(
    RefusalCase{"outside the code page", "Pfeil →", {"→"}},
    RefusalCase{"beyond the BMP", "Suppe 🍲!", {"🍲"}},
    RefusalCase{"a control that 0x80 does not stand for", "\u0080", {"\u0080"}},
    RefusalCase{"each once in order of first appearance", "→ a 🍲 → ☺ € 🍲 ü", {"→", "🍲", "☺"}},
    RefusalCase{"at the very end", "Möhren →", {"→"}},
    RefusalCase{"cut short", "a\xC3", {"\uFFFD"}},
    RefusalCase{"overlong", "\xC0\xAF", {"\uFFFD"}},
    RefusalCase{"a surrogate", "\xED\xA0\x80", {"\uFFFD"}},
    RefusalCase{"beyond U+10FFFF", "\xF4\x90\x80\x80", {"\uFFFD"}},
    RefusalCase{"a lone continuation byte", "a\x80z", {"\uFFFD"}},
    RefusalCase{"windows-1252 bytes where utf-8 belongs", "\xF6rtlich \xFC", {"\uFFFD"}},
    RefusalCase{"malformed and unrepresentable mixed", "\xFF → \xFE ☺", {"\uFFFD", "→", "☺"}}),
    testing::CaseName{});
// clang-format on

} // namespace
} // namespace quendelin
