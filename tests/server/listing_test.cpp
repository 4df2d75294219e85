/*
 * Tests parseListing, which turns the text of a directory listing into RemoteFile entries and a
 * count of the lines it could not read. The parameterized suite feeds one line at a time, in the
 * layouts several FTP servers use. For each line it checks the name, type, size and modified time,
 * with times that carry no year settled against kNow. Two more tests cover line endings, the order
 * of the result, and which lines are passed over rather than counted.
 */
#include "case_name.hpp"
#include "listing.hpp"

#include <gtest/gtest.h>

namespace quendelin {

// gtest finds this through argument-dependent lookup, so a failed RemoteFile comparison shows
// every field; a missing modified time prints as "no time".
void PrintTo(const RemoteFile& file, std::ostream* os) {
    *os << "{'" << file.name << "' " << file.type << " " << file.size << " "
        << (file.modified ? std::to_string(*file.modified) : std::string("no time")) << "}";
}

namespace {

// 2026-12-12 12:00 UTC: the listings below were "made" then.
constexpr std::int64_t kNow = 1797076800;
// 2026-01-02 12:34 UTC, as "Jan 02 12:34" or "Jan  2 12:34" shows it.
constexpr std::int64_t kJan2 = 1767357240;

// One listing line without its line ending, the RemoteFile it must yield, and what as the case's
// label.
struct LineCase {
    const char* what;
    std::string line;
    RemoteFile expected;
};
QUENDELIN_PRINTS_AS_WHAT(LineCase)

class ListingLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ListingLine, NamesOneFile) {
    // Adds CRLF as a server sends it; kNow is the moment from which the year of an entry that
    // shows only a time of day is judged.
    const Listing listing = parseListing(GetParam().line + "\r\n", kNow);
    // ASSERT rather than EXPECT, so front() is never reached on an empty vector.
    ASSERT_EQ(listing.files.size(), 1u) << GetParam().line;
    EXPECT_EQ(listing.files.front(), GetParam().expected);
    EXPECT_EQ(listing.unreadableLines, 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Servers, ListingLine, ::testing::Values(
    LineCase{"vsftpd", "-rw-r--r--    1 1000     1000          458 Jan 02 12:34 Apfelstrudel.rezept",
             {"Apfelstrudel.rezept", '-', 458, kJan2}},
    LineCase{"proftpd, a day padded with a blank",
             "-rw-r--r--   1 koch     koch          458 Jan  2 12:34 Apfelstrudel.rezept",
             {"Apfelstrudel.rezept", '-', 458, kJan2}},
    LineCase{"pure-ftpd", "-rw-r--r--    1 1000       1000              458 Jan  2 12:34 Apfelstrudel.rezept",
             {"Apfelstrudel.rezept", '-', 458, kJan2}},
    LineCase{"inetutils ftpd", "-rw-r--r-- 1 root root 458 Jan  2 12:34 Apfelstrudel.rezept",
             {"Apfelstrudel.rezept", '-', 458, kJan2}},
    LineCase{"no group column", "-rw-r--r--   1 koch      458 Jan 02 12:34 Apfelstrudel.rezept",
             {"Apfelstrudel.rezept", '-', 458, kJan2}},
    LineCase{"a link: the name ends before the arrow",
             "lrwxrwxrwx    1 1000     1000           18 Jan 02 12:34 Lieblings.rezept -> Apfelkuchen.rezept",
             {"Lieblings.rezept", 'l', 18, kJan2}},
    LineCase{"a directory with a year", "drwxr-xr-x    2 1000     1000         4096 Dec 24  2025 archiv",
             {"archiv", 'd', 4096, 1766534400}},
    LineCase{"a leading blank belongs to the name",
             "-rw-r--r--    1 1000     1000            3 Jan 02 12:34  Vorspeise.rezept",
             {" Vorspeise.rezept", '-', 3, kJan2}},
    LineCase{"trailing and double blanks belong to the name",
             "-rw-r--r--    1 1000     1000            3 Jan 02 12:34 Rote  Gr\xFCtze .rezept ",
             {"Rote  Gr\u00FCtze .rezept ", '-', 3, kJan2}},
    LineCase{"an arrow in a file's name is the name's",
             "-rw-r--r--    1 1000     1000            3 Jan 02 12:34 a -> b.rezept",
             {"a -> b.rezept", '-', 3, kJan2}},
    LineCase{"an owner named like a month",
             "-rw-r--r--    1 Jan      7              3 Jan 02 12:34 a.rezept",
             {"a.rezept", '-', 3, kJan2}},
    LineCase{"a time within a day ahead is this year's",
             "-rw-r--r--    1 1000     1000            3 Dec 13 11:00 a.rezept",
             {"a.rezept", '-', 3, 1797159600}},
    LineCase{"a time further ahead is last year's",
             "-rw-r--r--    1 1000     1000            3 Dec 24 12:00 a.rezept",
             {"a.rezept", '-', 3, 1766577600}},
    LineCase{"a time that cannot be read", "-rw-r--r--    1 1000     1000            3 Jan 02 25:99 a.rezept",
             {"a.rezept", '-', 3, std::nullopt}},
    LineCase{"an ISO date", "-rw-r--r--    1 1000     1000            3 2026-01-02 12:34 a b.rezept",
             {"a b.rezept", '-', 3, kJan2}}),
    testing::CaseName{});
// clang-format on

TEST(Listing, KeepsTheLastLineFirstAndCountsWhatNamesNoFile) {
    // Mixes a leading total line, a blank line and one DOS-style line with CRLF, bare LF, bare CR
    // and no ending at all; all four Unix-style lines must still be found.
    const Listing listing = parseListing("total 12\r\n"
                                         "-rw-r--r-- 1 u g 1 Jan 02 12:34 a.rezept\r\n"
                                         "\r\n"
                                         "01-02-26  12:34PM      4 dos.rezept\r\n"
                                         "-rw-r--r-- 1 u g 2 Jan 02 12:34 b.rezept\n"
                                         "-rw-r--r-- 1 u g 3 Jan 02 12:34 c.rezept\r"
                                         "-rw-r--r-- 1 u g 4 Jan 02 12:34 d.rezept",
                                         kNow);
    std::vector<std::string> names;
    for (const RemoteFile& file : listing.files)
        names.push_back(file.name);
    // The result runs from the listing's last line to its first.
    EXPECT_EQ(names, (std::vector<std::string>{"d.rezept", "c.rezept", "b.rezept", "a.rezept"}));
    // Only the DOS-style line counts: the leading total line and the blank line are passed over
    // without being counted.
    EXPECT_EQ(listing.unreadableLines, 1u);
}

TEST(Listing, OnlyALeadingTotalLineIsPassedOver) {
    // A lone total line gives a Listing equal to a default one: no files and nothing counted.
    EXPECT_EQ(parseListing("total 0\r\n", kNow), Listing{});
    const Listing later =
        parseListing("-rw-r--r-- 1 u g 1 Jan 02 12:34 a.rezept\r\ntotal 3\r\n", kNow);
    EXPECT_EQ(later.files.size(), 1u);
    // Once a file line has come, a total line is no longer passed over and counts as unreadable.
    EXPECT_EQ(later.unreadableLines, 1u);
}

} // namespace
} // namespace quendelin
