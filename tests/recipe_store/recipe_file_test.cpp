/*
 * Tests how a recipe of five text fields is written to its file and read back. On writing, each
 * field goes out in Windows-1252, followed by a CRLF and a "%" line. On reading, lines are split
 * on CR, LF, CRLF or NUL and gathered into five sections. A write either replaces the file whole
 * or leaves the directory exactly as it was, and prepare gives the same bytes together with the
 * reasons a recipe cannot be saved. A read gives no value for missing files, directories, FIFOs,
 * devices and input beyond the size or line bounds, and parse must agree with read on the same
 * bytes.
 */
#include "case_name.hpp"
#include "child_process.hpp"
#include "recipe_file.hpp"
#include "temp_dir.hpp"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quendelin {

// gtest shows a recipe read back as its sections rather than as raw bytes.
void PrintTo(const RecipeLines& lines, std::ostream* os) {
    *os << ::testing::PrintToString(std::vector{lines.title, lines.ingredients, lines.preparation,
                                                lines.remarks, lines.author});
}

namespace {

using testing::limitFileSize;
using testing::readBytes;
using testing::reportFromChild;
using testing::TempDir;
using testing::writeBytes;
using Lines = std::vector<std::string>;
using namespace std::string_literals;

// Fields in order: title, ingredients, preparation, remarks, author. The ingredients hold a CRLF
// of their own, which is written as it stands and read back as two lines.
const Recipe kSoup{"Kartoffelsuppe", "Kartoffeln 30kg\r\nMöhren 2", "Alles 20 Minuten kochen.", "",
                   "Oma"};

// 91 bytes in all: 19 for the title, 30 for the ingredients with ö as the single byte F6, 29 for
// the preparation, 5 for the empty remarks and 8 for the author.
const std::string kSoupBytes = "Kartoffelsuppe\r\n%\r\n"
                               "Kartoffeln 30kg\r\nM\xF6hren 2\r\n%\r\n"
                               "Alles 20 Minuten kochen.\r\n%\r\n"
                               "\r\n%\r\n"
                               "Oma\r\n%\r\n";

// Sorted so that comparisons do not depend on the order in which the directory yields its entries;
// the tests use it to show that a write left no other file behind.
std::vector<std::string> entriesOf(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RecipeFileWrite, WritesTheDocumentedExampleByteForByte) {
    TempDir dir;
    const auto path = dir / RecipeFile::fileNameFor(kSoup.title);
    ASSERT_TRUE(RecipeFile::write(path, kSoup));
    // fileNameFor appends ".rezept" to the title unchanged.
    EXPECT_EQ(path.filename(), "Kartoffelsuppe.rezept");
    EXPECT_EQ(readBytes(path), kSoupBytes);
    EXPECT_EQ(readBytes(path).size(), 91u);

    const RecipeLines expected{{"Kartoffelsuppe"},
                               {"Kartoffeln 30kg", "Möhren 2"},
                               {"Alles 20 Minuten kochen."},
                               {""},
                               {"Oma"}};
    // The empty remarks come back as one empty line, not as an empty section, because the writer
    // still puts a line end before their "%".
    EXPECT_EQ(RecipeFile::read(path), expected);
}

TEST(RecipeFileWrite, FieldsGoOutUnchangedInWindows1252) {
    TempDir dir;
    const auto path = dir / "r.rezept";
    ASSERT_TRUE(RecipeFile::write(path, {"", "Mehl\r\n", "a\tb", "5 € – 6 €", "Jürgen"}));
    EXPECT_EQ(readBytes(path), "\r\n%\r\n"                   // empty title: just the line end
                               "Mehl\r\n\r\n%\r\n"           // a trailing line break stays
                               "a\tb\r\n%\r\n"               // a tab is an ordinary byte
                               "5 \x80 \x96 6 \x80\r\n%\r\n" // euro and dash from 80-9F
                               "J\xFCrgen\r\n%\r\n");
    EXPECT_EQ(RecipeFile::read(path),
              (RecipeLines{{""}, {"Mehl", ""}, {"a\tb"}, {"5 € – 6 €"}, {"Jürgen"}}));
    // The title is not cleaned: an empty title leaves the bare extension, and blanks and a
    // question mark stay in the name.
    EXPECT_EQ(RecipeFile::fileNameFor(""), ".rezept");
    EXPECT_EQ(RecipeFile::fileNameFor(" Suppe? "), " Suppe? .rezept");
}

struct RefusalCase {
    const char* what;
    Recipe recipe;
};
QUENDELIN_PRINTS_AS_WHAT(RefusalCase)

class RecipeFileRefusal : public ::testing::TestWithParam<RefusalCase> {};

// A recipe that the file cannot hold is not written in part or with stand-ins: every copy
// made from the file would carry the damage.
TEST_P(RecipeFileRefusal, WritesNothingAndKeepsTheOldFile) {
    TempDir dir;
    const auto path = dir / "Suppe.rezept";
    writeBytes(path, kSoupBytes);
    // Both an existing target and a new one are refused. The checks below show that the old file
    // kept its bytes and that no other file appeared.
    EXPECT_FALSE(RecipeFile::write(path, GetParam().recipe));
    EXPECT_FALSE(RecipeFile::write(dir / "Neu.rezept", GetParam().recipe));
    EXPECT_EQ(readBytes(path), kSoupBytes);
    EXPECT_EQ(entriesOf(dir.path()), Lines{"Suppe.rezept"});
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, RecipeFileRefusal, ::testing::Values(
    RefusalCase{"arrow in the remarks", {"Suppe", "Mehl", "Kochen.", "5 € → 6 €", "Oma"}},
    RefusalCase{"arrow in the preparation", {"Suppe", "Mehl", "Mehl → Topf", "", "Oma"}},
    RefusalCase{"emoji beyond the BMP in the title", {"Suppe 🍲", "Mehl", "Kochen.", "", "Oma"}},
    RefusalCase{"U+0080 in the author", {"Suppe", "Mehl", "Kochen.", "", "Oma\u0080"}},
    RefusalCase{"malformed utf-8 in the ingredients", {"Suppe", "M\xF6hren", "Kochen.", "", "Oma"}}),
    testing::CaseName{});
// clang-format on

// The one verdict on whether a recipe can be saved and published, and why not.
struct VerdictCase {
    const char* what;
    Recipe recipe;
    std::vector<std::string> unrepresentable;
    // False when the title cannot serve as a single file name in the directory, as with a slash, a
    // line break or 300 characters.
    bool titleIsFileName;
    const char* fileName; // when it can be saved
};
QUENDELIN_PRINTS_AS_WHAT(VerdictCase)

class RecipeFileVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(RecipeFileVerdict, NamesWhatStandsInTheWay) {
    TempDir dir;
    // prepare reports the blocking characters in field order and the file-name check. It gives
    // prepared only when both checks pass. The "both at once" case shows that the conversion check
    // still runs when the title fails: "a/ł" reports ł and a bad title.
    const RecipeFile::Verdict verdict = RecipeFile::prepare(GetParam().recipe, dir.path());
    EXPECT_EQ(verdict.unrepresentable, GetParam().unrepresentable);
    EXPECT_EQ(verdict.titleIsFileName, GetParam().titleIsFileName);
    // A null fileName marks exactly the cases that cannot be saved, so it doubles as the
    // expectation for has_value.
    ASSERT_EQ(verdict.prepared.has_value(), GetParam().fileName != nullptr);
    if (verdict.prepared) {
        EXPECT_EQ(verdict.prepared->fileName, GetParam().fileName);
        // What the publisher writes and sends is what the writer writes.
        ASSERT_TRUE(RecipeFile::write(dir / "w", GetParam().recipe));
        EXPECT_EQ(verdict.prepared->bytes, readBytes(dir / "w"));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, RecipeFileVerdict, ::testing::Values(
    VerdictCase{"a plain recipe", {"Käse € 5", "Mehl", "Kochen.", "", "Oma"}, {}, true,
                "Käse € 5.rezept"},
    VerdictCase{"an empty title", {"", "Mehl", "", "", ""}, {}, true, ".rezept"},
    VerdictCase{"titles of dots are ordinary names", {"..", "Mehl", "", "", ""}, {}, true,
                "...rezept"},
    VerdictCase{"each character once, in field order",
                {"Suppe → 🍲", "Mehl", "→ Topf", "ł", "Oma ł"}, {"→", "🍲", "ł"}, true, nullptr},
    VerdictCase{"a title that names another directory", {"Salz/Pfeffer", "", "", "", ""}, {}, false,
                nullptr},
    VerdictCase{"a title with a line break", {"Zeile\r\nzwei", "", "", "", ""}, {}, false, nullptr},
    VerdictCase{"a title longer than a file name may be", {std::string(300, 'x'), "", "", "", ""},
                {}, false, nullptr},
    VerdictCase{"both at once", {"a/ł", "", "", "", ""}, {"ł"}, false, nullptr}),
    testing::CaseName{});
// clang-format on

TEST(RecipeFileWrite, ReplacesALongerFileCompletelyAndLeavesNothingBeside) {
    TempDir dir;
    const auto path = dir / "Kartoffelsuppe.rezept";
    // The old file is longer than the new content, so any byte left over from it would show up as
    // a trailing 'x' after kSoupBytes.
    writeBytes(path, std::string(10'000, 'x'));
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(RecipeFile::write(path, kSoup));
    EXPECT_EQ(readBytes(path), kSoupBytes);
    EXPECT_EQ(entriesOf(dir.path()), Lines{"Kartoffelsuppe.rezept"});
    // The mode 0640 set on the old file survives the replacement.
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write |
                                                               std::filesystem::perms::group_read);
}

TEST(RecipeFileWrite, FailsWithoutLeavingAnythingWhenTheFileCannotBeCreated) {
    TempDir dir;
    // A missing directory is not created on the way, whether it is named as a separate path part
    // or inside the name.
    EXPECT_FALSE(RecipeFile::write(dir / "fehlt" / "Suppe.rezept", kSoup));
    EXPECT_FALSE(RecipeFile::write(dir / "Eintopf/Suppe.rezept", kSoup));
    std::filesystem::create_directory(dir / "Ordner.rezept");
    // A directory standing at the target path is neither replaced nor written into.
    EXPECT_FALSE(RecipeFile::write(dir / "Ordner.rezept", kSoup));
    EXPECT_EQ(entriesOf(dir.path()), Lines{"Ordner.rezept"});
    EXPECT_TRUE(std::filesystem::is_empty(dir / "Ordner.rezept"));
}

// A full disk, simulated by a file size limit in a child process: the old recipe must stay
// whole, and the failure must be reported.
TEST(RecipeFileWrite, AFullDiskKeepsTheOldFileAndIsReported) {
    TempDir dir;
    const auto path = dir / "Suppe.rezept";
    writeBytes(path, kSoupBytes);

    const std::string written = reportFromChild([&] {
        // 64 bytes is less than the 1000 bytes of ingredients alone, so the write must hit the
        // limit part way through.
        limitFileSize(64);
        const Recipe big{"Suppe", std::string(1000, 'k'), "", "", ""};
        return RecipeFile::write(path, big) ? "written" : "refused";
    });
    EXPECT_EQ(written, "refused") << "the short write was reported as success";
    // The failed write leaves the old bytes in place and no leftover file beside them.
    EXPECT_EQ(readBytes(path), kSoupBytes);
    EXPECT_EQ(entriesOf(dir.path()), Lines{"Suppe.rezept"});
}

struct ReadCase {
    const char* what;
    std::string bytes;
    RecipeLines expected;
};
QUENDELIN_PRINTS_AS_WHAT(ReadCase)

class RecipeFileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RecipeFileRead, SplitsLinesAndSections) {
    TempDir dir;
    const auto path = dir / "r.rezept";
    writeBytes(path, GetParam().bytes);
    EXPECT_EQ(RecipeFile::read(path), GetParam().expected);
    // parse on the bytes in memory must give exactly what read gives from the file.
    EXPECT_EQ(RecipeFile::parse(GetParam().bytes), GetParam().expected) << "parse differs";
}

// The shared expectation of one line per section. In the cases below, CR, LF and CRLF each end one
// line, while LF CR and CR CR LF end two. Only a line of exactly "%" divides sections, and two in
// a row give an empty section. Bytes after the fifth delimiter are dropped. An empty or truncated
// file still gives a value, with the sections not reached left empty. Windows-1252 bytes come back
// as UTF-8.
const RecipeLines kAbcde{{"a"}, {"b"}, {"c"}, {"d"}, {"e"}};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, RecipeFileRead, ::testing::Values(
    ReadCase{"crlf", "a\r\n%\r\nb\r\n%\r\nc\r\n%\r\nd\r\n%\r\ne\r\n%\r\n", kAbcde},
    ReadCase{"lf", "a\n%\nb\n%\nc\n%\nd\n%\ne\n%\n", kAbcde},
    ReadCase{"cr", "a\r%\rb\r%\rc\r%\rd\r%\re\r%\r", kAbcde},
    ReadCase{"mixed", "a\n%\r\nb\r%\nc\r\n%\rd\n%\ne\r%", kAbcde},
    ReadCase{"last delimiter without ending", "a\r\n%\r\nb\r\n%\r\nc\r\n%\r\nd\r\n%\r\ne\r\n%", kAbcde},
    ReadCase{"lf cr ends two lines", "a\n\r%\n%\n%\n%\n", {{"a", ""}, {}, {}, {}, {}}},
    ReadCase{"cr cr lf ends two lines", "a\r\r\n%\n%\n%\n%\n", {{"a", ""}, {}, {}, {}, {}}},
    ReadCase{"nul ends a line", "ab\0cd\n%\n%\n%\n%\n%\n"s, {{"ab", "cd"}, {}, {}, {}, {}}},
    ReadCase{"look-alikes are content", "% \n%%\n %\n%\n%\n%\n%\n%\n", {{"% ", "%%", " %"}, {}, {}, {}, {}}},
    ReadCase{"two delimiters in a row", "t\n%\n%\np\n%\n%\n%\n", {{"t"}, {}, {"p"}, {}, {}}},
    ReadCase{"several title lines", "eins\nzwei\n\n%\n%\n%\n%\n%\n", {{"eins", "zwei", ""}, {}, {}, {}, {}}},
    ReadCase{"after the fifth delimiter", "a\n%\nb\n%\nc\n%\nd\n%\ne\n%\nrest\n%\n", kAbcde},
    ReadCase{"windows-1252 bytes", "M\xF6hren \x80\n%\n%\n%\n%\n%\n", {{"Möhren €"}, {}, {}, {}, {}}},
    ReadCase{"empty file", "", {}},
    ReadCase{"truncated after a line ending", "a\n%\nb\n", {{"a"}, {"b"}, {}, {}, {}}},
    ReadCase{"truncated inside a line", "a\n%\nb\nc", {{"a"}, {"b", "c"}, {}, {}, {}}},
    ReadCase{"truncated after a delimiter", "a\n%\nb\n%", {{"a"}, {"b"}, {}, {}, {}}},
    ReadCase{"a percent line written inside the preparation",
             "t\r\n%\r\ni\r\n%\r\na\r\n%\r\nb\r\n%\r\nr\r\n%\r\nautor\r\n%\r\n",
             {{"t"}, {"i"}, {"a"}, {"b"}, {"r"}}}),
    testing::CaseName{});
// clang-format on

TEST(RecipeFileRead, ReadsALongLineWhole) {
    TempDir dir;
    const std::string longLine(100'000, 'z');
    writeBytes(dir / "lang.rezept", longLine + "\n%\n%\n%\n%\n%\n");
    const auto lines = RecipeFile::read(dir / "lang.rezept");
    // A line of 100 000 bytes comes back whole in one string.
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->title, Lines{longLine});
}

TEST(RecipeFileRead, GivesNoResultForWhatIsNoReadableFile) {
    TempDir dir;
    EXPECT_EQ(RecipeFile::read(dir / "fehlt.rezept"), std::nullopt);
    std::filesystem::create_directory(dir / "ordner.rezept");
    EXPECT_EQ(RecipeFile::read(dir / "ordner.rezept"), std::nullopt);
    // The directory holding the test files gives no value either.
    EXPECT_EQ(RecipeFile::read(dir.path()), std::nullopt);
}

// Opening a FIFO waits for a writer and a device may never end: a library entry of either
// kind must not freeze the window or fill the memory.
TEST(RecipeFileRead, GivesNoResultAtOnceForFifosAndDevices) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.rezept").c_str(), 0600), 0);
    // The links are followed, so a link to a FIFO or to a device must be turned away just like its
    // target.
    std::filesystem::create_symlink("fifo.rezept", dir / "zur-fifo.rezept");
    std::filesystem::create_symlink("/dev/null", dir / "null.rezept");
    std::filesystem::create_symlink("/dev/zero", dir / "zero.rezept");
    for (const char* name : {"fifo.rezept", "zur-fifo.rezept", "null.rezept", "zero.rezept"}) {
        SCOPED_TRACE(name);
        const auto path = dir / name;
        EXPECT_EQ(reportFromChild([&]() -> std::string {
                      return RecipeFile::read(path) ? "a result" : "no result";
                  }),
                  "no result");
    }
}

// A complete recipe at the start, then a hole up to the size: a reader that stopped at the
// fifth "%" without looking at the size would give a result.
TEST(RecipeFileRead, HoldsAFileToTheSizeBound) {
    // One size exactly at the bound and one a byte over it; resize_file fills the rest with zero
    // bytes after the complete recipe.
    for (const std::uintmax_t size : {RecipeFile::maxBytes, RecipeFile::maxBytes + 1}) {
        SCOPED_TRACE(size);
        const bool withinBound = size <= RecipeFile::maxBytes;
        TempDir dir;
        const auto path = dir / "gross.rezept";
        writeBytes(path, "a\n%\nb\n%\nc\n%\nd\n%\ne\n%\n");
        std::filesystem::resize_file(path, size);
        // Within the bound the zeros come after the fifth delimiter and are ignored. One byte more
        // gives no value, even though the recipe is already complete at the start.
        EXPECT_EQ(RecipeFile::read(path), withinBound ? std::optional(kAbcde) : std::nullopt);

        // Mapped rather than loaded, so that parse() sees the same bytes without the test
        // needing their memory.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const auto length = static_cast<std::size_t>(size);
        void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        ASSERT_NE(mapped, MAP_FAILED);
        EXPECT_EQ(RecipeFile::parse({static_cast<const char*>(mapped), length}),
                  withinBound ? std::optional(kAbcde) : std::nullopt);
        ::munmap(mapped, length);
    }
}

// Concatenates piece the given number of times; reserve makes a single allocation for the whole
// result.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string bytes;
    bytes.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        bytes += piece;
    return bytes;
}

// Five "%" lines, one per section, and each of them counts as a line. So kMaxLines - 5 empty lines
// before them make exactly kMaxLines lines and still give a value, while kMaxLines - 4 go one
// over. A CRLF counts as one line, lines after the fifth delimiter are not counted, and a last
// line without its ending counts.
const std::string kFiveDelimiters = "%\n%\n%\n%\n%\n";
constexpr std::size_t kMaxLines = RecipeFile::maxLines;

struct LineBoundCase {
    const char* what;
    std::string bytes;
    std::optional<std::size_t> titleLines; // no value: no result
};
QUENDELIN_PRINTS_AS_WHAT(LineBoundCase)

class RecipeFileLineBound : public ::testing::TestWithParam<LineBoundCase> {};

TEST_P(RecipeFileLineBound, CountsEveryLineUpToTheFifthDelimiter) {
    TempDir dir;
    const auto path = dir / "zeilen.rezept";
    writeBytes(path, GetParam().bytes);
    // Both ways of reading are held to the same bound.
    const std::pair<const char*, std::optional<RecipeLines>> results[] = {
        {"read", RecipeFile::read(path)}, {"parse", RecipeFile::parse(GetParam().bytes)}};
    for (const auto& [how, lines] : results) {
        SCOPED_TRACE(how);
        ASSERT_EQ(lines.has_value(), GetParam().titleLines.has_value());
        if (lines) {
            // Every line before the first delimiter lands in the title, so the title's size is the
            // line count being checked.
            EXPECT_EQ(lines->title.size(), *GetParam().titleLines);
        }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, RecipeFileLineBound, ::testing::Values(
    LineBoundCase{"exactly the bound", std::string(kMaxLines - 5, '\n') + kFiveDelimiters, kMaxLines - 5},
    LineBoundCase{"one line beyond", std::string(kMaxLines - 4, '\n') + kFiveDelimiters, std::nullopt},
    LineBoundCase{"crlf ends one line", repeated("\r\n", kMaxLines - 5) + "%\r\n%\r\n%\r\n%\r\n%\r\n",
                  kMaxLines - 5},
    LineBoundCase{"lines after the fifth delimiter do not count",
                  std::string(kMaxLines - 5, '\n') + kFiveDelimiters + "rest\nrest\n", kMaxLines - 5},
    LineBoundCase{"the bound without any delimiter", std::string(kMaxLines, '\n'), kMaxLines},
    LineBoundCase{"a last line without its ending counts", std::string(kMaxLines, '\n') + "x",
                  std::nullopt}),
    testing::CaseName{});
// clang-format on

// Bare line ends are the cheapest way to make a reader hold one string per byte of the file.
// Measured in a child of its own, whose peak memory is this read and nothing else.
TEST(RecipeFileRead, AFileOfBareLineEndsCostsLittleMemory) {
    TempDir dir;
    const auto path = dir / "leer.rezept";
    // 10 000 000 bytes, each of them an empty line of its own.
    writeBytes(path, std::string(10'000'000, '\n'));
    const std::string report = reportFromChild([&]() -> std::string {
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        const bool gotResult = RecipeFile::read(path).has_value();
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        // ru_maxrss is a peak, so the difference is how far this read raised the child's highest
        // resident size.
        const long grownMiB = (after.ru_maxrss - before.ru_maxrss) / 1024; // KiB on Linux
        std::string outcome = gotResult ? "a result" : "no result";
        // Growth over 200 MiB is appended so that the failing expectation shows the figure,
        // whether or not a value was given.
        if (grownMiB > 200)
            outcome += ", grown by " + std::to_string(grownMiB) + " MiB";
        return outcome;
    });
    // A file of this many lines must give no value.
    EXPECT_EQ(report, "no result");
}

} // namespace
} // namespace quendelin
