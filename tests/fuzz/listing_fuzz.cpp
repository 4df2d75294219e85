// The directory listing parser against whatever a server sends. Every name it gives is
// downloaded and written into the library, so a name must be a real, single-line name, and
// a listing line can never turn into two files.
#include "fuzz_check.hpp"
#include "listing.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace quendelin;

namespace {

// 2024-06-15 12:00 UTC: a fixed clock keeps every finding reproducible. Mid-year, so that
// listing times fall both into this year and into the last.
constexpr std::int64_t kNow = 1'718'452'800;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Counted independently of the parser: every CR and every LF ends a line (a CR LF pair leaves
// an empty piece between them, which is blank and so not counted).
std::size_t nonBlankLines(std::string_view text) {
    std::size_t count = 0;
    while (true) {
        const std::size_t end = text.find_first_of("\r\n");
        const std::string_view line = text.substr(0, end);
        if (!std::all_of(line.begin(), line.end(), isBlank))
            ++count;
        if (end == std::string_view::npos)
            return count;
        text.remove_prefix(end + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Listing listing = parseListing(text, kNow);

    FUZZ_CHECK(listing.files.size() + listing.unreadableLines <= nonBlankLines(text));
    for (const RemoteFile& file : listing.files) {
        FUZZ_CHECK(!file.name.empty());
        FUZZ_CHECK(file.name.find_first_of("\r\n") == std::string::npos);
        FUZZ_CHECK(std::string_view("-dlbcps").find(file.type) != std::string_view::npos);
        if (file.type == 'l')
            FUZZ_CHECK(file.name.find(" -> ") == std::string::npos);
    }
    FUZZ_CHECK(parseListing(text, kNow) == listing);
    return 0;
}
