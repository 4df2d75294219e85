#include "recipe_library.hpp"

#include "recipe_file.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace quendelin::RecipeLibrary {
namespace {

char foldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool hasRecipeExtension(std::string_view name) {
    if (name.size() < RecipeFile::extension.size())
        return false;
    const std::string_view tail = name.substr(name.size() - RecipeFile::extension.size());
    return std::equal(tail.begin(), tail.end(), RecipeFile::extension.begin(),
                      [](char a, char b) { return foldAscii(a) == b; });
}

int compareFolded(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(foldAscii(a[i]));
        const auto y = static_cast<unsigned char>(foldAscii(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Linux hands out directory entries in no useful order; the recipes have always been
// delivered alphabetically with letter case ignored. Ties fall back to the bytes (std::string
// compares unsigned), so the order is total and the same on every machine.
bool deliveryOrderBefore(const std::string& a, const std::string& b) {
    const int folded = compareFolded(a, b);
    return folded != 0 ? folded < 0 : a < b;
}

} // namespace

std::vector<std::string> list(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    const std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
    if (!handle)
        return names;
    while (const dirent* entry = ::readdir(handle.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && hasRecipeExtension(name))
            names.emplace_back(name);
    }
    std::sort(names.begin(), names.end(), deliveryOrderBefore);
    names.erase(std::unique(names.begin(), names.end()), names.end());
    // The entry delivered last is shown on top.
    std::reverse(names.begin(), names.end());
    return names;
}

std::filesystem::path pathOf(const std::filesystem::path& dir, std::string_view name) {
    // Deliberately no operator/: it would let an absolute name replace the directory.
    std::string joined = dir.native();
    joined += '/';
    joined += name;
    return joined;
}

bool create(const std::filesystem::path& dir) {
    if (dir.empty() || !dir.is_absolute())
        return false;
    // Every missing component from the top down, each with the rights of a data directory:
    // std::filesystem::create_directories would make them 0777 less the umask.
    std::filesystem::path partial;
    for (const auto& component : dir) {
        partial /= component;
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info {};
    return ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace quendelin::RecipeLibrary
