// The recipe reader against arbitrary bytes: a ".rezept" file may come from any program and
// any system (LF, CR, CR LF, NUL, stray bytes), and whatever it holds, the reader has to give
// back five sections of clean lines or a plain refusal.
#include "cp1252.hpp"
#include "fuzz_check.hpp"
#include "recipe_file.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace quendelin;

std::vector<const std::vector<std::string>*> sectionsOf(const RecipeLines& lines) {
    return {&lines.title, &lines.ingredients, &lines.preparation, &lines.remarks, &lines.author};
}

// One in-memory file for the whole run, rewritten for each input: reading it back through
// the file path costs a few system calls and no disk.
int scratchFile() {
    static const int fd = ::memfd_create("fuzz.rezept", MFD_CLOEXEC);
    return fd;
}

bool writeScratch(int fd, std::string_view bytes) {
    if (::ftruncate(fd, 0) != 0)
        return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<RecipeLines> parsed = RecipeFile::parse(bytes);

    // Every line takes at least one byte (its content or its ending), so an input within both
    // bounds can never be refused.
    if (size <= RecipeFile::maxBytes && size <= RecipeFile::maxLines)
        FUZZ_CHECK(parsed.has_value());
    if (!parsed)
        return 0;

    std::size_t total = 0;
    for (const std::vector<std::string>* section : sectionsOf(*parsed)) {
        total += section->size();
        for (const std::string& line : *section) {
            FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
            // A "%" line closes a section and is never part of one.
            FUZZ_CHECK(line != "%");
            // The lines are what the window shows and what a save writes back, so each must
            // turn into Windows-1252 again.
            FUZZ_CHECK(Cp1252::fromUtf8(line).has_value());
        }
    }
    FUZZ_CHECK(total <= RecipeFile::maxLines);
    FUZZ_CHECK(total <= size);

    FUZZ_CHECK(RecipeFile::parse(bytes) == parsed);

    // The same bytes read from a file must give the same recipe.
    const int fd = scratchFile();
    if (fd >= 0 && writeScratch(fd, bytes)) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        FUZZ_CHECK(RecipeFile::read(path) == parsed);
    }
    return 0;
}
