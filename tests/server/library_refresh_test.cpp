/*
 * Exercises LibraryRefresh::run end to end and checks both the RefreshReport it returns and the
 * files it leaves in the library folder. Each test builds a Scene holding the server-side files,
 * then starts either a real FTP server (once each for pyftpdlib and vsftpd) or the scripted,
 * fault-injecting BadFtpServer. It runs one or more refreshes through a ServerSession and compares
 * counts, library contents and, for BadFtpServer, the recorded command log. Table-driven suites
 * cover listing and transfer faults, and which local or remote changes make a file be fetched
 * again. Single tests cover size and speed bounds, a full disk, sharing work among connections,
 * the progress observer and cancelling.
 */
#include "case_name.hpp"
#include "child_process.hpp"
#include "library_refresh.hpp"
#include "server_fixtures.hpp"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace quendelin {

// A failed comparison shows the whole report.
void PrintTo(const RefreshReport& r, std::ostream* os) {
    *os << "{connected " << r.connected << ", listed " << r.listed << ", entries " << r.entries
        << ", stored " << r.stored << ", failed " << r.failed << ", unchanged " << r.unchanged
        << ", cancelled " << r.cancelled << "}";
}

namespace testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The counts a refresh reports, written out.
struct Counts {
    // These defaults describe a refresh that connected and listed but found nothing, so a row
    // names only the counts that differ, and `{}` stands for an empty but successful run.
    bool connected = true, listed = true;
    std::size_t entries = 0, stored = 0, failed = 0, unchanged = 0;
    bool cancelled = false;
};

// Each field gets its own non-fatal check, so one run reports every mismatching count rather than
// stopping at the first.
void expectReport(const RefreshReport& report, const Counts& expected) {
    EXPECT_EQ(report.connected, expected.connected);
    EXPECT_EQ(report.listed, expected.listed);
    EXPECT_EQ(report.entries, expected.entries);
    EXPECT_EQ(report.stored, expected.stored);
    EXPECT_EQ(report.failed, expected.failed);
    EXPECT_EQ(report.unchanged, expected.unchanged);
    EXPECT_EQ(report.cancelled, expected.cancelled);
}

// Sets only the modification time, `age` before now, cut to whole seconds because the nanosecond
// part is 0; the access time becomes now through UTIME_NOW. AT_SYMLINK_NOFOLLOW changes a link's
// own time, not its target's.
void setModified(const fs::path& file, std::chrono::seconds age) {
    // The wall clock, not the steady Clock alias, because file times are wall-clock times.
    const auto then = std::chrono::system_clock::now() - age;
    const timespec times[2] = {
        {0, UTIME_NOW}, {static_cast<time_t>(std::chrono::system_clock::to_time_t(then)), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

// --- real servers

class RefreshFromRealServer : public ::testing::TestWithParam<FtpServer::Kind> {};

// One run must copy every plain server file, including an empty one, a name with two dots and a
// non-recipe extension. It must pass over the server folder and keep the file that exists only in
// the library.
TEST_P(RefreshFromRealServer, CopiesEveryServerFileAndKeepsTheLibraryOnlyFiles) {
    Scene scene(Files{{"Apfelstrudel.rezept", recipeBytes},
                      {"Rote Gr\xFCtze.rezept", "neu\r\n"},
                      {"Apfel..Birne.rezept", "zwei Punkte sind ein Name\r\n"},
                      {"liesmich.txt", "auch kopiert"},
                      {"leer.rezept", ""}});
    // This folder sits next to the five server files; the expected entries of 5 show it was not
    // counted.
    fs::create_directory(scene.zeb / "archiv");
    // An older local copy of that recipe; the expectation below shows the server's bytes replace
    // it and it counts as stored, not unchanged.
    writeBytes(scene.library / "Rote Gr\u00FCtze.rezept", "alte lokale Fassung\n");
    // Present only in the library: a refresh adds and replaces files but does not delete this one.
    writeBytes(scene.library / "nur-lokal.rezept", "bleibt");
    auto server = FtpServer::start(GetParam(), scene.home);
    ServerSession session;

    const RefreshReport report = LibraryRefresh::run(session, server->account(), scene.library);

    // The folder is no recipe: it is neither asked for nor counted.
    expectReport(report, {.entries = 5, .stored = 5});
    // Six files: the five from the server plus the library-only one.
    EXPECT_EQ(filesIn(scene.library),
              (Files{{"Apfelstrudel.rezept", recipeBytes},
                     {"Rote Gr\u00FCtze.rezept", "neu\r\n"},
                     {"Apfel..Birne.rezept", "zwei Punkte sind ein Name\r\n"},
                     {"liesmich.txt", "auch kopiert"},
                     {"leer.rezept", ""},
                     {"nur-lokal.rezept", "bleibt"}}));
    // The session stays open for the program.
    EXPECT_TRUE(session.isOpen());
    // Nothing was written beside the library.
    EXPECT_EQ(filesIn(scene.root.path()).size(), 3u);
}

// The server lists the link as its own entry and serves the target's bytes under the link's name,
// so the library gets a plain copy. Both entries count as stored.
TEST_P(RefreshFromRealServer, ALinkArrivesUnderItsOwnNameWithItsTargetsBytes) {
    Scene scene(Files{{"Apfelkuchen.rezept", recipeBytes}});
    fs::create_symlink("Apfelkuchen.rezept", scene.zeb / "Lieblings.rezept");
    // A stale local file of the same name must not pass as unchanged; it is overwritten.
    writeBytes(scene.library / "Lieblings.rezept", "stale copy");
    auto server = FtpServer::start(GetParam(), scene.home);
    ServerSession session;

    expectReport(LibraryRefresh::run(session, server->account(), scene.library),
                 {.entries = 2, .stored = 2});
    EXPECT_EQ(filesIn(scene.library),
              (Files{{"Apfelkuchen.rezept", recipeBytes}, {"Lieblings.rezept", recipeBytes}}));
}

// In the second run, a changed on the server and b changed locally, so both are fetched again
// while c is skipped. That gives stored 3, of which unchanged is 1: unchanged files count among
// the stored ones, which keeps stored equal to entries.
TEST_P(RefreshFromRealServer, ASecondRefreshFetchesOnlyWhatChanged) {
    Scene scene(Files{{"a.rezept", "eins"}, {"b.rezept", "zwei"}, {"c.rezept", "drei"}});
    auto server = FtpServer::start(GetParam(), scene.home);
    ServerSession session;
    // Fatal, so the second run is only judged after a complete first one.
    ASSERT_EQ(LibraryRefresh::run(session, server->account(), scene.library).stored, 3u);

    writeBytes(scene.zeb / "a.rezept", "eins, neu");
    writeBytes(scene.library / "b.rezept", "ZWEI");
    const RefreshReport second = LibraryRefresh::run(session, server->account(), scene.library);

    expectReport(second, {.entries = 3, .stored = 3, .unchanged = 1});
    EXPECT_EQ(filesIn(scene.library),
              (Files{{"a.rezept", "eins, neu"}, {"b.rezept", "zwei"}, {"c.rezept", "drei"}}));
}

// A server folder with no files lists successfully with zero entries, and the existing library
// file survives.
TEST_P(RefreshFromRealServer, AnEmptyDirectoryChangesNothing) {
    Scene scene;
    writeBytes(scene.library / "a.rezept", "a");
    auto server = FtpServer::start(GetParam(), scene.home);
    ServerSession session;
    // `{}`: connected and listed, every count zero.
    expectReport(LibraryRefresh::run(session, server->account(), scene.library), {});
    EXPECT_EQ(filesIn(scene.library), (Files{{"a.rezept", "a"}}));
}

// Moving the zeb folder out of the login directory leaves nothing named zeb. The refresh then
// copies the two files of the login directory itself, and the moved files do not appear.
TEST_P(RefreshFromRealServer, WithoutZebTheLoginDirectoryIsCopied) {
    Scene scene(Files{{"a.rezept", "aus zeb"}, {"b.rezept", "aus zeb"}});
    fs::rename(scene.zeb, scene.root / "anderswo");
    writeBytes(scene.home / "oben.rezept", "aus dem Startverzeichnis");
    writeBytes(scene.home / "auch.rezept", "aus dem Startverzeichnis");
    auto server = FtpServer::start(GetParam(), scene.home);
    ServerSession session;
    expectReport(LibraryRefresh::run(session, server->account(), scene.library),
                 {.entries = 2, .stored = 2});
    EXPECT_EQ(filesIn(scene.library), (Files{{"oben.rezept", "aus dem Startverzeichnis"},
                                             {"auch.rezept", "aus dem Startverzeichnis"}}));
}

// Forty files with distinct sizes, 100 to 139 bytes, so any mix-up between downloads on different
// connections shows in the content comparison.
TEST_P(RefreshFromRealServer, SharesTheDownloadsAmongSeveralConnections) {
    Files files;
    for (int i = 0; i < 40; ++i)
        files["Rezept " + std::to_string(i) + ".rezept"] = std::string(100 + i, 'x');
    Scene scene(files);
    auto server = FtpServer::start(GetParam(), scene.home);
    ServerSession session;
    expectReport(LibraryRefresh::run(session, server->account(), scene.library),
                 {.entries = 40, .stored = 40});
    EXPECT_EQ(filesIn(scene.library), files);
    EXPECT_TRUE(session.isOpen());
}

// KindName gives each instantiation a test name after its server kind.
INSTANTIATE_TEST_SUITE_P(Servers, RefreshFromRealServer,
                         ::testing::Values(FtpServer::Kind::Pyftpdlib, FtpServer::Kind::Vsftpd),
                         KindName());

// --- what the report says, against our own server and its faults

struct ReportCase {
    // Names the row, both in the test name and when a failing case is printed.
    const char* what;
    // Files placed on the server before it starts.
    Files server;
    // Arguments for BadFtpServer; an argument starting with "@" is rewritten into a path under the
    // scene's root.
    std::vector<std::string> options;
    // Optional hook run on the fresh scene before the server starts, for example to write a file
    // that an "@" option refers to.
    std::function<void(Scene&)> prepare;
    Counts expected;
    // The library's full contents expected after the run.
    Files library; // afterwards
};
QUENDELIN_PRINTS_AS_WHAT(ReportCase)

class RefreshReports : public ::testing::TestWithParam<ReportCase> {};

TEST_P(RefreshReports, SaysWhatHappened) {
    const ReportCase& row = GetParam();
    Scene scene(row.server);
    // Most rows leave the hook empty.
    if (row.prepare)
        row.prepare(scene);
    std::vector<std::string> options = row.options;
    // The table is written before any scene exists, so "@total" can only name a file relative to
    // the scene root. Here it becomes that file's full path.
    for (std::string& option : options) {
        if (option.starts_with("@"))
            option = (scene.root / option.substr(1)).string();
    }
    // Started after the hook has run, so files named by options already exist.
    auto server = BadFtpServer::start(scene.home, options);
    ServerSession session;

    // withShortBounds keeps rows where the server stops answering from waiting out the normal
    // limits.
    expectReport(LibraryRefresh::run(session, withShortBounds(server->account()), scene.library),
                 row.expected);
    EXPECT_EQ(filesIn(scene.library), row.library);
}

// Sizes are 4, 8 and 2 bytes. b.rezept is the only file longer than 4 bytes, and it is the one the
// rows with "--break-retr 4" expect to fail. In the row with "lie", b is missing from the library
// because no earlier copy was prepared.
const Files kAbc{{"a.rezept", "aaaa"}, {"b.rezept", "bbbbbbbb"}, {"c.rezept", "cc"}};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, RefreshReports, ::testing::Values(
    ReportCase{"every file arrives", kAbc, {}, {},
               {.entries = 3, .stored = 3}, kAbc},
    ReportCase{"no library", kAbc, {}, [](Scene& s) { fs::remove(s.library); },
               {.entries = 3, .failed = 3}, {}},
    ReportCase{"a folder where a file belongs", kAbc, {},
               [](Scene& s) { fs::create_directory(s.library / "b.rezept"); },
               {.entries = 3, .stored = 2, .failed = 1},
               {{"a.rezept", "aaaa"}, {"b.rezept", "<dir>"}, {"c.rezept", "cc"}}},
    ReportCase{"a transfer breaks off", kAbc, {"--break-retr", "4"},
               [](Scene& s) { writeBytes(s.library / "b.rezept", "old b"); },
               {.entries = 3, .stored = 2, .failed = 1},
               {{"a.rezept", "aaaa"}, {"b.rezept", "old b"}, {"c.rezept", "cc"}}},
    ReportCase{"fewer bytes than announced, called complete", kAbc,
               {"--break-retr", "4", "--break-how", "lie"}, {},
               {.entries = 3, .stored = 2, .failed = 1},
               {{"a.rezept", "aaaa"}, {"c.rezept", "cc"}}},
    ReportCase{"a folder on the server is passed over", kAbc, {},
               [](Scene& s) { fs::create_directory(s.zeb / "archiv"); },
               {.entries = 3, .stored = 3}, kAbc},
    ReportCase{"hostile names are dropped", kAbc,
               {"--list-dots", "--extra-name", "../boese.rezept", "--extra-name", "a/b.rezept",
                "--extra-name", "esc\x1b[31m.rezept"}, {},
               {.entries = 3, .stored = 3}, kAbc},
    ReportCase{"the listing is refused", kAbc, {"--refuse-list"}, {},
               {.listed = false}, {}},
    ReportCase{"the listing breaks off", kAbc, {"--break-list"}, {},
               {.listed = false}, {}},
    ReportCase{"no passive connection", kAbc, {"--refuse-epsv", "425", "--refuse-pasv"}, {},
               {.listed = false}, {}},
    ReportCase{"the listing never ends", kAbc, {"--silent-after", "LIST"}, {},
               {.listed = false}, {}},
    ReportCase{"a listing of another form", kAbc, {"--listing-file", "@dos-listing"},
               [](Scene& s) {
                   // A listing in another format is not understood at all: the whole refresh
                   // reports listed false and stores nothing, even for the one file line.
                   writeBytes(s.root / "dos-listing",
                              "01-02-26  12:34PM                 4 a.rezept\r\n"
                              "01-02-26  12:34PM       <DIR>          archiv\r\n");
               },
               {.listed = false}, {}},
    ReportCase{"an empty listing with its total line", {}, {"--listing-file", "@total"},
               [](Scene& s) { writeBytes(s.root / "total", "total 0\r\n"); },
               {}, {}}),
    CaseName{});
// clang-format on

// A full disk, simulated by a file size limit in a child process: what arrived whole is
// stored, what did not fit is reported, and the library holds no part of it.
TEST(Refresh, AFullDiskIsReportedAndLeavesNoPartOfAFile) {
    // With a limit of 1000 bytes, the 4-byte file fits and the 5000-byte one cannot be written.
    Scene scene(Files{{"klein.rezept", "kurz"}, {"gross.rezept", std::string(5000, 'g')}});
    auto server = BadFtpServer::start(scene.home);
    const auto account = server->account();

    // The file size limit applies only inside the child process, so neither this test process nor
    // the server is constrained. The child sends back its counts as a string.
    const std::string counts = reportFromChild([&] {
        // Set before the session exists, so every write of the refresh falls under it.
        limitFileSize(1000);
        ServerSession session;
        const RefreshReport report = LibraryRefresh::run(session, account, scene.library);
        // std::to_string of a bool gives "1", hence "listed 1" below.
        return "stored " + std::to_string(report.stored) + ", failed " +
               std::to_string(report.failed) + ", listed " + std::to_string(report.listed);
    });
    EXPECT_EQ(counts, "stored 1, failed 1, listed 1");
    // No partial copy of gross.rezept remains.
    EXPECT_EQ(filesIn(scene.library), (Files{{"klein.rezept", "kurz"}}));
}

// With nothing listening, the report says neither connected nor listed, the session is left closed
// and the library is untouched.
TEST(Refresh, WithoutAServerReportsNoConnectionAndTouchesNothing) {
    Scene scene;
    writeBytes(scene.library / "a.rezept", "a");
    // Supplies an account whose port refuses connections.
    ClosedPort closed;
    ServerSession session;
    expectReport(LibraryRefresh::run(session, closed.account(), scene.library),
                 {.connected = false, .listed = false});
    EXPECT_FALSE(session.isOpen());
    EXPECT_EQ(filesIn(scene.library), (Files{{"a.rezept", "a"}}));
}

// The TCP connection succeeds but the login never gets an answer. That still counts as no
// connection, with the session closed and nothing stored.
TEST(Refresh, ALoginThatIsNeverAnsweredReportsNoConnection) {
    Scene scene(Files{{"a.rezept", "a"}});
    auto server = BadFtpServer::start(scene.home, {"--silent-after", "PASS"});
    ServerSession session;
    expectReport(LibraryRefresh::run(session, withShortBounds(server->account()), scene.library),
                 {.connected = false, .listed = false});
    EXPECT_FALSE(session.isOpen());
    EXPECT_TRUE(filesIn(scene.library).empty());
}

// --- bounds

TEST(Refresh, ATricklingServerIsCutOff) {
    // A byte every 50 ms is far below the minimum speed; it would take a minute otherwise.
    Scene scene(Files{{"langsam.rezept", std::string(1200, 'l')}, {"schnell.rezept", "s"}});
    // 1200 bytes at 50 ms each would take 60 seconds.
    auto server = BadFtpServer::start(scene.home, {"--trickle-ms", "50"});
    ServerAccount account = withShortBounds(server->account());
    // A single connection makes both downloads run one after the other, so the 20-second bound
    // covers both.
    account.connections = 1;
    ServerSession session;
    const auto start = Clock::now();
    const RefreshReport report = LibraryRefresh::run(session, account, scene.library);
    // Far below the 60 seconds a full trickle would need, so the slow transfer was cut off.
    EXPECT_LT(Clock::now() - start, 20s);
    // Each file is sent a byte at a time; the one of a single byte is done before its
    // window ends.
    expectReport(report, {.entries = 2, .stored = 1, .failed = 1});
    EXPECT_EQ(filesIn(scene.library), (Files{{"schnell.rezept", "s"}}));
}

TEST(Refresh, AFileBeyondTheSizeBoundIsAbortedAndNotStored) {
    Scene scene(Files{{"a.rezept", "a"}});
    // Adds a listed entry whose transfer never ends, giving 2 entries. The refresh aborts that one
    // at its size bound and stores only a.rezept.
    auto server = BadFtpServer::start(scene.home, {"--endless-name", "riesig.rezept"});
    ServerSession session;
    const RefreshReport report = LibraryRefresh::run(session, server->account(), scene.library);
    expectReport(report, {.entries = 2, .stored = 1, .failed = 1});
    EXPECT_EQ(filesIn(scene.library), (Files{{"a.rezept", "a"}}));
}

// The names cover a well-formed prefix and suffix, a prefix with a non-hex middle, another suffix,
// and a plain .part file. All are two hours old, yet every one must still be there after the run.
TEST(Refresh, LeavesTempFilesThatAnotherRunningCopyMayStillUse) {
    Scene scene(Files{{"a.rezept", "a"}});
    // A finished download waits in its temp file with the listing's time, hours old; another
    // copy of the program refreshing the same library meanwhile must leave it alone. (Which
    // leftovers do go is the atomic-file helper's own test: no test can age a change time.)
    const std::vector<std::string> kept = {".quendelin-0123456789ab.part",
                                           ".quendelin-nothex!!!!!!.part", ".quendelin-1.tmp",
                                           "notiz.part"};
    for (const auto& name : kept) {
        writeBytes(scene.library / name, "not ours, or still in use");
        setModified(scene.library / name, 2h);
    }
    auto server = BadFtpServer::start(scene.home);
    ServerSession session;
    // Confirms the run got past the listing, so the library was actually worked on.
    ASSERT_TRUE(LibraryRefresh::run(session, server->account(), scene.library).listed);

    Files expected{{"a.rezept", "a"}};
    for (const auto& name : kept)
        expected[name] = "not ours, or still in use";
    EXPECT_EQ(filesIn(scene.library), expected);
}

// --- skipping what has not changed, seen in what the server was asked for

std::vector<std::string> retrievedSince(const std::vector<std::string>& commands,
                                        std::size_t from) {
    // `from` is the log length taken before the second run, so only that run's commands are
    // searched.
    std::vector<std::string> later(commands.begin() + static_cast<std::ptrdiff_t>(from),
                                   commands.end());
    // Each result is a whole command line such as "RETR b.rezept", matching the form of
    // fetchedAgain.
    return commandsOf(later, "RETR");
}

struct ChangeCase {
    const char* what;
    // Applied between the first and second refresh.
    std::function<void(Scene&)> change;
    // The RETR commands the second refresh must send, in order; an empty list means nothing is
    // fetched.
    std::vector<std::string> fetchedAgain;
};
QUENDELIN_PRINTS_AS_WHAT(ChangeCase)

class RefreshAgain : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(RefreshAgain, FetchesWhatChangedAndNothingElse) {
    // Four bytes each, so the size change to five bytes below is a one-byte difference.
    Scene scene(Files{{"a.rezept", "aaaa"}, {"b.rezept", "bbbb"}, {"c.rezept", "cccc"}});
    // Listed with a time of day, old enough that a change shows as another minute.
    for (const char* name : {"a.rezept", "b.rezept", "c.rezept"})
        setModified(scene.zeb / name, 3h);
    auto server = BadFtpServer::start(scene.home);
    ServerSession session;
    // The first run must store all three, so that afterwards every file has a library copy to
    // compare against.
    ASSERT_EQ(LibraryRefresh::run(session, server->account(), scene.library).stored, 3u);
    // Marks where the second run's commands start in the server's log.
    const std::size_t before = server->commands().size();

    GetParam().change(scene);
    const RefreshReport report = LibraryRefresh::run(session, server->account(), scene.library);

    const std::size_t again = GetParam().fetchedAgain.size();
    // Each file not fetched again counts as unchanged; for example, one refetch gives unchanged 2
    // and stored 3.
    expectReport(report, {.entries = 3, .stored = 3, .unchanged = 3 - again});
    EXPECT_EQ(retrievedSince(server->commands(), before), GetParam().fetchedAgain);
    // In every case, including the deleted library file, the library ends equal to the server
    // folder.
    EXPECT_EQ(filesIn(scene.library), filesIn(scene.zeb));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, RefreshAgain, ::testing::Values(
    ChangeCase{"nothing changed", [](Scene&) {}, {}},
    ChangeCase{"another size on the server",
               [](Scene& s) { writeBytes(s.zeb / "b.rezept", "bbbbb"); setModified(s.zeb / "b.rezept", 3h); },
               {"RETR b.rezept"}},
    ChangeCase{"another time on the server",
               [](Scene& s) { writeBytes(s.zeb / "b.rezept", "BBBB"); },
               {"RETR b.rezept"}},
    ChangeCase{"the library file rewritten",
               [](Scene& s) { writeBytes(s.library / "c.rezept", "CCCC"); },
               {"RETR c.rezept"}},
    ChangeCase{"the library file touched",
               [](Scene& s) { setModified(s.library / "a.rezept", 1h); },
               {"RETR a.rezept"}},
    ChangeCase{"the library file changed within the second it was stored",
               [](Scene& s) {
                   // Reads the time the first refresh gave the stored copy.
                   struct stat stored {};
                   ::stat((s.library / "b.rezept").c_str(), &stored);
                   // Keeps that second but sets the nanoseconds to 1. The row expects b to be
                   // fetched again, so the comparison of the library file's time is finer than
                   // whole seconds.
                   const timespec times[2] = {{0, UTIME_NOW}, {stored.st_mtim.tv_sec, 1}};
                   ::utimensat(AT_FDCWD, (s.library / "b.rezept").c_str(), times, 0);
               },
               {"RETR b.rezept"}},
    ChangeCase{"the library file gone",
               [](Scene& s) { fs::remove(s.library / "a.rezept"); },
               {"RETR a.rezept"}}),
    CaseName{});
// clang-format on

// --- several connections

TEST(Refresh, WithOneConnectionWorksThroughTheListingFromItsLastLine) {
    // One connection and three files, so the command log shows a single sequence with no
    // interleaving.
    Scene scene(Files{{"a.rezept", "a"}, {"b.rezept", "b"}, {"c.rezept", "c"}});
    auto server = BadFtpServer::start(scene.home);
    ServerAccount account = server->account();
    account.connections = 1;
    ServerSession session;
    // The order in the expected log, c then b then a, is the listing worked from its last line.
    ASSERT_EQ(LibraryRefresh::run(session, account, scene.library).stored, 3u);
    // Closing the session sends the QUIT that ends the expected log.
    session.close();

    // No round trip that the refresh does not need: no PWD, no detour through "/", TYPE and
    // EPSV in one go; a server that refuses AUTH TLS is spoken to in plain text.
    // clang-format off
    const std::vector<std::string> expected = {
        "CONNECT", "AUTH TLS", "USER quendelin", "PASS rezepte42", "CWD zeb",
        "TYPE A", "EPSV", "LIST",
        "TYPE I", "EPSV", "RETR c.rezept",
        "EPSV", "RETR b.rezept",
        "EPSV", "RETR a.rezept",
        "QUIT"};
    // clang-format on
    EXPECT_EQ(server->commands(), expected);
}

// The server accepts one login at a time and answers slowly. The refresh tries extra connections,
// is turned away, and still stores all twelve files through the one it has.
TEST(Refresh, GoesOnWhenTheServerAllowsOnlyOneLogin) {
    Files files;
    for (int i = 0; i < 12; ++i)
        files["r" + std::to_string(i) + ".rezept"] = std::string(10 + i, 'r');
    Scene scene(files);
    auto server = BadFtpServer::start(scene.home, {"--max-logins", "1", "--delay-ms", "20"});
    ServerSession session;
    expectReport(LibraryRefresh::run(session, server->account(), scene.library),
                 {.entries = 12, .stored = 12});
    EXPECT_EQ(filesIn(scene.library), files);
    // The extra connections were tried, turned away, and nothing came of them.
    EXPECT_GT(commandsOf(server->commands(), "CONNECT").size(), 1u);
    EXPECT_EQ(commandsOf(server->commands(), "USER").size(), 1u);
    EXPECT_TRUE(session.isOpen());
}

// Twenty-four small files with a slowed server, so there is enough work for extra connections to
// be opened.
TEST(Refresh, UsesTheConnectionsItMayAndClosesTheExtraOnes) {
    Files files;
    for (int i = 0; i < 24; ++i)
        files["r" + std::to_string(i) + ".rezept"] = "r";
    Scene scene(files);
    auto server = BadFtpServer::start(scene.home, {"--delay-ms", "20"});
    ServerSession session;
    ASSERT_EQ(LibraryRefresh::run(session, server->account(), scene.library).stored, 24u);

    const auto commands = server->commands();
    // Four logins: the session's own connection plus three more.
    EXPECT_EQ(commandsOf(commands, "USER").size(), 4u);
    EXPECT_EQ(commandsOf(commands, "RETR").size(), 24u);
    // The session's own connection stays; the three others said goodbye.
    EXPECT_EQ(commandsOf(commands, "QUIT").size(), 3u);
    EXPECT_TRUE(session.isOpen());
}

// Between two runs on one session, the first connection must be closed before the second run
// connects.
TEST(Refresh, TwoRefreshesInARowCloseTheFirstSessionBeforeConnecting) {
    Scene scene(Files{{"a.rezept", "a"}});
    auto server = BadFtpServer::start(scene.home);
    ServerSession session;
    ASSERT_TRUE(LibraryRefresh::run(session, server->account(), scene.library).connected);
    ASSERT_TRUE(LibraryRefresh::run(session, server->account(), scene.library).connected);

    const auto commands = server->commands();
    // The first QUIT in the log; the fatal check below makes sure one was recorded before its
    // position is used.
    const std::size_t quit = indexOf(commands, "QUIT");
    ASSERT_LT(quit, commands.size());
    // Searching from index 1 skips the first run's CONNECT at index 0. The next CONNECT must come
    // right after that QUIT.
    EXPECT_EQ(indexOf(commands, "CONNECT", 1), quit + 1);
}

// --- the observer

TEST(Refresh, TellsTheObserverOnTheCallersThreadHowFarItGot) {
    // With the extra library-only file, the library holds four files; the test checks that the
    // Copying total is 3, the server's entries.
    Scene scene(Files{{"a.rezept", "a"}, {"b.rezept", "b"}, {"c.rezept", "c"}});
    writeBytes(scene.library / "x.rezept", "x");
    // The delay spreads the work out, so the observer sees several progress steps.
    auto server = BadFtpServer::start(scene.home, {"--delay-ms", "20"});
    ServerSession session;
    std::vector<ExchangeProgress> seen;
    // Latches once any call comes from another thread.
    bool otherThread = false;
    const auto caller = std::this_thread::get_id();
    const RefreshReport report =
        LibraryRefresh::run(session, server->account(), scene.library, [&](const auto& progress) {
            otherThread = otherThread || std::this_thread::get_id() != caller;
            seen.push_back(progress);
            // Returning true lets the refresh go on.
            return true;
        });
    ASSERT_EQ(report.stored, 3u);
    EXPECT_FALSE(otherThread);
    ASSERT_FALSE(seen.empty());
    // The first report comes before any server work.
    EXPECT_EQ(seen.front().step, ExchangeProgress::Step::Connecting);
    // While copying: the total throughout, and a count that only grows, from none to all.
    std::vector<std::size_t> counts;
    for (const auto& progress : seen) {
        if (progress.step == ExchangeProgress::Step::Copying) {
            EXPECT_EQ(progress.total, 3u);
            // Repeated reports of the same count are collapsed, so `counts` holds each distinct
            // value in arrival order.
            if (counts.empty() || counts.back() != progress.done)
                counts.push_back(progress.done);
        }
    }
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.front(), 0u);
    EXPECT_EQ(counts.back(), 3u);
    // Sorted means the done count never went down.
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
}

// Eight files of 500 bytes, each filled with its own letter, so a mixed-up or partial file shows
// in the byte comparison.
TEST(Refresh, CancelKeepsTheWholeFilesAndNothingElse) {
    Files files;
    for (int i = 0; i < 8; ++i)
        files["r" + std::to_string(i) + ".rezept"] = std::string(500, static_cast<char>('a' + i));
    Scene scene(files);
    // Each file takes some round trips of 150 ms: slow enough to cancel halfway.
    auto server = BadFtpServer::start(scene.home, {"--delay-ms", "150"});
    ServerAccount account = server->account();
    // Two connections, so some transfers are still in flight when the cancel comes.
    account.connections = 2;
    ServerSession session;
    std::optional<Clock::time_point> cancelledAt;
    const RefreshReport report =
        LibraryRefresh::run(session, account, scene.library, [&](const auto& progress) {
            // Records the moment the second file is reported done.
            if (progress.step == ExchangeProgress::Step::Copying && progress.done >= 2 &&
                !cancelledAt)
                cancelledAt = Clock::now();
            // From that moment on, every call returns false.
            return !cancelledAt;
        });
    const auto ended = Clock::now();

    ASSERT_TRUE(cancelledAt);
    // The refresh must stop within two seconds of the first false.
    EXPECT_LT(ended - *cancelledAt, 2s);
    EXPECT_TRUE(report.cancelled);
    // A transfer cut short by cancelling counts as neither failed nor stored.
    EXPECT_EQ(report.failed, 0u);
    // At least the two finished before cancelling, and fewer than all eight.
    EXPECT_GE(report.stored, 2u);
    EXPECT_LT(report.stored, 8u);
    // Every file in the library is whole, and there are as many as the report says.
    const Files library = filesIn(scene.library);
    // Equal counts, with each file's bytes matching the server's, mean no partial file was left.
    EXPECT_EQ(library.size(), report.stored);
    for (const auto& [name, bytes] : library)
        EXPECT_EQ(bytes, files.at(name)) << name;
}

// The server accepts the connection and then stays silent. The observer refuses at its first call,
// which the earlier test shows is the Connecting step, so the refresh must give up well before any
// timeout.
TEST(Refresh, CancelWhileConnectingEndsAtOnce) {
    Scene scene(Files{{"a.rezept", "a"}});
    auto server = BadFtpServer::start(scene.home, {"--silent-after", "CONNECT"});
    ServerSession session;
    const auto start = Clock::now();
    const RefreshReport report = LibraryRefresh::run(session, server->account(), scene.library,
                                                     [](const auto&) { return false; });
    EXPECT_LT(Clock::now() - start, 5s);
    // Cancelled before a login, so the report says neither connected nor listed.
    expectReport(report, {.connected = false, .listed = false, .cancelled = true});
    EXPECT_FALSE(session.isOpen());
}

} // namespace
} // namespace testing
} // namespace quendelin
