/*
 * Tests the temp files behind atomic writes: hidden temps made beside a target, replace keeping
 * the old file's mode or taking the umask's rights, commit of staged temps where each target
 * succeeds or fails on its own, and removal of leftovers by name, kind and age. Two helpers list a
 * directory's entries in sorted order and read permission bits, so each test can check that no
 * stray temp is left behind. The leftover table runs through one parameterised test, which ages
 * each entry and then passes in a clock moved forward rather than waiting.
 */
#include "atomic_file.hpp"
#include "case_name.hpp"
#include "temp_dir.hpp"

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace quendelin {
namespace {

namespace fs = std::filesystem;
using testing::readBytes;
using testing::TempDir;
using testing::writeBytes;
using Names = std::vector<std::string>;

// Names are sorted so that comparisons do not depend on the order the directory iterator yields
// them.
Names entriesOf(const fs::path& dir) {
    Names names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps the permission bits only, since 07777 masks off the file type; gives 0 when stat fails.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// A finished temp file beside `target`, holding `bytes`.
AtomicFile::Staged staged(const fs::path& target, std::string_view bytes) {
    AtomicFile::Temp temp = AtomicFile::createIn(target.parent_path());
    if (!temp.fd)
        throw std::runtime_error("no temp file beside " + target.string());
    // The descriptor is closed and the bytes are written through the path, so the temp is complete
    // before commit sees it.
    temp.fd.reset();
    writeBytes(temp.path, bytes);
    return {temp.path, target};
}

TEST(AtomicFileCreate, MakesAHiddenFileOfANameOfItsOwn) {
    TempDir dir;
    const AtomicFile::Temp first = AtomicFile::createIn(dir.path());
    const AtomicFile::Temp second = AtomicFile::createIn(dir.path());
    ASSERT_TRUE(first.fd);
    ASSERT_TRUE(second.fd);
    EXPECT_EQ(first.path.parent_path(), dir.path());
    // Two calls in one directory must give different names; the two discards then leave the
    // directory empty.
    EXPECT_NE(first.path, second.path);
    for (const auto& temp : {first.path, second.path}) {
        const std::string name = temp.filename().string();
        EXPECT_TRUE(AtomicFile::isTempName(name)) << name;
        EXPECT_TRUE(name.starts_with(".")) << name;
        EXPECT_FALSE(name.ends_with(".rezept")) << name;
    }
    AtomicFile::discard(first.path);
    AtomicFile::discard(second.path);
    EXPECT_EQ(entriesOf(dir.path()), Names{});

    // A directory that does not exist gives no descriptor and an empty path.
    const AtomicFile::Temp none = AtomicFile::createIn(dir / "fehlt");
    EXPECT_FALSE(none.fd);
    EXPECT_TRUE(none.path.empty());
}

TEST(AtomicFileReplace, KeepsThePermissionsOfTheFileItReplacesAndLeavesNoTempFile) {
    TempDir dir;
    const auto target = dir / "Suppe.rezept";
    writeBytes(target, std::string(10'000, 'x'));
    // The replaced file starts with an unusual mode, so finding that mode again afterwards shows
    // it was carried over from the old file.
    ASSERT_EQ(::chmod(target.c_str(), 0751), 0);
    ASSERT_TRUE(AtomicFile::replace(target, "neu\r\n"));
    EXPECT_EQ(readBytes(target), "neu\r\n");
    EXPECT_EQ(modeOf(target), 0751u);
    EXPECT_EQ(entriesOf(dir.path()), Names{"Suppe.rezept"});
}

// A temp file is made private by nature; the file it becomes must not be.
TEST(AtomicFileReplace, GivesANewFileTheRightsTheUmaskLeaves) {
    TempDir dir;
    const auto target = dir / "Neu.rezept";
    // Under umask 027 a new file gets 0666 & ~027 = 0640, which is what the test expects; the old
    // umask is restored before any assertion can end the test.
    const mode_t previous = ::umask(027);
    const bool replaced = AtomicFile::replace(target, "");
    ::umask(previous);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(readBytes(target), "");
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_EQ(entriesOf(dir.path()), Names{"Neu.rezept"});
}

TEST(AtomicFileReplace, LeavesADirectoryAloneAndNothingBeside) {
    TempDir dir;
    fs::create_directory(dir / "Ordner.rezept");
    EXPECT_FALSE(AtomicFile::replace(dir / "Ordner.rezept", "x"));
    EXPECT_FALSE(AtomicFile::replace(dir / "fehlt" / "Suppe.rezept", "x"));
    EXPECT_EQ(entriesOf(dir.path()), Names{"Ordner.rezept"});
    EXPECT_TRUE(fs::is_empty(dir / "Ordner.rezept"));
}

TEST(AtomicFileCommit, ATargetThatCannotBeReplacedFailsAloneAndLosesItsTemp) {
    TempDir dir;
    writeBytes(dir / "Vorher.rezept", "alt");
    fs::create_directory(dir / "Ordner.rezept");
    writeBytes(dir / "Ordner.rezept" / "drin", "d");
    const std::vector<AtomicFile::Staged> all = {staged(dir / "Vorher.rezept", "eins"),
                                                 staged(dir / "Ordner.rezept", "zwei"),
                                                 staged(dir / "Neu.rezept", "drei")};

    // Each target gets its own result: the directory target fails, its contents stay, and its temp
    // is gone, since the top directory ends with only the three names.
    EXPECT_EQ(AtomicFile::commit(all), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(readBytes(dir / "Vorher.rezept"), "eins");
    EXPECT_EQ(readBytes(dir / "Neu.rezept"), "drei");
    EXPECT_EQ(entriesOf(dir / "Ordner.rezept"), Names{"drin"});
    EXPECT_EQ(entriesOf(dir.path()), (Names{"Neu.rezept", "Ordner.rezept", "Vorher.rezept"}));
}

TEST(AtomicFileCommit, ALaterTempOfTheSameTargetWins) {
    TempDir dir;
    const auto target = dir / "Suppe.rezept";
    // Both temps aim at the same file; the contents left are the second one's, so commit goes
    // through the list in order.
    const std::vector<AtomicFile::Staged> all = {staged(target, "erst"), staged(target, "dann")};
    EXPECT_EQ(AtomicFile::commit(all), (std::vector<bool>{true, true}));
    EXPECT_EQ(readBytes(target), "dann");
    EXPECT_EQ(entriesOf(dir.path()), Names{"Suppe.rezept"});
}

enum class Kind { File, Symlink, Directory };

// what names the case in test output; old says whether the clock passed in runs two hours ahead;
// removed is the expected outcome.
struct LeftoverCase {
    const char* what;
    const char* name;
    Kind kind;
    bool old;
    bool removed;
};
QUENDELIN_PRINTS_AS_WHAT(LeftoverCase)

class AtomicFileLeftovers : public ::testing::TestWithParam<LeftoverCase> {};

void makeOld(const fs::path& path) {
    // 2 * 60 * 60 = 7200 seconds back from now; AT_SYMLINK_NOFOLLOW ages a link itself rather than
    // its target.
    const timespec twoHoursAgo{std::time(nullptr) - 2 * 60 * 60, 0};
    const timespec times[2] = {twoHoursAgo, twoHoursAgo};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("cannot age " + path.string());
}

TEST_P(AtomicFileLeftovers, RemovesOnlyOurOwnOldTempFiles) {
    TempDir dir;
    const auto path = dir / GetParam().name;
    switch (GetParam().kind) {
    case Kind::File:
        writeBytes(path, "halb");
        break;
    case Kind::Symlink:
        // The link's target is old and regular too: only the link itself tells them apart.
        writeBytes(dir / "ziel", "z");
        makeOld(dir / "ziel");
        fs::create_symlink("ziel", path);
        break;
    case Kind::Directory:
        fs::create_directory(path);
        writeBytes(path / "drin", "d");
        break;
    }
    // Every file carries an old modification time, as a finished download does; only the
    // clock that has moved on by two hours makes one a leftover.
    makeOld(path);
    // With old set, the clock runs two hours past real time, well beyond the one-hour limit;
    // without it, the entry must survive even though its modification time is two hours back.
    const std::time_t now = std::time(nullptr) + (GetParam().old ? 2 * 60 * 60 : 0);

    AtomicFile::removeLeftovers(dir.path(), std::chrono::hours(1), now);
    // symlink_status looks at a link itself, so a kept link counts as existing without its target
    // being followed.
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), !GetParam().removed);
    if (GetParam().kind == Kind::Symlink) {
        // Removing a link, or refusing to, must leave its target's contents untouched.
        EXPECT_EQ(readBytes(dir / "ziel"), "z");
    }
    if (GetParam().kind == Kind::Directory) {
        // A directory with the temp name is not removed, and what it holds stays as it was.
        EXPECT_EQ(entriesOf(path), Names{"drin"});
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, AtomicFileLeftovers, ::testing::Values(
    LeftoverCase{"an old temp file", ".quendelin-0123456789ab.part", Kind::File, true, true},
    LeftoverCase{"a fresh temp file", ".quendelin-0123456789ab.part", Kind::File, false, false},
    LeftoverCase{"no hex digits", ".quendelin-xyz.part", Kind::File, true, false},
    LeftoverCase{"fewer hex digits", ".quendelin-0123456789a.part", Kind::File, true, true},
    LeftoverCase{"another ending", ".quendelin-0123456789ab.tmp", Kind::File, true, false},
    LeftoverCase{"a recipe", "Suppe.rezept", Kind::File, true, false},
    LeftoverCase{"an old symlink", ".quendelin-0123456789ab.part", Kind::Symlink, true, false},
    LeftoverCase{"an old directory", ".quendelin-0123456789ab.part", Kind::Directory, true, false}),
    testing::CaseName{});
// clang-format on

} // namespace
} // namespace quendelin
