#include "recipe_file.hpp"

#include "atomic_file.hpp"
#include "cp1252.hpp"
#include "file_io.hpp"
#include "file_name.hpp"

#include <algorithm>
#include <array>
#include <unistd.h>
#include <string>
#include <utility>

namespace quendelin::RecipeFile {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kDelimiter = "%";
constexpr std::size_t kSections = 5;


// Splits bytes into lines at LF, CR, CR LF and NUL, and sorts the lines into the five
// sections. Fed chunk by chunk, so a file is read only up to its fifth delimiter. Gives up
// once the file has more lines than any recipe: a file of bare line ends would otherwise cost
// a string per byte.
class SectionReader {
public:
    bool done() const { return section_ == kSections; }
    bool overflowed() const { return lineCount_ > maxLines; }

    void feed(std::string_view chunk) {
        for (const char byte : chunk) {
            if (done() || overflowed())
                return;
            if (afterCr_) {
                afterCr_ = false;
                if (byte == '\n')
                    continue;
            }
            switch (byte) {
            case '\r':
                afterCr_ = true;
                [[fallthrough]];
            case '\n':
            case '\0':
                endLine();
                break;
            default:
                line_ += byte;
                pending_ = true;
            }
        }
    }

    // The end of the file ends a last line that has no ending of its own; right after an
    // ending there is no further line.
    std::optional<RecipeLines> finish() {
        if (pending_ && !done())
            endLine();
        if (overflowed())
            return std::nullopt;
        return std::move(lines_);
    }

private:
    void endLine() {
        if (++lineCount_ > maxLines)
            return;
        if (line_ == kDelimiter)
            ++section_;
        else
            sectionLines().push_back(Cp1252::toUtf8(line_));
        line_.clear();
        pending_ = false;
    }

    std::vector<std::string>& sectionLines() {
        const std::array<std::vector<std::string>*, kSections> sections = {
            &lines_.title, &lines_.ingredients, &lines_.preparation, &lines_.remarks,
            &lines_.author};
        return *sections[section_];
    }

    RecipeLines lines_;
    std::string line_;
    std::size_t section_ = 0;
    std::size_t lineCount_ = 0;
    bool pending_ = false;
    bool afterCr_ = false;
};

} // namespace

std::string fileNameFor(std::string_view title) {
    std::string name(title);
    name += extension;
    return name;
}

std::optional<std::string> encode(const Recipe& recipe) {
    std::string bytes;
    for (const std::string* field : {&recipe.title, &recipe.ingredients, &recipe.preparation,
                                     &recipe.remarks, &recipe.author}) {
        const std::optional<std::string> encoded = Cp1252::fromUtf8(*field);
        if (!encoded)
            return std::nullopt;
        bytes += *encoded;
        bytes += kLineEnd;
        bytes += kDelimiter;
        bytes += kLineEnd;
    }
    return bytes;
}

Verdict prepare(const Recipe& recipe, const std::filesystem::path& dir) {
    Verdict verdict;
    for (const std::string* field : {&recipe.title, &recipe.ingredients, &recipe.preparation,
                                     &recipe.remarks, &recipe.author}) {
        for (std::string& character : Cp1252::unrepresentable(*field)) {
            if (std::find(verdict.unrepresentable.begin(), verdict.unrepresentable.end(),
                          character) == verdict.unrepresentable.end())
                verdict.unrepresentable.push_back(std::move(character));
        }
    }
    std::string fileName = fileNameFor(recipe.title);
    const long nameMax = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    verdict.titleIsFileName =
        FileName::isPlain(fileName) &&
        (nameMax < 0 || fileName.size() <= static_cast<std::size_t>(nameMax));
    if (!verdict.unrepresentable.empty() || !verdict.titleIsFileName)
        return verdict;
    std::optional<std::string> bytes = encode(recipe);
    if (bytes)
        verdict.prepared = Prepared{std::move(fileName), std::move(*bytes)};
    return verdict;
}

bool write(const std::filesystem::path& path, const Recipe& recipe) {
    // A character that the file cannot hold is never replaced: the recipe is not written.
    const std::optional<std::string> bytes = encode(recipe);
    return bytes && AtomicFile::replace(path, *bytes);
}

std::optional<RecipeLines> parse(std::string_view bytes) {
    if (bytes.size() > maxBytes)
        return std::nullopt;
    SectionReader reader;
    reader.feed(bytes);
    return reader.finish();
}

std::optional<RecipeLines> read(const std::filesystem::path& path) {
    SectionReader reader;
    const bool read = FileIo::readChunks(path, maxBytes, [&reader](std::string_view chunk) {
        reader.feed(chunk);
        return !reader.done() && !reader.overflowed();
    });
    if (!read)
        return std::nullopt;
    return reader.finish();
}

} // namespace quendelin::RecipeFile
