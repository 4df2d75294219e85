/*
 * Tests ServerSession against the real FTP servers that FtpServer starts and against BadFtpServer,
 * which records every command it receives and can be told by options to misbehave. Each test
 * builds a Scene, starts a server on its home, logs in, changes to "zeb" and then lists, fetches
 * or uploads. The results are checked in two ways: filesIn compares the exact bytes in the library
 * or on the server's disk, and commandsOf and indexOf check the recorded conversation. Names cross
 * the wire as Windows-1252 bytes, while the session takes and returns them as UTF-8. Every failure
 * has to leave the local files as they were and end within a time bound.
 */
#include "case_name.hpp"
#include "server_fixtures.hpp"
#include "server_session.hpp"

#include <chrono>
#include <gtest/gtest.h>

namespace quendelin::testing {
namespace {

// Short names for the upload outcomes that the tests below compare against.
constexpr auto Confirmed = ServerSession::Upload::Confirmed;
constexpr auto Failed = ServerSession::Upload::Failed;

// Both scene and server stay null until startWith runs, so each test calls it first. The session
// is a member, so it lives for the whole test.
class SessionOnRealServer : public ::testing::TestWithParam<FtpServer::Kind> {
protected:
    // The Scene is built first so that the server's home and its files exist before the server
    // starts; a second call would replace both.
    void startWith(const Files& files) {
        scene = std::make_unique<Scene>(files);
        server = FtpServer::start(GetParam(), scene->home);
    }

    bool openInZeb() {
        // The && means changeDirectory runs only after a successful login, so a refused login also
        // yields false.
        return session.connect(server->account()) && session.changeDirectory("zeb");
    }

    std::unique_ptr<Scene> scene;
    std::unique_ptr<FtpServer> server;
    ServerSession session;
};

TEST_P(SessionOnRealServer, LogsInAndClosesAgain) {
    startWith({});
    EXPECT_FALSE(session.isOpen());
    ASSERT_TRUE(session.connect(server->account()));
    EXPECT_TRUE(session.isOpen());
    session.close();
    EXPECT_FALSE(session.isOpen());
    EXPECT_TRUE(namesOf(session).empty());
}

TEST_P(SessionOnRealServer, AFailedConnectLeavesTheSlotEmpty) {
    startWith({{"a.rezept", "a"}});
    auto wrongLogin = server->account();
    wrongLogin.user = "niemandda";
    wrongLogin.password = "falsch1234";
    ClosedPort closed;

    // Each pass first opens a working session that has a listing, so the checks below show that
    // the failed connect dropped that session too.
    for (const ServerAccount& failing : {wrongLogin, closed.account()}) {
        ASSERT_TRUE(openInZeb());
        ASSERT_TRUE(session.list());
        // A connect on an open session closes it first (see EachConnectClosesTheOpenSessionFirst),
        // so after a failed connect the session is closed and has no listing, and list and fetch
        // fail.
        EXPECT_FALSE(session.connect(failing));
        EXPECT_FALSE(session.isOpen());
        EXPECT_TRUE(namesOf(session).empty());
        EXPECT_FALSE(session.list());
        EXPECT_FALSE(download(session, "a.rezept", scene->library / "a.rezept"));
    }
    // Neither pass delivered a file, so the library stays empty.
    EXPECT_TRUE(filesIn(scene->library).empty());
}

TEST_P(SessionOnRealServer, ListsEveryNameAsItIs) {
    // Blanks inside and at the ends, characters that mean something in a URL, a directory,
    // and Windows-1252 bytes on the server's disk.
    startWith({{"Apfel Kuchen.rezept", "1"},
               {"Rote  Gr\xFC tze .rezept", "2"}, // not UTF-8: the bytes of "Rote  Grü tze "
               {"50% #1; ok?.rezept", "3"},
               {"notiz.txt", ""},
               {"\x80uro.rezept", "4"}});
    fs::create_directory(scene->zeb / "unterordner");
    ASSERT_TRUE(openInZeb());
    ASSERT_TRUE(session.list());

    std::vector<std::string> names = namesOf(session);
    // The servers list in different orders, so the names are sorted. std::string compares bytes as
    // unsigned: "50%..." starts with 0x35 and comes before "Apfel...", and the euro name starts
    // with byte 0xE2, which puts it last.
    std::sort(names.begin(), names.end());
    // The expected names are the UTF-8 forms of the server's Windows-1252 bytes, and the directory
    // is listed like any file.
    const std::vector<std::string> expected = {
        "50% #1; ok?.rezept", "Apfel Kuchen.rezept", "Rote  Gr\u00FC tze .rezept",
        "notiz.txt",          "unterordner",         "\u20ACuro.rezept"};
    EXPECT_EQ(names, expected);
}

TEST_P(SessionOnRealServer, DownloadsTheExactBytesUnderTheUtf8Name) {
    // The length 25 is needed because the text holds a NUL; without it the string would end after
    // "NUL ". Counting: "CR LF\r\n" is 7, "NUL " brings it to 11, \0 to 12, " and " to 17, "FF "
    // to 20, \xFF to 21 and " end" to 25.
    const std::string binary("CR LF\r\nNUL \0 and FF \xFF end", 25);
    startWith({{"K\xE4se & Speck.rezept", binary}, {"leer.rezept", ""}});
    // An older local copy with other bytes, so the check shows that the download replaces it
    // completely.
    writeBytes(scene->library / "K\u00E4se & Speck.rezept", "older local text\n");
    ASSERT_TRUE(openInZeb());

    EXPECT_TRUE(
        download(session, "K\u00E4se & Speck.rezept", scene->library / "K\u00E4se & Speck.rezept"));
    // A file of zero bytes is still a file.
    EXPECT_TRUE(download(session, "leer.rezept", scene->library / "leer.rezept"));

    EXPECT_EQ(filesIn(scene->library),
              (Files{{"K\u00E4se & Speck.rezept", binary}, {"leer.rezept", ""}}));
}

TEST_P(SessionOnRealServer, ARefusedDownloadTouchesNothing) {
    startWith({{"da.rezept", "da"}});
    fs::create_directory(scene->zeb / "ordner");
    writeBytes(scene->library / "fehlt.rezept", "my own copy");
    ASSERT_TRUE(openInZeb());

    // Three ways of not being a file on the server: it exists only locally, it is a directory, or
    // it exists nowhere. Each must come back as Missing.
    for (const char* name : {"fehlt.rezept", "ordner", "nie.rezept"})
        EXPECT_EQ(session.fetch(name, scene->library).status, Fetched::Status::Missing) << name;
    // The session is still good for the next file.
    EXPECT_TRUE(download(session, "da.rezept", scene->library / "da.rezept"));

    // The local "fehlt.rezept" keeps its own bytes, and Missing left no temporary file behind in
    // the library.
    EXPECT_EQ(filesIn(scene->library),
              (Files{{"fehlt.rezept", "my own copy"}, {"da.rezept", "da"}}));
}

TEST_P(SessionOnRealServer, UploadsTheExactBytesUnderTheWindows1252Name) {
    startWith({{"alt.rezept", "old"}});
    ASSERT_TRUE(openInZeb());

    // The name is given in UTF-8 and must land on disk as Windows-1252 bytes.
    EXPECT_EQ(session.upload(recipeBytes, "Gr\u00FC\u00DFe \u20AC 100%.rezept"), Confirmed);
    EXPECT_EQ(session.upload("", "leer.rezept"), Confirmed);

    // The literal is split after \xDF because "e" is a hex digit and would otherwise become part
    // of the escape. The same reason splits "\xDC" "ber" further down.
    EXPECT_EQ(filesIn(scene->zeb), (Files{{"alt.rezept", "old"},
                                          {"Gr\xFC\xDF"
                                           "e \x80 100%.rezept",
                                           recipeBytes},
                                          {"leer.rezept", ""}}));
}

TEST_P(SessionOnRealServer, AMissingDirectoryLeavesTheSessionInTheLoginDirectory) {
    startWith({});
    // With "zeb" gone the CWD fails, and the session must stay usable in the directory it logged
    // into.
    fs::remove(scene->zeb);
    writeBytes(scene->home / "oben.rezept", "top");
    ASSERT_TRUE(session.connect(server->account()));

    EXPECT_FALSE(session.changeDirectory("zeb"));
    EXPECT_TRUE(session.isOpen());
    ASSERT_TRUE(session.list());
    EXPECT_EQ(namesOf(session), std::vector<std::string>{"oben.rezept"});
    EXPECT_TRUE(download(session, "oben.rezept", scene->library / "oben.rezept"));
    EXPECT_EQ(readBytes(scene->library / "oben.rezept"), "top");
}

TEST_P(SessionOnRealServer, ANewListReplacesTheOldOne) {
    startWith({{"a.rezept", "a"}});
    ASSERT_TRUE(openInZeb());
    ASSERT_TRUE(session.list());
    fs::remove(scene->zeb / "a.rezept");
    writeBytes(scene->zeb / "b.rezept", "b");
    // The second listing replaces the first one rather than adding to it.
    ASSERT_TRUE(session.list());
    EXPECT_EQ(namesOf(session), std::vector<std::string>{"b.rezept"});
}

// Every TEST_P above runs once per server kind, named "pyftpdlib" or "vsftpd".
INSTANTIATE_TEST_SUITE_P(Servers, SessionOnRealServer,
                         ::testing::Values(FtpServer::Kind::Pyftpdlib, FtpServer::Kind::Vsftpd),
                         KindName());

// --- what goes over the wire, against our own recording server

TEST(SessionOnTheWire, ListsLastLineFirstAndReadsTheNameAfterTheEighthField) {
    // Sorted by bytes, the server's order is " vorne", "a", "b c", "z", because a blank (0x20)
    // sorts first. Reading from the last line gives the reverse, and the leading and inner blanks
    // survive because the name is taken whole after the eighth field.
    Scene scene(
        Files{{"a.rezept", "1"}, {"b c.rezept", "2"}, {" vorne.rezept", "3"}, {"z.rezept", "4"}});
    auto server = BadFtpServer::start(scene.home);
    ServerSession session;
    ASSERT_TRUE(session.connect(server->account()));
    ASSERT_TRUE(session.changeDirectory("zeb"));
    ASSERT_TRUE(session.list());
    // The server lists them sorted, after a "total" line that names no file.
    EXPECT_EQ(namesOf(session),
              (std::vector<std::string>{"z.rezept", "b c.rezept", "a.rezept", " vorne.rezept"}));
}

TEST(SessionOnTheWire, SendsWindows1252BytesAndAsksTheSizeOnlyAfterAnUpload) {
    Scene scene(Files{{"K\xE4se.rezept", "kaese"}});
    auto server = BadFtpServer::start(scene.home);
    {
        ServerSession session;
        ASSERT_TRUE(session.connect(server->account()));
        ASSERT_TRUE(session.changeDirectory("zeb"));
        ASSERT_TRUE(download(session, "K\u00E4se.rezept", scene.library / "K\u00E4se.rezept"));
        ASSERT_EQ(session.upload("x", "\u00DCber #2.rezept"), Confirmed);
    } // leaving the scope closes the session

    const auto commands = server->commands();
    // The RETR carries the Windows-1252 bytes of the UTF-8 name that was asked for.
    EXPECT_EQ(commandsOf(commands, "RETR"), std::vector<std::string>{"RETR K\xE4se.rezept"});
    EXPECT_EQ(commandsOf(commands, "STOR"), std::vector<std::string>{"STOR \xDC"
                                                                     "ber #2.rezept"});
    EXPECT_EQ(commandsOf(commands, "SIZE"), std::vector<std::string>{"SIZE \xDC"
                                                                     "ber #2.rezept"});
    // SIZE for the uploaded name comes only after its STOR, and it is sent only for the upload,
    // never for the download.
    EXPECT_LT(indexOf(commands, "STOR \xDC"
                                "ber #2.rezept"),
              indexOf(commands, "SIZE \xDC"
                                "ber #2.rezept"));
    EXPECT_TRUE(commandsOf(commands, "PWD").empty());
    EXPECT_EQ(commandsOf(commands, "USER"), std::vector<std::string>{"USER quendelin"});
    EXPECT_EQ(commands.back(), "QUIT");
    EXPECT_EQ(readBytes(scene.library / "K\u00E4se.rezept"), "kaese");
}

TEST(SessionOnTheWire, KeepsOneControlConnectionForAllOperations) {
    Scene scene(Files{{"a.rezept", "a"}, {"b.rezept", "b"}});
    auto server = BadFtpServer::start(scene.home);
    ServerSession session;
    ASSERT_TRUE(session.connect(server->account()));
    ASSERT_TRUE(session.changeDirectory("zeb"));
    ASSERT_TRUE(session.list());
    for (const auto& name : namesOf(session))
        ASSERT_TRUE(download(session, name, scene.library / name));
    ASSERT_EQ(session.upload("c", "c.rezept"), Confirmed);

    const auto commands = server->commands();
    // One CONNECT means that the listing, both downloads and the upload all went over the one
    // login.
    EXPECT_EQ(commandsOf(commands, "CONNECT").size(), 1u);
    EXPECT_EQ(commandsOf(commands, "USER").size(), 1u);
}

TEST(SessionOnTheWire, EachConnectClosesTheOpenSessionFirst) {
    Scene scene;
    auto server = BadFtpServer::start(scene.home);
    ServerSession session;
    ASSERT_TRUE(session.connect(server->account()));
    ASSERT_TRUE(session.connect(server->account()));

    const auto commands = server->commands();
    // A QUIT must have been sent at all, and the second CONNECT must follow it directly. Starting
    // the search at 1 skips the first CONNECT at index 0.
    const std::size_t quit = indexOf(commands, "QUIT");
    ASSERT_LT(quit, commands.size());
    EXPECT_EQ(indexOf(commands, "CONNECT", 1), quit + 1);
}

TEST(SessionOnTheWire, TheDataConnectionGoesToTheServerNotToTheAddressItNames) {
    // Nothing answers on that documentation address: following it would fail the transfer.
    Scene scene(Files{{"a.rezept", "a"}});
    // The server's passive reply names another address; the session has to dial the host it is
    // connected to. Short bounds keep a wrong dial from stalling the test.
    auto server = BadFtpServer::start(scene.home, {"--pasv-address", "192.0.2.7"});
    ServerSession session;
    ASSERT_TRUE(session.connect(withShortBounds(server->account())));
    ASSERT_TRUE(session.changeDirectory("zeb"));
    ASSERT_TRUE(session.list());
    EXPECT_EQ(namesOf(session), std::vector<std::string>{"a.rezept"});
    EXPECT_TRUE(download(session, "a.rezept", scene.library / "a.rezept"));
    EXPECT_EQ(readBytes(scene.library / "a.rezept"), "a");
}

TEST(SessionOnTheWire, RefusesNamesThatAreNotOneFileAndSendsNothingForThem) {
    Scene scene;
    auto server = BadFtpServer::start(scene.home);
    ServerSession session;
    ASSERT_TRUE(session.connect(server->account()));
    // Empty, dot names, separators of both kinds, a tab, DEL and a C1 control: each one has to be
    // refused before anything goes on the wire.
    for (const char* name : {"", ".", "..", "../x.rezept", "a/b.rezept", "a\\b.rezept",
                             "tab\there.rezept", "\x7F.rezept", "c1 \u0085.rezept"}) {
        EXPECT_FALSE(download(session, name, scene.library / "x")) << name;
        EXPECT_EQ(session.upload("x", name), Failed) << name;
    }
    // The refusals are local, so the session stays open and no RETR or STOR is recorded.
    EXPECT_TRUE(session.isOpen());
    EXPECT_TRUE(commandsOf(server->commands(), "RETR").empty());
    EXPECT_TRUE(commandsOf(server->commands(), "STOR").empty());
    EXPECT_TRUE(filesIn(scene.library).empty());
}

// --- a server that misbehaves: every failure is reported, bounded in time, and leaves the
// local file as it was

struct Misbehaviour {
    const char* name;
    // Options passed to BadFtpServer; name becomes the test's name through the lambda in the
    // instantiation.
    std::vector<std::string> options;
};

class BrokenDownload : public ::testing::TestWithParam<Misbehaviour> {};

TEST_P(BrokenDownload, FailsAndLeavesNoTemporaryFile) {
    Scene scene(Files{{"r.rezept", std::string(4000, 'n')}});
    // An older local copy that a failed fetch must neither overwrite nor leave a temporary file
    // beside.
    writeBytes(scene.library / "r.rezept", "old bytes");
    auto server = BadFtpServer::start(scene.home, GetParam().options);
    ServerSession session;
    ASSERT_TRUE(session.connect(withShortBounds(server->account())));
    session.changeDirectory("zeb");

    // Not "refused": the server may well hold the file.
    EXPECT_EQ(session.fetch("r.rezept", scene.library).status, Fetched::Status::Failed);
    // Exactly one entry, with the old bytes: a leftover temporary file would show up here as a
    // second name.
    EXPECT_EQ(filesIn(scene.library), (Files{{"r.rezept", "old bytes"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenDownload,
    ::testing::Values(
        Misbehaviour{"ResetAnd426", {"--break-retr", "100"}},
        Misbehaviour{"ResetAndHangUp", {"--break-retr", "100", "--break-how", "hangup"}},
        Misbehaviour{"DataStalls", {"--break-retr", "100", "--break-how", "stall"}},
        Misbehaviour{"ShortButCalledComplete", {"--break-retr", "100", "--break-how", "lie"}},
        Misbehaviour{"ClosingReply451", {"--break-retr", "100", "--break-how", "451"}},
        Misbehaviour{"RefusedForNow", {"--retr-reply", "450 File busy."}},
        Misbehaviour{"RefusedPassive", {"--refuse-epsv", "425", "--refuse-pasv"}},
        Misbehaviour{"SilentAfterRetr", {"--silent-after", "RETR"}},
        Misbehaviour{"SilentAfterEpsv", {"--silent-after", "EPSV"}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(MisbehavingServer, ALostConnectionEndsTheSessionInsteadOfDiallingAgain) {
    Scene scene(Files{{"a.rezept", "a"}, {"b.rezept", "b"}});
    // The server stops answering after RETR. The session must give up the connection, and later
    // calls must fail without dialling again.
    auto server = BadFtpServer::start(scene.home, {"--silent-after", "RETR"});
    ServerSession session;
    ASSERT_TRUE(session.connect(withShortBounds(server->account())));
    ASSERT_TRUE(session.changeDirectory("zeb"));
    EXPECT_FALSE(download(session, "a.rezept", scene.library / "a.rezept"));
    EXPECT_FALSE(session.isOpen());
    EXPECT_FALSE(download(session, "b.rezept", scene.library / "b.rezept"));
    EXPECT_FALSE(session.list());

    // One CONNECT and one RETR: the second download and the list were refused inside the session.
    EXPECT_EQ(commandsOf(server->commands(), "CONNECT").size(), 1u);
    EXPECT_EQ(commandsOf(server->commands(), "RETR").size(), 1u);
    EXPECT_TRUE(filesIn(scene.library).empty());
}

TEST(MisbehavingServer, ConnectFailsWithinTheBoundsWhenTheServerStopsAnswering) {
    for (const char* verb : {"CONNECT", "USER", "PASS"}) {
        Scene scene;
        // Each verb gets a fresh scene and server, so every stage of the login is tested on its
        // own.
        auto server = BadFtpServer::start(scene.home, {"--silent-after", verb});
        ServerSession session;
        // One second for each reply; only a wait without a bound could take much longer.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(session.connect(withShortBounds(server->account()))) << verb;
        // Ten seconds leaves room for the one-second reply bounds that withShortBounds sets, but
        // not for a wait with no bound.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << verb;
        EXPECT_FALSE(session.isOpen()) << verb;
    }
}

TEST(MisbehavingServer, CloseReturnsWhenQuitIsNeverAnswered) {
    Scene scene;
    auto server = BadFtpServer::start(scene.home, {"--silent-after", "QUIT"});
    ServerSession session;
    ASSERT_TRUE(session.connect(withShortBounds(server->account())));
    session.close();
    EXPECT_FALSE(session.isOpen());
    // The QUIT was sent even though it was never answered, and close still returned.
    EXPECT_EQ(server->commands().back(), "QUIT");
}

TEST(MisbehavingServer, AnUploadCountsOnlyWhenTheServerConfirmsIt) {
    // Refused, answered badly, never answered, no passive data connection, and silence after STOR:
    // none of these may count as Confirmed.
    const std::vector<std::vector<std::string>> faults = {
        {"--refuse-stor"},          {"--stor-reply", "451 Local error in processing."},
        {"--stor-reply", "none"},   {"--refuse-epsv", "425"},
        {"--silent-after", "STOR"},
    };
    for (const auto& options : faults) {
        Scene scene;
        auto server = BadFtpServer::start(scene.home, options);
        ServerSession session;
        ASSERT_TRUE(session.connect(withShortBounds(server->account())));
        session.changeDirectory("zeb");
        // options[0] names the failing case in the output.
        EXPECT_NE(session.upload(recipeBytes, "r.rezept"), Confirmed) << options[0];
    }
}

// After its 226, an upload is confirmed by the size the server holds under exactly that name.
struct SizeCase {
    const char* what;
    std::vector<std::string> options;
    const char* name;
    bool confirmed;
    // The name the file ends up under on the server. With --rename-stor the table shows "
    // Vorspeise .rezept" stored as "_Vorspeise .rezept", so a SIZE for the exact name cannot
    // confirm it.
    const char* storedAs;
};
QUENDELIN_PRINTS_AS_WHAT(SizeCase)

class UploadConfirmation : public ::testing::TestWithParam<SizeCase> {};

TEST_P(UploadConfirmation, TakesTheSizeUnderTheExactName) {
    Scene scene;
    auto server = BadFtpServer::start(scene.home, GetParam().options);
    ServerSession session;
    ASSERT_TRUE(session.connect(server->account()));
    ASSERT_TRUE(session.changeDirectory("zeb"));
    // Compares whether the outcome was Confirmed with the expected flag, so Failed and any other
    // outcome count alike as unconfirmed.
    EXPECT_EQ(session.upload(recipeBytes, GetParam().name) == Confirmed, GetParam().confirmed);
    // The bytes arrive in every case; only the confirmation differs.
    EXPECT_EQ(filesIn(scene.zeb), (Files{{GetParam().storedAs, recipeBytes}}));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Servers, UploadConfirmation, ::testing::Values(
    SizeCase{"stored under another name", {"--rename-stor"}, " Vorspeise .rezept", false,
             "_Vorspeise .rezept"},
    SizeCase{"stored under its own name", {"--rename-stor"}, "Vorspeise.rezept", true,
             "Vorspeise.rezept"},
    SizeCase{"a server that cannot tell sizes is taken at its word", {"--no-size"}, "r.rezept",
             true, "r.rezept"}),
    CaseName{});
// clang-format on

TEST(SessionOnTheWire, NamesWindows1252CannotHoldNeverGoOut) {
    Scene scene;
    auto server = BadFtpServer::start(scene.home);
    ServerSession session;
    ASSERT_TRUE(session.connect(server->account()));
    // The characters after "z " and "Suppe " have no Windows-1252 byte. The fetch reports Failed
    // rather than Missing, the upload reports Failed, and no RETR or STOR goes out.
    for (const char* name : {"Pierogi z \u0142.rezept", "Suppe \U0001F372.rezept"}) {
        EXPECT_EQ(session.fetch(name, scene.library).status, Fetched::Status::Failed) << name;
        EXPECT_EQ(session.upload("x", name), Failed) << name;
    }
    EXPECT_TRUE(session.isOpen());
    EXPECT_TRUE(commandsOf(server->commands(), "RETR").empty());
    EXPECT_TRUE(commandsOf(server->commands(), "STOR").empty());
}

} // namespace
} // namespace quendelin::testing
