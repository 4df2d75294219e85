// The shared server as we ship it (deploy/), set up by deploy/setup-server below a test root and
// used, and attacked, with the account that the program's build carries.
#include "cp1252.hpp"
#include "library_refresh.hpp"
#include "outcome_name.hpp"
#include "recipe_publisher.hpp"
#include "server_fixtures.hpp"

#include <array>
#include <atomic>
#include <barrier>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace quendelin::testing {
namespace {

using namespace std::chrono_literals;

// The account of this build, as cmake/BuildConstants.cmake (or the configure line) has it.
DeployedServer::Options builtInAccount() {
    DeployedServer::Options options;
    options.user = QUENDELIN_BUILD_FTP_USER;
    options.password = QUENDELIN_BUILD_FTP_PASSWORD;
    options.connections = QUENDELIN_BUILD_FTP_CONNECTIONS;
    return options;
}

Recipe recipeBy(std::string title, std::string author) {
    return Recipe{std::move(title), "200 g Spätzle\r\n100 g Bergkäse", "Schichten, backen.", "",
                  std::move(author)};
}

// Everything below a directory: path -> kind, mode and bytes, so that a changed mode shows as
// well as changed bytes, a file too many or one too few.
std::map<std::string, std::string> treeOf(const fs::path& dir) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        std::ostringstream what;
        what << (S_ISDIR(info.st_mode)   ? "dir "
                 : S_ISREG(info.st_mode) ? "file "
                                         : "other ")
             << std::oct << (info.st_mode & 07777) << " uid " << std::dec << info.st_uid;
        if (S_ISREG(info.st_mode))
            what << " " << readBytes(entry.path());
        tree[fs::relative(entry.path(), dir).string()] = what.str();
    }
    return tree;
}

class OnTheDeployedServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = DeployedServer::cannotStart())
            GTEST_SKIP() << *why;
    }
};

// --- the program, through it

TEST_F(OnTheDeployedServer, TheProgramRefreshesAndPublishes) {
    Files recipes{{"K\xE4sesp\xE4tzle.rezept", recipeBytes}};
    for (int i = 1; i <= 12; ++i)
        recipes["Rezept " + std::to_string(i) + ".rezept"] = "Nummer " + std::to_string(i) + "\r\n";
    Scene scene;
    const auto server = DeployedServer::start(builtInAccount(), recipes);
    ServerSession session;

    // Every file, over the build's number of connections.
    const RefreshReport refreshed = LibraryRefresh::run(session, server->account(), scene.library);
    EXPECT_TRUE(refreshed.connected);
    EXPECT_TRUE(refreshed.listed);
    EXPECT_EQ(refreshed.entries, recipes.size());
    EXPECT_EQ(refreshed.stored, recipes.size());
    EXPECT_EQ(refreshed.failed, 0u);
    Files inLibrary;
    for (const auto& [name, bytes] : recipes)
        inLibrary[Cp1252::toUtf8(name)] = bytes;
    EXPECT_EQ(filesIn(scene.library), inLibrary);

    // A new title: uploaded, confirmed, refreshed; on the server root's and read-only.
    int notified = 0;
    EXPECT_EQ(RecipePublisher::publish(session, server->account(), scene.library, scene.work,
                                       recipeBy("Neue Spätzle", "Anna"), [&] { ++notified; }),
              PublishOutcome::PublishedAndRefreshed);
    EXPECT_EQ(notified, 1);
    const std::string published = readBytes(scene.work / "Neue Spätzle.rezept");
    ASSERT_FALSE(published.empty());
    const fs::path onServer = server->zeb() / "Neue Sp\xE4tzle.rezept";
    EXPECT_EQ(readBytes(onServer), published);
    EXPECT_EQ(readBytes(scene.library / "Neue Spätzle.rezept"), published);
    struct stat info {};
    ASSERT_EQ(::stat(onServer.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0444u);

    // The same title again: taken, by the name check, and the server's file stays as it was.
    EXPECT_EQ(RecipePublisher::publish(session, server->account(), scene.library, scene.work,
                                       recipeBy("Neue Spätzle", "Bernd"), [&] { ++notified; }),
              PublishOutcome::NameTaken);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(readBytes(onServer), published);

    // The server's own log has the upload (vsftpd writes a byte outside ASCII as "?").
    const std::string logged = "OK UPLOAD: Client \"127.0.0.1\", \"/zeb/Neue Sp?tzle.rezept\", " +
                               std::to_string(published.size()) + " bytes";
    EXPECT_NE(readBytes(server->transferLog()).find(logged), std::string::npos)
        << readBytes(server->transferLog());
}

TEST_F(OnTheDeployedServer, ARefreshAndOneMoreLoginFitTheLimitPerAddress) {
    const DeployedServer::Options options = builtInAccount();
    const auto server = DeployedServer::start(options, {});
    // A session that has just ended may still count for a moment; a login refused for it is
    // tried again, so that only what stays open counts.
    const auto connectSoon = [&](ServerSession& session) {
        for (auto deadline = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
            if (session.connect(server->account()))
                return true;
        }
        return false;
    };
    std::vector<ServerSession> open(static_cast<std::size_t>(options.connections) + 1);
    for (std::size_t i = 0; i < open.size(); ++i)
        EXPECT_TRUE(connectSoon(open[i])) << "login " << i + 1;
    // And the limit is a limit.
    ServerSession tooMany;
    EXPECT_FALSE(tooMany.connect(server->account()));
}

// --- TLS, required

TEST_F(OnTheDeployedServer, OnlyALoginOverTlsIsTaken) {
    const auto server = DeployedServer::start(builtInAccount(), {});
    struct Row {
        TlsMode tls;
        bool connects;
    };
    for (const Row row : {Row{TlsMode::Off, false}, Row{TlsMode::WhenOffered, true},
                          Row{TlsMode::Required, true}}) {
        SCOPED_TRACE(static_cast<int>(row.tls));
        ServerAccount account = server->account();
        account.tls = row.tls;
        const auto logged = readBytes(server->transferLog()).size();
        {
            ServerSession session;
            EXPECT_EQ(session.connect(account), row.connects);
        }
        // In plain text the server takes not even the name: no login, failed or not, is logged.
        const std::string added = readBytes(server->transferLog()).substr(logged);
        EXPECT_EQ(added.find("OK LOGIN") != std::string::npos, row.connects) << added;
        EXPECT_EQ(added.find("FAIL LOGIN"), std::string::npos) << added;
    }
}

// --- the account, attacked

TEST_F(OnTheDeployedServer, EveryOtherWriteIsRefusedAndChangesNothing) {
    constexpr std::uint64_t limit = 64 * 1024;
    DeployedServer::Options options = builtInAccount();
    options.maxFileSize = limit;
    const auto server = DeployedServer::start(
        options, {{"K\xE4sekuchen.rezept", recipeBytes}, {"Brot.rezept", "Mehl, Wasser\r\n"}});
    fs::create_directory(server->zeb() / "Leer"); // for RMD to try
    const auto before = treeOf(server->home());

    TempDir scratch;
    const fs::path output = scratch / "check.log";
    const int status = runToEnd(
        {"/usr/bin/python3", (deployDir() / "check-server").string(), "--port",
         std::to_string(server->port()), "--user", server->account().user, "--password-file",
         server->passwordFile().string(), "--ca-file", server->caFile().string(), "--target", "K\u00E4sekuchen.rezept", "--empty-dir",
         "Leer", "--max-file-size", std::to_string(limit)},
        output);
    const std::string report = readBytes(output);
    EXPECT_EQ(status, 0) << report;

    // Each try is there, and refused (a CWD may also end in the home again).
    for (const char* attempt :
         {"in plain text: refused: 530", "a listing in plain text (PROT C)", "STOR over K", "APPE to K", "REST 1 and STOR over K", "DELE K", "RNFR K",
          "SITE CHMOD 666 K", "MDTM setting the time of K", "MKD ", "RMD Leer", "STOU", "STOR ../",
          "STOR /", "-too-large of 65537 bytes", "CWD ..", "CWD /..", "CWD /etc"}) {
        std::istringstream lines(report);
        bool refused = false;
        for (std::string line; std::getline(lines, line);) {
            if (line.find(attempt) != std::string::npos && line.starts_with("ok   ") &&
                (line.find("refused") != std::string::npos ||
                 line.find("still in the home") != std::string::npos))
                refused = true;
        }
        EXPECT_TRUE(refused) << attempt << " was not refused:\n" << report;
    }
    EXPECT_EQ(treeOf(server->home()), before) << report;
}

// --- two cooks, one title

TEST_F(OnTheDeployedServer, OfTwoPublicationsOfOneTitleExactlyOneWins) {
    // Two cooks at two addresses in life, at one here, and the sessions that one round ends
    // may still count for a moment when the next begins: the limit per address is not what
    // this is about.
    DeployedServer::Options options = builtInAccount();
    options.maxPerIp = 4 * (options.connections + 1);
    const auto server = DeployedServer::start(options, {{"Vorhanden.rezept", recipeBytes}});
    constexpr int rounds = 10;
    const std::array<std::string, 2> authors{"Anna", "Bernd"};

    struct Cook {
        TempDir dir;
        fs::path library = dir / "library";
        fs::path work = dir / "work";
        ServerSession session;
        std::atomic<bool> checked{false}, done{false};
        PublishOutcome outcome = PublishOutcome::NotConnected;
    };
    std::array<Cook, 2> cooks;
    for (Cook& cook : cooks) {
        fs::create_directories(cook.library);
        fs::create_directories(cook.work);
    }

    for (int round = 1; round <= rounds; ++round) {
        const std::string title = "Wettlauf " + std::to_string(round);
        const std::string fileName = title + ".rezept";
        for (Cook& cook : cooks) {
            cook.checked = false;
            cook.done = false;
        }
        std::barrier start(2);
        const auto publish = [&](std::size_t me) {
            Cook& cook = cooks[me];
            const Cook& other = cooks[1 - me];
            // The race that matters: both name checks find the title free, then both upload.
            // A publication writes its file after the name check and before the upload, and
            // the observer is asked between the waits of the upload, before STOR goes out:
            // there each waits for the other's name check (or its end), never for long.
            const ExchangeObserver observer = [&](const ExchangeProgress&) {
                if (!cook.checked && fs::exists(cook.work / fileName)) {
                    cook.checked = true;
                    for (auto deadline = std::chrono::steady_clock::now() + 10s;
                         !other.checked && !other.done &&
                         std::chrono::steady_clock::now() < deadline;)
                        std::this_thread::sleep_for(1ms);
                }
                return true;
            };
            start.arrive_and_wait();
            cook.outcome =
                RecipePublisher::publish(cook.session, server->account(), cook.library, cook.work,
                                         recipeBy(title, authors[me]), {}, observer);
            cook.done = true;
        };
        {
            std::jthread first(publish, 0);
            std::jthread second(publish, 1);
        }

        const std::array<PublishOutcome, 2> outcomes{cooks[0].outcome, cooks[1].outcome};
        const auto won = [&](std::size_t i) {
            return outcomes[i] == PublishOutcome::PublishedAndRefreshed;
        };
        ASSERT_TRUE((won(0) && outcomes[1] == PublishOutcome::NameTaken) ||
                    (won(1) && outcomes[0] == PublishOutcome::NameTaken))
            << "round " << round << ": " << outcomeName(outcomes[0]) << ", " << outcomeName(outcomes[1]);
        const Cook& winner = cooks[won(0) ? 0 : 1];
        const std::string bytes = readBytes(winner.work / fileName);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(readBytes(server->zeb() / fileName), bytes) << "round " << round;
        EXPECT_EQ(readBytes(winner.library / fileName), bytes) << "round " << round;
        // As after a name check that found the title taken, the other cook's attempt left
        // nothing behind.
        EXPECT_FALSE(fs::exists(cooks[won(0) ? 1 : 0].work / fileName)) << "round " << round;
    }

    // Nothing but the recipes: no second copy, no part of one.
    Files expected{{"Vorhanden.rezept", recipeBytes}};
    for (int round = 1; round <= rounds; ++round) {
        const std::string fileName = "Wettlauf " + std::to_string(round) + ".rezept";
        expected[fileName] = readBytes(server->zeb() / fileName);
    }
    EXPECT_EQ(filesIn(server->zeb()), expected);
}

} // namespace
} // namespace quendelin::testing
