// Refreshes and publications against our own misbehaving server: every way a server seen in
// the wild (or a hostile one) can answer, and what the user is told then: the report, the
// outcome, what went over the wire, and the bytes in the library.

#include "case_name.hpp"
#include "exchange_checks.hpp"
#include "recipe_file.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quendelin::testing {
namespace {

using namespace std::chrono_literals;

// Counts the lines that commandsOf selects for the given text. The tests pass it both a bare verb
// such as "STOR" and a verb with its argument such as "SIZE Lieblings.rezept", so the second
// argument can narrow the match to one file.
std::size_t count(const std::vector<std::string>& commands, std::string_view verb) {
    return commandsOf(commands, verb).size();
}

// Returns the commands from index `from` to the end. `from` is clamped to the size, so a start
// past the end gives an empty vector rather than an iterator beyond end(): with 5 commands and
// from = 7, min gives 5 and the result is empty. Tests record the size before a second run and
// slice from there to see only that run's traffic.
std::vector<std::string> since(const std::vector<std::string>& commands, std::size_t from) {
    return {commands.begin() + static_cast<std::ptrdiff_t>(std::min(from, commands.size())),
            commands.end()};
}

// Takes its argument by value, so the caller's vector keeps its order. It is used where RETR lines
// are compared as a set because their order is not what the test checks.
std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Three server files of 4, 8 and 2 bytes, distinct in both name and size. Many tests use them as
// the server's contents and then compare the library against this same map.
const Files kThree{{"a.rezept", "aaaa"}, {"b.rezept", "bbbbbbbb"}, {"c.rezept", "cc"}};

// What a publication must leave behind when it ends before anything was sent: no file in the
// work folder, no upload, no notification, the server's files as they were.
void expectNothingSent(const Publication& result, const Scene& scene, const Files& serverBefore,
                       const std::vector<std::string>& commands) {
    EXPECT_EQ(result.notified, 0);
    EXPECT_TRUE(filesIn(scene.work).empty());
    // Comparing the whole map catches an added file as well as changed bytes in an existing one.
    // The STOR count below checks the wire itself, apart from what landed on disk.
    EXPECT_EQ(filesIn(scene.zeb), serverBefore);
    EXPECT_EQ(count(commands, "STOR"), 0u);
}

// --- passive modes: EPSV first, PASV when the server does not know EPSV, and IPv6

struct PassiveCase {
    // The row's description, the first column of each table row.
    const char* what;
    // Flags handed to BadFtpServer::start to choose how the server misbehaves; empty means it
    // answers normally.
    std::vector<std::string> options;
    bool transfers; // whether a data connection can be had at all
    // On the one connection of a refresh of three files (a listing and three downloads):
    std::optional<std::size_t> epsv, pasv;
};
QUENDELIN_PRINTS_AS_WHAT(PassiveCase)

class PassiveModes : public ::testing::TestWithParam<PassiveCase> {};

// A refresh, then a publication, against the same server and account, so one row checks both paths
// under the same passive-mode behaviour.
TEST_P(PassiveModes, RefreshAndPublishWhereverAPassiveConnectionCanBeHad) {
    const PassiveCase& row = GetParam();
    Scene scene(kThree);
    auto server = BadFtpServer::start(scene.home, row.options);
    ServerAccount account = server->account();
    // One control connection, so the listing and the three downloads share it. The EPSV and PASV
    // counts in the table are counted on that one connection.
    account.connections = 1;
    ServerSession session;

    const RefreshReport report = LibraryRefresh::run(session, account, scene.library);
    // The commands are taken before the publication, so the EPSV and PASV counts cover the refresh
    // alone.
    const auto commands = server->commands();
    session.close();

    if (row.transfers) {
        expectReport(report, {.entries = 3, .stored = 3});
        EXPECT_EQ(filesIn(scene.library), kThree);
    } else {
        // Without any data connection the listing cannot be fetched. The report says "not listed"
        // and nothing reaches the library.
        expectReport(report, {.listed = false});
        EXPECT_TRUE(filesIn(scene.library).empty());
    }
    // With 4 data connections (one listing, three downloads): "EPSV answered" expects 4 EPSV and 0
    // PASV. The refused-EPSV rows expect 1 EPSV and 4 PASV, so after one refusal every later
    // transfer on the connection goes straight to PASV. nullopt leaves the count unchecked.
    if (row.epsv) {
        EXPECT_EQ(count(commands, "EPSV"), *row.epsv);
    }
    if (row.pasv) {
        EXPECT_EQ(count(commands, "PASV"), *row.pasv);
    }

    // The publication gets a session of its own, since the refresh's session was closed above.
    ServerSession publishing;
    const Publication published = publish(publishing, account, scene, recipeTitled("Neu"));
    if (row.transfers) {
        EXPECT_EQ(published.outcome, PublishOutcome::PublishedAndRefreshed);
        EXPECT_EQ(published.notified, 1);
        // The publication writes the recipe into the work folder first. Its bytes must be
        // non-empty and equal to both the uploaded server copy and the copy the following refresh
        // stored.
        const std::string local = readBytes(scene.work / "Neu.rezept");
        EXPECT_FALSE(local.empty());
        EXPECT_EQ(readBytes(scene.zeb / "Neu.rezept"), local);
        EXPECT_EQ(readBytes(scene.library / "Neu.rezept"), local);
    } else {
        // Where no data connection can be had, the publication ends as NotConnected before writing
        // anything locally, and the server still holds exactly kThree.
        EXPECT_EQ(published.outcome, PublishOutcome::NotConnected);
        EXPECT_EQ(published.notified, 0);
        EXPECT_TRUE(filesIn(scene.work).empty());
        EXPECT_EQ(filesIn(scene.zeb), kThree);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, PassiveModes, ::testing::Values(
    PassiveCase{"EPSV answered", {}, true, 4, 0},
    PassiveCase{"EPSV unknown 500, then PASV for the rest", {"--refuse-epsv", "500"}, true, 1, 4},
    PassiveCase{"EPSV refused 501, then PASV for the rest", {"--refuse-epsv", "501"}, true, 1, 4},
    PassiveCase{"EPSV not implemented 502, then PASV for the rest", {"--refuse-epsv", "502"},
                true, 1, 4},
    PassiveCase{"PASV naming another host, data still to the server",
                {"--refuse-epsv", "500", "--pasv-address", "192.0.2.7"}, true, 1, 4},
    PassiveCase{"IPv6, where PASV is refused", {"--listen", "::1"}, true, 4, 0},
    PassiveCase{"IPv6 with neither EPSV nor PASV", {"--listen", "::1", "--refuse-epsv", "500"},
                false, std::nullopt, std::nullopt}),
    CaseName{});
// clang-format on

// --- preliminary replies: bounded in time and in number

struct FloodCase {
    const char* what;
    std::vector<std::string> options;
    // The counts expected from the refresh. Designated initialisers in the table set only the
    // fields a row names; the others keep Counts' own defaults.
    Counts expected;
    bool filled; // whether the library ends with the server's files
};
QUENDELIN_PRINTS_AS_WHAT(FloodCase)

class RefreshAgainstAFlood : public ::testing::TestWithParam<FloodCase> {};

// Each row floods preliminary replies at one point of the exchange. The refresh must end before
// kPromptly and report how far it got.
TEST_P(RefreshAgainstAFlood, EndsWithinItsBoundsAndSaysWhatArrived) {
    const FloodCase& row = GetParam();
    Scene scene(kThree);
    // An older b.rezept is put in the library first. When the refresh fails, it must still be
    // there untouched: for "150 without end before each download" the report shows 3 failed, and
    // the library holds only this old file.
    writeBytes(scene.library / "b.rezept", "alte Fassung\r\n");
    auto server = BadFtpServer::start(scene.home, row.options);
    ServerSession session;

    const auto start = Clock::now();
    // Elapsed time is taken around the run alone. Whatever bounds withLongBounds sets on the
    // account, the run must finish under kPromptly.
    const RefreshReport report =
        LibraryRefresh::run(session, withLongBounds(server->account()), scene.library, watchdog());
    EXPECT_LT(Clock::now() - start, kPromptly);

    expectReport(report, row.expected);
    Files library = kThree;
    // Rows with filled = false expect the library exactly as it was before the run: the old
    // b.rezept and nothing else.
    if (!row.filled)
        library = {{"b.rezept", "alte Fassung\r\n"}};
    EXPECT_EQ(filesIn(scene.library), library);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, RefreshAgainstAFlood, ::testing::Values(
    FloodCase{"a few 120 before the greeting", {"--flood-1xx", "CONNECT", "--flood-count", "3"},
              {.entries = 3, .stored = 3}, true},
    FloodCase{"120 without end before the greeting", {"--flood-1xx", "CONNECT"},
              {.connected = false, .listed = false}, false},
    FloodCase{"150 without end before the reply to PASS", {"--flood-1xx", "PASS"},
              {.connected = false, .listed = false}, false},
    FloodCase{"150 without end before the reply to CWD", {"--flood-1xx", "CWD"},
              {.listed = false}, false},
    FloodCase{"a few 150 before the listing", {"--flood-1xx", "LIST", "--flood-count", "3"},
              {.entries = 3, .stored = 3}, true},
    FloodCase{"150 without end before the listing", {"--flood-1xx", "LIST"},
              {.listed = false}, false},
    FloodCase{"a few 150 before each download", {"--flood-1xx", "RETR", "--flood-count", "3"},
              {.entries = 3, .stored = 3}, true},
    FloodCase{"150 without end before each download", {"--flood-1xx", "RETR"},
              {.entries = 3, .failed = 3}, false}),
    CaseName{});
// clang-format on

TEST(PreliminaryReplies, OneDeadlineCoversEveryReplyOfACommand) {
    // Four preliminary replies, 700 ms apart, each well within the reply bound of 2 s; the
    // final reply comes 2.8 s after the command, past it.
    Scene scene(kThree);
    // USER is answered by four preliminary replies 700 ms apart. The final reply comes 4 × 700 =
    // 2800 ms after the command.
    auto slow = BadFtpServer::start(
        scene.home, {"--flood-1xx", "USER", "--flood-count", "4", "--flood-ms", "700"});
    ServerAccount account = slow->account();
    // If each preliminary reply restarted the 2 s clock, no single 700 ms gap would ever exceed
    // it. Expecting failure therefore shows that the bound runs from the command to its final
    // reply.
    account.replyTimeout = 2s;
    ServerSession session;
    // The login never gets its final reply in time, so the refresh reports neither connected nor
    // listed, and the library stays empty.
    expectReport(LibraryRefresh::run(session, account, scene.library, watchdog()),
                 {.connected = false, .listed = false});
    EXPECT_TRUE(filesIn(scene.library).empty());

    // The same replies, quickly, are no fault.
    auto quick = BadFtpServer::start(scene.home, {"--flood-1xx", "USER", "--flood-count", "4"});
    // The same session object is reused against a second server that sends the same four replies
    // without delay; then all three files are stored.
    account = quick->account();
    account.replyTimeout = 2s;
    expectReport(LibraryRefresh::run(session, account, scene.library, watchdog()),
                 {.entries = 3, .stored = 3});
}

struct PublishFloodCase {
    const char* what;
    std::vector<std::string> options;
    PublishOutcome expected;
};
QUENDELIN_PRINTS_AS_WHAT(PublishFloodCase)

class PublishAgainstAFlood : public ::testing::TestWithParam<PublishFloodCase> {};

// Like the refresh flood table, but for a publication: it must end in time, and its outcome must
// match what really happened on the server.
TEST_P(PublishAgainstAFlood, EndsWithinItsBoundsWithAnHonestOutcome) {
    const PublishFloodCase& row = GetParam();
    // The server starts with one file, Alt.rezept. Every branch below compares against that.
    Scene scene(Files{{"Alt.rezept", recipeBytes}});
    auto server = BadFtpServer::start(scene.home, row.options);
    ServerSession session;

    const auto start = Clock::now();
    const Publication result =
        publish(session, withLongBounds(server->account()), scene, recipeTitled("Neu"));
    EXPECT_LT(Clock::now() - start, kPromptly);

    EXPECT_EQ(result.outcome, row.expected);
    const auto commands = server->commands();
    switch (row.expected) {
    // A flood on the name check (the RETR rows) also ends as NotConnected: the name check comes
    // before anything is written or sent.
    case PublishOutcome::NotConnected:
        expectNothingSent(result, scene, {{"Alt.rezept", recipeBytes}}, commands);
        break;
    case PublishOutcome::NotUploaded:
        // A publication that could not upload notifies nobody and starts no refresh, so no LIST is
        // sent.
        EXPECT_EQ(result.notified, 0);
        // No refresh followed.
        EXPECT_EQ(count(commands, "LIST"), 0u);
        break;
    // Published: the server holds Alt.rezept plus the new file with the local bytes, and the
    // refresh after the upload made the library equal to the server.
    default: {
        EXPECT_EQ(result.notified, 1);
        const std::string local = readBytes(scene.work / "Neu.rezept");
        EXPECT_EQ(filesIn(scene.zeb), (Files{{"Alt.rezept", recipeBytes}, {"Neu.rezept", local}}));
        EXPECT_EQ(filesIn(scene.library), filesIn(scene.zeb));
    }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, PublishAgainstAFlood, ::testing::Values(
    PublishFloodCase{"120 without end before the greeting", {"--flood-1xx", "CONNECT"},
                     PublishOutcome::NotConnected},
    PublishFloodCase{"150 without end before the reply to PASS", {"--flood-1xx", "PASS"},
                     PublishOutcome::NotConnected},
    PublishFloodCase{"150 without end in the name check", {"--flood-1xx", "RETR"},
                     PublishOutcome::NotConnected},
    PublishFloodCase{"150 without end before the upload", {"--flood-1xx", "STOR"},
                     PublishOutcome::NotUploaded},
    PublishFloodCase{"150 without end before the size check", {"--flood-1xx", "SIZE"},
                     PublishOutcome::NotUploaded},
    PublishFloodCase{"a few 150 in the name check", {"--flood-1xx", "RETR", "--flood-count", "3"},
                     PublishOutcome::PublishedAndRefreshed},
    PublishFloodCase{"a few 150 before the upload", {"--flood-1xx", "STOR", "--flood-count", "3"},
                     PublishOutcome::PublishedAndRefreshed}),
    CaseName{});
// clang-format on

// --- transfers that end short

struct ShortCase {
    const char* what;
    std::vector<std::string> options;
    std::string serverBytes; // of gross.rezept on the server
    std::string listing;     // what LIST sends instead of the directory's own, when not empty
    bool stored;             // whether gross.rezept reached the library
};
QUENDELIN_PRINTS_AS_WHAT(ShortCase)

class TransfersThatEndShort : public ::testing::TestWithParam<ShortCase> {};

// Each row makes the download of gross.rezept deliver some number of bytes against a size named by
// the listing and/or the 150 reply. klein.rezept downloads normally in every row, as a control.
TEST_P(TransfersThatEndShort, NeverReplaceTheLibraryCopy) {
    const ShortCase& row = GetParam();
    // gross.rezept's server bytes come from the row. klein.rezept is always 7 bytes.
    Scene scene(Files{{"gross.rezept", row.serverBytes}, {"klein.rezept", "klein\r\n"}});
    const std::string old = "alte Fassung, die bleiben muss\r\n";
    // An existing library copy that a short download must not overwrite.
    writeBytes(scene.library / "gross.rezept", old);
    std::vector<std::string> options = row.options;
    // An empty listing string means the server lists the directory as it is. Otherwise the text is
    // written under scene.root and the server is pointed at it with --listing-file.
    if (!row.listing.empty()) {
        writeBytes(scene.root / "listing", row.listing);
        options.insert(options.end(), {"--listing-file", (scene.root / "listing").string()});
    }
    auto server = BadFtpServer::start(scene.home, options);
    ServerSession session;

    const RefreshReport report = LibraryRefresh::run(session, server->account(), scene.library);

    // Two entries every time. When gross.rezept is not stored, the report shows 1 stored and 1
    // failed. By the table, a transfer is kept when its byte count matches the size named in the
    // 150 reply, or, with no size there, the listed size.
    expectReport(report,
                 {.entries = 2, .stored = row.stored ? 2u : 1u, .failed = row.stored ? 0u : 1u});
    // The library's gross.rezept is either the server's full bytes or the old copy; klein.rezept
    // is stored in both cases.
    EXPECT_EQ(filesIn(scene.library), (Files{{"gross.rezept", row.stored ? row.serverBytes : old},
                                             {"klein.rezept", "klein\r\n"}}));
}

// Appends numbered lines until the text is at least `size` long, then truncates it to exactly
// `size`. bytesOf(3100) is exactly 3100 bytes, and bytesOf(0) is empty because the loop never
// runs. The numbered lines make misplaced chunks differ from the real content.
std::string bytesOf(std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; bytes.size() < size; ++i)
        bytes += "Zeile " + std::to_string(i) + " des Rezepts\r\n";
    bytes.resize(size);
    return bytes;
}

// A listing that names gross.rezept with 3100 bytes, whatever the file holds.
const std::string kListing3100 =
    "-rw-r--r--    1 owner    group        3100 Jan  5  2024 gross.rezept\r\n"
    "-rw-r--r--    1 owner    group           7 Jan  5  2024 klein.rezept\r\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, TransfersThatEndShort, ::testing::Values(
    ShortCase{"500 of 3100 bytes, no size in the 150, then 226", {"--short-retr", "500"},
              bytesOf(3100), "", false},
    ShortCase{"fewer bytes than listed, no size in the 150", {"--short-retr", "1000000"},
              bytesOf(2000), kListing3100, false},
    ShortCase{"fewer bytes than listed, as many as the 150 names", {},
              bytesOf(2000), kListing3100, true},
    ShortCase{"as many bytes as listed, no size in the 150", {"--short-retr", "1000000"},
              bytesOf(3100), "", true}),
    CaseName{});
// clang-format on

// --- a reply to no command

class StrayReplies : public ::testing::TestWithParam<int> {};

// The server sends an extra reply after each 226. Every later command must still get its own
// reply, both on one connection and across four.
TEST_P(StrayReplies, AReplyAfter226PutsNoLaterCommandOutOfStep) {
    // Ten files r0 to r9, of 100 to 109 bytes, so every file differs in size.
    Files files;
    for (int i = 0; i < 10; ++i)
        files["r" + std::to_string(i) + ".rezept"] = std::string(100 + i, 'r');
    Scene scene(files);
    auto server = BadFtpServer::start(scene.home, {"--extra-reply-after-226"});
    ServerAccount account = server->account();
    // The parameter is 1 or 4 connections.
    account.connections = GetParam();
    ServerSession session;

    expectReport(LibraryRefresh::run(session, account, scene.library),
                 {.entries = 10, .stored = 10});
    EXPECT_EQ(filesIn(scene.library), files);

    // The publication reuses the refresh's session, after the stray replies of all ten downloads.
    const Publication published = publish(session, account, scene, recipeTitled("Neu"));
    EXPECT_EQ(published.outcome, PublishOutcome::PublishedAndRefreshed);
    EXPECT_EQ(readBytes(scene.zeb / "Neu.rezept"), readBytes(scene.work / "Neu.rezept"));
    // The publication's refresh stores 11 files: the ten plus Neu.rezept. Zero failures shows no
    // reply was matched to the wrong command.
    EXPECT_EQ(published.refreshed.stored, 11u);
    EXPECT_EQ(published.refreshed.failed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Connections, StrayReplies, ::testing::Values(1, 4));

// --- files the server refuses

struct RefusalCase {
    const char* what;
    std::vector<std::string> options;
    // How many of the three files the server refuses: 1 or 2 in the table.
    std::size_t refused;
};
QUENDELIN_PRINTS_AS_WHAT(RefusalCase)

class RefusedFiles : public ::testing::TestWithParam<RefusalCase> {};

// b.rezept (and c.rezept when two are refused) get old library copies, which a refused download
// must leave in place.
TEST_P(RefusedFiles, CountAsFailedAndKeepTheLibraryCopy) {
    Scene scene(kThree);
    writeBytes(scene.library / "b.rezept", "alte Fassung\r\n");
    writeBytes(scene.library / "c.rezept", "auch alt\r\n");
    auto server = BadFtpServer::start(scene.home, GetParam().options);
    ServerSession session;

    const std::size_t refused = GetParam().refused;
    // stored plus failed always equals 3: with refused = 2 the report is 1 stored and 2 failed.
    expectReport(LibraryRefresh::run(session, server->account(), scene.library),
                 {.entries = 3, .stored = 3 - refused, .failed = refused});
    Files expected = kThree;
    // b.rezept is refused in every row, so its old copy always stays. c.rezept keeps its old copy
    // only in the two-refusal row; otherwise it is replaced by the server's bytes.
    expected["b.rezept"] = "alte Fassung\r\n";
    if (refused == 2)
        expected["c.rezept"] = "auch alt\r\n";
    EXPECT_EQ(filesIn(scene.library), expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, RefusedFiles, ::testing::Values(
    RefusalCase{"550 failed to open", {"--retr-refuse", "b.rezept", "550"}, 1},
    RefusalCase{"553 name not allowed", {"--retr-refuse", "b.rezept", "553"}, 1},
    RefusalCase{"530 not logged in", {"--retr-refuse", "b.rezept", "530"}, 1},
    RefusalCase{"501 syntax error", {"--retr-refuse", "b.rezept", "501"}, 1},
    RefusalCase{"450 for now", {"--retr-refuse", "b.rezept", "450"}, 1},
    RefusalCase{"two of three refused",
                {"--retr-refuse", "b.rezept", "550", "--retr-refuse", "c.rezept", "550"}, 2}),
    CaseName{});
// clang-format on

// --- the listing's types

TEST(ListingTypes, ADirectoryIsNeitherFetchedNorCounted) {
    Scene scene(kThree);
    // A plain directory, and one named like a recipe file. Neither must be fetched or counted as
    // an entry.
    fs::create_directory(scene.zeb / "archiv");
    fs::create_directory(scene.zeb / "alt.rezept");
    auto server = BadFtpServer::start(scene.home);
    ServerSession session;
    expectReport(LibraryRefresh::run(session, server->account(), scene.library),
                 {.entries = 3, .stored = 3});
    EXPECT_EQ(filesIn(scene.library), kThree);
    // Only the three real files are requested. Sorting makes the comparison independent of the
    // order of downloads.
    EXPECT_EQ(sorted(commandsOf(server->commands(), "RETR")),
              (std::vector<std::string>{"RETR a.rezept", "RETR b.rezept", "RETR c.rezept"}));
}

// A link is listed with its own size and time; what it delivers is its target's. It is
// unchanged only while the size and time the server gives for its name match the library's.
struct LinkCase {
    const char* what;
    std::function<void(Scene&)> change;
    // The exact RETR commands the second refresh must send. Their number also sets the expected
    // unchanged count.
    std::vector<std::string> fetchedAgain;
};
QUENDELIN_PRINTS_AS_WHAT(LinkCase)

class ALinkOnTheServer : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ALinkOnTheServer, IsFetchedAgainExactlyWhenItsTargetChanged) {
    Scene scene(Files{{"Apfelkuchen.rezept", recipeBytes}, {"Birne.rezept", "Birne\r\n"}});
    // Both real files get set modification times, so later rows can change a target's time or keep
    // it the same.
    setModified(scene.zeb / "Apfelkuchen.rezept", 3h);
    setModified(scene.zeb / "Birne.rezept", 4h);
    // A relative link in the server folder to Apfelkuchen.rezept. It becomes the third entry.
    fs::create_symlink("Apfelkuchen.rezept", scene.zeb / "Lieblings.rezept");
    auto server = BadFtpServer::start(scene.home);
    ServerSession session;

    expectReport(LibraryRefresh::run(session, server->account(), scene.library),
                 {.entries = 3, .stored = 3});
    EXPECT_EQ(readBytes(scene.library / "Lieblings.rezept"), recipeBytes);
    // The link's copy carries its target's time, as MDTM gives it, not the link's own.
    EXPECT_EQ(modifiedSecond(scene.library / "Lieblings.rezept"),
              modifiedSecond(scene.zeb / "Apfelkuchen.rezept"));
    // Command count after the first refresh, so the second refresh's traffic can be sliced off
    // with since().
    const std::size_t before = server->commands().size();

    GetParam().change(scene);
    const RefreshReport again = LibraryRefresh::run(session, server->account(), scene.library);

    const auto later = since(server->commands(), before);
    // Example: when the target is rewritten, two files are fetched again and 3 − 2 = 1, only
    // Birne.rezept, counts as unchanged.
    expectReport(again,
                 {.entries = 3, .stored = 3, .unchanged = 3 - GetParam().fetchedAgain.size()});
    EXPECT_EQ(sorted(commandsOf(later, "RETR")), sorted(GetParam().fetchedAgain));
    // After any change, the library again holds what the server delivers for each name.
    EXPECT_EQ(filesIn(scene.library), filesIn(scene.zeb));
    // When nothing is fetched again, the link was still checked once by SIZE and once by MDTM, the
    // size and time the server gives for its name.
    if (GetParam().fetchedAgain.empty()) {
        EXPECT_EQ(count(later, "SIZE Lieblings.rezept"), 1u);
        EXPECT_EQ(count(later, "MDTM Lieblings.rezept"), 1u);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, ALinkOnTheServer, ::testing::Values(
    LinkCase{"nothing changed", [](Scene&) {}, {}},
    LinkCase{"the target rewritten with another size",
             [](Scene& s) {
                 // A new, shorter content with the same time as before, so only the size tells the
                 // change.
                 writeBytes(s.zeb / "Apfelkuchen.rezept", "neu\r\n");
                 setModified(s.zeb / "Apfelkuchen.rezept", 3h);
             },
             {"RETR Apfelkuchen.rezept", "RETR Lieblings.rezept"}},
    LinkCase{"the target rewritten with the same size at another time",
             [](Scene& s) {
                 // One byte changed, so the size stays the same. The time moves from 3h to 2h, so
                 // only the time tells the change.
                 std::string bytes = recipeBytes;
                 bytes[0] = 'X';
                 writeBytes(s.zeb / "Apfelkuchen.rezept", bytes);
                 setModified(s.zeb / "Apfelkuchen.rezept", 2h);
             },
             {"RETR Apfelkuchen.rezept", "RETR Lieblings.rezept"}},
    LinkCase{"the link points at another file",
             [](Scene& s) {
                 // The link is replaced to point at Birne.rezept. Apfelkuchen.rezept itself is
                 // untouched, so only the link is fetched again.
                 fs::remove(s.zeb / "Lieblings.rezept");
                 fs::create_symlink("Birne.rezept", s.zeb / "Lieblings.rezept");
             },
             {"RETR Lieblings.rezept"}},
    LinkCase{"the library copy rewritten",
             [](Scene& s) { writeBytes(s.library / "Lieblings.rezept", "lokal"); },
             {"RETR Lieblings.rezept"}}),
    CaseName{});
// clang-format on

// --- connections: as few as pay, and none waited for in vain

struct LoginCase {
    const char* what;
    int files;
    // Whether a first refresh fills the library before the measured one.
    bool fetchedBefore; // the library holds them all already
    int connections;
    // The login limit the row checks; taken as exact or as an upper bound depending on `exactly`.
    std::size_t atMost;
    bool exactly; // exactly `atMost` logins
};
QUENDELIN_PRINTS_AS_WHAT(LoginCase)

class LoginsOfARefresh : public ::testing::TestWithParam<LoginCase> {};

TEST_P(LoginsOfARefresh, AreOnlyAsManyAsPay) {
    const LoginCase& row = GetParam();
    Files files;
    // row.files files r0, r1, … of 50, 51, … bytes.
    for (int i = 0; i < row.files; ++i)
        files["r" + std::to_string(i) + ".rezept"] = std::string(50 + i, 'r');
    Scene scene(files);
    // All files get the same set time, so a second refresh can find each one unchanged.
    for (const auto& [name, bytes] : files)
        setModified(scene.zeb / name, 3h);
    // The 10 ms delay slows the server's exchanges.
    auto server = BadFtpServer::start(scene.home, {"--delay-ms", "10"});
    ServerAccount account = server->account();
    account.connections = row.connections;
    // Fills the library on a separate session. The ASSERT stops the test if that fails, since the
    // unchanged counts below would mean nothing.
    if (row.fetchedBefore) {
        ServerSession first;
        ASSERT_EQ(LibraryRefresh::run(first, account, scene.library).stored, files.size());
    }
    // Only commands from this point on count as the measured refresh's logins.
    const std::size_t before = server->commands().size();

    ServerSession session;
    const RefreshReport report = LibraryRefresh::run(session, account, scene.library);
    const auto commands = since(server->commands(), before);

    const auto n = static_cast<std::size_t>(row.files);
    // With fetchedBefore, all n files are stored and all n are unchanged; otherwise none are
    // unchanged.
    expectReport(report, {.entries = n, .stored = n, .unchanged = row.fetchedBefore ? n : 0});
    EXPECT_EQ(filesIn(scene.library), files);
    // From the table: up to four files need one login, five at most 2, eight at most 3, twelve at
    // most 4 with four connections allowed. Twelve unchanged files need only one, and forty with
    // two allowed need at most 2.
    if (row.exactly) {
        EXPECT_EQ(count(commands, "CONNECT"), row.atMost);
        EXPECT_EQ(count(commands, "USER"), row.atMost);
    } else {
        EXPECT_LE(count(commands, "CONNECT"), row.atMost);
        EXPECT_LE(count(commands, "USER"), row.atMost);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, LoginsOfARefresh, ::testing::Values(
    LoginCase{"nothing on the server", 0, false, 4, 1, true},
    LoginCase{"twelve files, none changed", 12, true, 4, 1, true},
    LoginCase{"one file", 1, false, 4, 1, true},
    LoginCase{"four files", 4, false, 4, 1, true},
    LoginCase{"five files", 5, false, 4, 2, false},
    LoginCase{"eight files", 8, false, 4, 3, false},
    LoginCase{"twelve files", 12, false, 4, 4, false},
    LoginCase{"forty files, two connections allowed", 40, false, 2, 2, false}),
    CaseName{});
// clang-format on

Files manyFiles(int n, std::size_t size) {
    // n files r0… of `size` bytes each; file i is filled with the letter 'a' + i, so r2.rezept is
    // all 'c'.
    Files files;
    for (int i = 0; i < n; ++i)
        files["r" + std::to_string(i) + ".rezept"] = std::string(size, static_cast<char>('a' + i));
    return files;
}

TEST(ExtraConnections, AnExtraLoginThatIsNeverAnsweredDoesNotHoldTheRefresh) {
    // Twelve files of 300 bytes.
    const Files files = manyFiles(12, 300);
    Scene scene(files);
    // The server leaves every login after the first unanswered.
    auto server = BadFtpServer::start(scene.home, {"--hang-extra-logins"});
    ServerSession session;

    const auto start = Clock::now();
    const RefreshReport report =
        LibraryRefresh::run(session, withLongBounds(server->account()), scene.library, watchdog());
    // Waiting on the unanswered extra login must not hold the refresh past kPromptly.
    EXPECT_LT(Clock::now() - start, kPromptly);

    expectReport(report, {.entries = 12, .stored = 12});
    EXPECT_EQ(filesIn(scene.library), files);
    // The first connection is still open after the refresh.
    EXPECT_TRUE(session.isOpen());
}

TEST(ExtraConnections, FilesOfADroppedConnectionAreFetchedAgainOnOneThatWorks) {
    // Sixteen 4000-byte files, enough to spread over extra connections.
    const Files files = manyFiles(16, 4000);
    Scene scene(files);
    // Each extra connection carries one file, then drops in the middle of the next.
    auto server = BadFtpServer::start(scene.home, {"--drop-extra-after", "1", "--delay-ms", "20"});
    ServerSession session;

    // Every file is stored with none failed, so each file lost on a dropped connection was fetched
    // again on a working one.
    expectReport(LibraryRefresh::run(session, server->account(), scene.library),
                 {.entries = 16, .stored = 16});
    EXPECT_EQ(filesIn(scene.library), files);
    EXPECT_TRUE(session.isOpen());
}

// A server that lets a session go only a moment after its QUIT, and turns away a login meanwhile
// (421), as vsftpd does with one session per address.
TEST(BusyRightAfterQuit, ThePublicationsRefreshWaitsForTheOldSessionToGo) {
    Scene scene(Files{{"Alt.rezept", recipeBytes}});
    // For 1000 ms after a QUIT, the server turns away new logins.
    auto server = BadFtpServer::start(scene.home, {"--busy-after-quit-ms", "1000"});
    ServerSession session;

    const Publication result = publish(session, server->account(), scene, recipeTitled("Neu"));

    EXPECT_EQ(result.outcome, PublishOutcome::PublishedAndRefreshed);
    EXPECT_EQ(result.notified, 1);
    const std::string local = readBytes(scene.work / "Neu.rezept");
    EXPECT_EQ(filesIn(scene.library), (Files{{"Alt.rezept", recipeBytes}, {"Neu.rezept", local}}));
    // The publication's refresh stores 2: Alt.rezept and the new file. None failed, so the refresh
    // waited for the old session to go rather than failing the login.
    EXPECT_EQ(result.refreshed.stored, 2u);
    EXPECT_EQ(result.refreshed.failed, 0u);
}

TEST(BusyRightAfterQuit, ARefreshRightAfterAnotherConnects) {
    Scene scene(kThree);
    auto server = BadFtpServer::start(scene.home, {"--busy-after-quit-ms", "1000"});
    ServerSession session;
    // The first refresh uses the session; the second, on the same session, connects right after
    // it.
    expectReport(LibraryRefresh::run(session, server->account(), scene.library),
                 {.entries = 3, .stored = 3});
    // A new server file, so the second refresh has one file to fetch and three unchanged.
    writeBytes(scene.zeb / "d.rezept", "neu");
    // The second closes the first session, and connects while the server still counts it.
    expectReport(LibraryRefresh::run(session, server->account(), scene.library),
                 {.entries = 4, .stored = 4, .unchanged = 3});
    EXPECT_EQ(readBytes(scene.library / "d.rezept"), "neu");
}

TEST(BusyRightAfterQuit, AServerThatStaysBusyEndsTheRefreshSoon) {
    // Every login is turned away with 421: a few tries, then the refresh says so.
    Scene scene(kThree);
    // The server turns away every login.
    auto server = BadFtpServer::start(scene.home, {"--max-logins", "0"});
    ServerSession session;
    const auto start = Clock::now();
    expectReport(
        LibraryRefresh::run(session, withLongBounds(server->account()), scene.library, watchdog()),
        {.connected = false, .listed = false});
    EXPECT_LT(Clock::now() - start, kPromptly);
    // The refresh tries more than once but no more than ten times, and every try ends before USER.
    const std::size_t tries = count(server->commands(), "CONNECT");
    EXPECT_GT(tries, 1u);
    EXPECT_LE(tries, 10u);
    EXPECT_EQ(count(server->commands(), "USER"), 0u);
}

// --- our temp files

TEST(TempFiles, AServerFileNamedLikeOurTempFilesIsNeitherFetchedNorCounted) {
    // The server has one real recipe and two files named like the program's temp files. Only the
    // real one is listed, fetched and stored.
    Scene scene(Files{{"a.rezept", "a"},
                      {".quendelin-0123456789ab.part", "a server's file"},
                      {".quendelin-ab.part", "another"}});
    auto server = BadFtpServer::start(scene.home);
    ServerSession session;
    expectReport(LibraryRefresh::run(session, server->account(), scene.library),
                 {.entries = 1, .stored = 1});
    EXPECT_EQ(filesIn(scene.library), (Files{{"a.rezept", "a"}}));
    // Exactly one RETR: the temp-named files are never requested.
    EXPECT_EQ(commandsOf(server->commands(), "RETR"), std::vector<std::string>{"RETR a.rezept"});
}

TEST(TempFiles, ATempFileJustMadeIsKeptWhateverItsModificationTime) {
    // A download of another running copy waits in such a file, with the listing's (old) time.
    Scene scene(Files{{"a.rezept", "a"}});
    // A temp-named file in the library standing for another running copy's download, with a time
    // 5h as set by setModified.
    const fs::path inUse = scene.library / ".quendelin-0123456789ab.part";
    writeBytes(inUse, "another copy's download");
    setModified(inUse, 5h);
    auto server = BadFtpServer::start(scene.home);
    ServerSession session;
    // The refresh must get as far as the listing. Otherwise the check below would not show
    // anything about how the refresh treats such files.
    ASSERT_TRUE(LibraryRefresh::run(session, server->account(), scene.library).listed);
    // The file keeps its bytes after the refresh.
    EXPECT_EQ(readBytes(inUse), "another copy's download");
}

// --- the smaller points

TEST(PassiveReply, APortWithSignsIsNoPort) {
    Scene scene(kThree);
    // EPSV is refused, and the PASV reply's port is written with signs. The client must reject
    // that port instead of connecting.
    auto server = BadFtpServer::start(scene.home, {"--refuse-epsv", "500", "--pasv-signs"});
    ServerSession session;
    expectReport(LibraryRefresh::run(session, server->account(), scene.library), {.listed = false});
    EXPECT_TRUE(filesIn(scene.library).empty());

    // The publication, on a session of its own, also finds no data connection. It ends
    // NotConnected with nothing written or sent, and the server still holds kThree.
    ServerSession publishing;
    const Publication result = publish(publishing, server->account(), scene, recipeTitled("Neu"));
    EXPECT_EQ(result.outcome, PublishOutcome::NotConnected);
    expectNothingSent(result, scene, kThree, server->commands());
}

struct NameCheckCase {
    const char* what;
    // The reply code the server gives to RETR of the new name, the name check.
    const char* code;
    PublishOutcome expected;
};
QUENDELIN_PRINTS_AS_WHAT(NameCheckCase)

class NameCheck : public ::testing::TestWithParam<NameCheckCase> {};

TEST_P(NameCheck, OnlyAMissingFileMakesTheNameFree) {
    // An empty server, so the name Neu.rezept is really free; only the reply code to the check
    // varies.
    Scene scene;
    auto server = BadFtpServer::start(scene.home, {"--retr-refuse", "Neu.rezept", GetParam().code});
    ServerSession session;
    const Publication result = publish(session, server->account(), scene, recipeTitled("Neu"));
    EXPECT_EQ(result.outcome, GetParam().expected);
    // By the table, only 550 lets the publication go on. Every other code ends it as NotConnected
    // before anything is written or sent.
    if (GetParam().expected == PublishOutcome::NotConnected) {
        expectNothingSent(result, scene, {}, server->commands());
    } else {
        EXPECT_EQ(result.notified, 1);
        EXPECT_EQ(readBytes(scene.zeb / "Neu.rezept"), readBytes(scene.work / "Neu.rezept"));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, NameCheck, ::testing::Values(
    NameCheckCase{"550 no such file", "550", PublishOutcome::PublishedAndRefreshed},
    NameCheckCase{"530 not logged in", "530", PublishOutcome::NotConnected},
    NameCheckCase{"501 syntax error", "501", PublishOutcome::NotConnected},
    NameCheckCase{"553 name not allowed", "553", PublishOutcome::NotConnected},
    NameCheckCase{"450 not now", "450", PublishOutcome::NotConnected}),
    CaseName{});
// clang-format on

// The name check found the name free, and the upload is refused: taken only when the server
// now holds that name.
struct RefusedUploadCase {
    const char* what;
    bool serverHoldsTheName;
    std::vector<std::string> options;
    PublishOutcome expected;
};
QUENDELIN_PRINTS_AS_WHAT(RefusedUploadCase)

class RefusedUpload : public ::testing::TestWithParam<RefusedUploadCase> {};

TEST_P(RefusedUpload, IsNameTakenOnlyWhenTheServerHoldsTheName) {
    const RefusedUploadCase& row = GetParam();
    // The server's starting files, also compared with its files at the end: a refused upload must
    // leave them as they were.
    Files server;
    if (row.serverHoldsTheName)
        server["Neu.rezept"] = "someone else's, meanwhile\r\n";
    Scene scene(server);
    // RETR of the new name is refused with 550, so the name check finds the name free and the
    // upload is attempted.
    std::vector<std::string> options = {"--retr-refuse", "Neu.rezept", "550"};
    options.insert(options.end(), row.options.begin(), row.options.end());
    auto ftpd = BadFtpServer::start(scene.home, options);
    ServerSession session;

    const Publication result = publish(session, ftpd->account(), scene, recipeTitled("Neu"));

    // Either outcome notifies nobody, sends exactly one STOR and one SIZE of the name, and starts
    // no refresh (no LIST).
    EXPECT_EQ(result.outcome, row.expected);
    EXPECT_EQ(result.notified, 0);
    EXPECT_EQ(filesIn(scene.zeb), server);
    const auto commands = ftpd->commands();
    EXPECT_EQ(count(commands, "STOR"), 1u);
    EXPECT_EQ(count(commands, "SIZE Neu.rezept"), 1u);
    EXPECT_EQ(count(commands, "LIST"), 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, RefusedUpload, ::testing::Values(
    RefusedUploadCase{"553, the name exists", true, {"--stor-exists-553"},
                      PublishOutcome::NameTaken},
    RefusedUploadCase{"553, the name does not exist", false, {"--refuse-stor"},
                      PublishOutcome::NotUploaded}),
    CaseName{});
// clang-format on

struct TitleCase {
    const char* what;
    // The recipe title handed to recipeTitled.
    std::string title;
    // The file name fileNameFor must give for that title.
    std::string fileName;
};
QUENDELIN_PRINTS_AS_WHAT(TitleCase)

class DotTitles : public ::testing::TestWithParam<TitleCase> {};

TEST_P(DotTitles, ArePublishedUnderTheirOrdinaryFileNames) {
    const TitleCase& row = GetParam();
    // The title maps to itself followed by ".rezept": "." gives "..rezept", and "" gives
    // ".rezept". The ASSERT stops the test when the mapping differs.
    ASSERT_EQ(RecipeFile::fileNameFor(row.title), row.fileName);
    Scene scene(Files{{"Alt.rezept", recipeBytes}});
    auto server = BadFtpServer::start(scene.home);
    ServerSession session;

    const Publication result = publish(session, server->account(), scene, recipeTitled(row.title));

    EXPECT_EQ(result.outcome, PublishOutcome::PublishedAndRefreshed);
    EXPECT_EQ(result.notified, 1);
    const std::string local = readBytes(scene.work / row.fileName);
    EXPECT_FALSE(local.empty());
    EXPECT_EQ(filesIn(scene.zeb), (Files{{"Alt.rezept", recipeBytes}, {row.fileName, local}}));
    EXPECT_EQ(filesIn(scene.library), filesIn(scene.zeb));
    // One upload under exactly that name; no other name is tried.
    EXPECT_EQ(count(server->commands(), "STOR " + row.fileName), 1u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, DotTitles, ::testing::Values(
    TitleCase{"a dot", ".", "..rezept"},
    TitleCase{"two dots", "..", "...rezept"},
    TitleCase{"empty", "", ".rezept"}),
    CaseName{});
// clang-format on

// --- ending a publication

struct CancelCase {
    const char* what;
    std::vector<std::string> options;
    // Empty means stop at the first question.
    const char* cancelOnceHeard; // the observer says stop once the server has heard this
};
QUENDELIN_PRINTS_AS_WHAT(CancelCase)

class CancelAPublication : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelAPublication, BeforeTheUploadEndsItWithNothingWrittenOrSent) {
    const CancelCase& row = GetParam();
    // The title is taken, with a file long enough for a name check that stalls halfway; the
    // cancel comes before the name check could tell.
    const Files before{{"Alt.rezept", recipeBytes}, {"Neu.rezept", recipeBytes}};
    Scene scene(before);
    auto server = BadFtpServer::start(scene.home, row.options);
    ServerSession session;
    // Copied into a std::string so the lambda can test emptiness and use starts_with.
    const std::string heard = row.cancelOnceHeard;
    bool asked = false;
    // The observer's result decides whether the publication goes on. It returns false at once when
    // heard is empty; otherwise it returns true until some command line starts with heard, and
    // false from then on.
    const auto observer = [&](const ExchangeProgress&) {
        // Records that the observer was consulted at all; it is checked below.
        asked = true;
        if (heard.empty())
            return false;
        const auto commands = server->commands();
        return std::none_of(commands.begin(), commands.end(),
                            [&](const std::string& line) { return line.starts_with(heard); });
    };

    const auto start = Clock::now();
    const Publication result =
        publish(session, withLongBounds(server->account()), scene, recipeTitled("Neu"), observer);
    // Even against a silent or stalling server, the cancel ends the publication before kPromptly.
    EXPECT_LT(Clock::now() - start, kPromptly);

    EXPECT_TRUE(asked);
    EXPECT_EQ(result.outcome, PublishOutcome::NotConnected);
    expectNothingSent(result, scene, before, server->commands());
    // No refresh ran, so the library stays empty, and the session is closed afterwards.
    EXPECT_TRUE(filesIn(scene.library).empty());
    EXPECT_FALSE(session.isOpen());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, CancelAPublication, ::testing::Values(
    CancelCase{"at once, no greeting", {"--silent-after", "CONNECT"}, ""},
    CancelCase{"at once, login unanswered", {"--silent-after", "PASS"}, ""},
    CancelCase{"in a name check that is never answered", {"--silent-after", "RETR"}, "RETR"},
    CancelCase{"in a name check that only says wait",
               {"--flood-1xx", "RETR", "--flood-ms", "1000"}, "RETR"},
    CancelCase{"in a name check whose data never comes",
               {"--break-retr", "10", "--break-how", "stall"}, "RETR"}),
    CaseName{});
// clang-format on

TEST(PublicationUpload, OnceStartedRunsToItsEndWhateverTheObserverSays) {
    Scene scene(Files{{"Alt.rezept", recipeBytes}});
    // Every exchange is delayed 100 ms, so the observer is asked while the upload is in progress.
    auto server = BadFtpServer::start(scene.home, {"--delay-ms", "100"});
    ServerSession session;
    // Returns true until a STOR is seen, then false: a request to stop that comes only after the
    // upload has begun.
    const auto observer = [&](const ExchangeProgress&) {
        return count(server->commands(), "STOR") == 0;
    };

    const Publication result =
        publish(session, server->account(), scene, recipeTitled("Neu"), observer);

    // Either published outcome is accepted, since the observer's stop may end the refresh that
    // follows the upload. The upload itself must have completed.
    EXPECT_TRUE(result.outcome == PublishOutcome::PublishedAndRefreshed ||
                result.outcome == PublishOutcome::PublishedNotRefreshed)
        << ::testing::PrintToString(result.outcome);
    EXPECT_EQ(result.notified, 1);
    // The server holds the complete local bytes, so the upload was not cut short.
    EXPECT_EQ(readBytes(scene.zeb / "Neu.rezept"), readBytes(scene.work / "Neu.rezept"));
}

} // namespace
} // namespace quendelin::testing
