// The Windows-1252 conversion both ways. Recipe files and remote names travel as
// Windows-1252 bytes and come back unchanged only if decoding never loses a byte and encoding
// never alters a character; and the dialog that names the characters a recipe cannot hold
// must agree with the encoder that refuses it.
#include "cp1252.hpp"
#include "fuzz_check.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace quendelin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // The input as Windows-1252 bytes: every byte string, NUL included, survives the trip
    // through UTF-8.
    const std::string decoded = Cp1252::toUtf8(input);
    const std::optional<std::string> back = Cp1252::fromUtf8(decoded);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(*back == input);
    FUZZ_CHECK(Cp1252::unrepresentable(decoded).empty());

    // The input as UTF-8 text, as the editor hands it over.
    const std::optional<std::string> encoded = Cp1252::fromUtf8(input);
    const std::vector<std::string> rejected = Cp1252::unrepresentable(input);
    FUZZ_CHECK(encoded.has_value() == rejected.empty());
    if (encoded) {
        // One byte per character at most, and nothing changed on the way.
        FUZZ_CHECK(encoded->size() <= input.size());
        FUZZ_CHECK(Cp1252::toUtf8(*encoded) == input);
    }
    for (std::size_t i = 0; i < rejected.size(); ++i) {
        FUZZ_CHECK(!rejected[i].empty());
        FUZZ_CHECK(std::find(rejected.begin() + static_cast<std::ptrdiff_t>(i) + 1, rejected.end(),
                             rejected[i]) == rejected.end());
        // Each one named is a single character that the encoder refuses on its own too.
        FUZZ_CHECK(!Cp1252::fromUtf8(rejected[i]).has_value());
        const std::vector<std::string> alone = Cp1252::unrepresentable(rejected[i]);
        FUZZ_CHECK(alone.size() == 1 && alone[0] == rejected[i]);
    }
    return 0;
}
