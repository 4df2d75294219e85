// Refreshes and publications against real servers set up as a recipe community may find them:
// over IPv6, without PASV, with one session per address, behind a host name with two
// addresses, and with two copies of the program at work at once.

#include "case_name.hpp"
#include "child_process.hpp"
#include "exchange_checks.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <thread>
#include <vector>

namespace quendelin::testing {
namespace {

using namespace std::chrono_literals;

// On the server (the Windows-1252 bytes of "Rote Grütze"), and in the library (UTF-8).
const Files kOnServer{{"Apfelstrudel.rezept", recipeBytes},
                      {"Rote Gr\xFCtze.rezept", "neu\r\n"},
                      {"leer.rezept", ""}};
const Files kInLibrary{{"Apfelstrudel.rezept", recipeBytes},
                       {"Rote Gr\u00FCtze.rezept", "neu\r\n"},
                       {"leer.rezept", ""}};

// A server home holding kOnServer, listed with a time of day well in the past.
struct RecipeScene : Scene {
    RecipeScene()
        : Scene(kOnServer) {
        for (const auto& [name, bytes] : kOnServer)
            setModified(zeb / name, 3h);
    }
};

// A refresh copies every file; a publication then puts a new one on the server, and its
// refresh brings exactly that one.
void expectRefreshAndPublish(const ServerAccount& account, Scene& scene) {
    ServerSession session;
    expectReport(LibraryRefresh::run(session, account, scene.library), {.entries = 3, .stored = 3});
    EXPECT_EQ(filesIn(scene.library), kInLibrary);

    const Publication result =
        publish(session, account, scene, recipeTitled("K\u00E4sesp\u00E4tzle"));
    EXPECT_EQ(result.outcome, PublishOutcome::PublishedAndRefreshed);
    EXPECT_EQ(result.notified, 1);
    const std::string local = readBytes(scene.work / "K\u00E4sesp\u00E4tzle.rezept");
    EXPECT_FALSE(local.empty());
    EXPECT_EQ(readBytes(scene.zeb / "K\xE4sesp\xE4tzle.rezept"), local);
    Files library = kInLibrary;
    library["K\u00E4sesp\u00E4tzle.rezept"] = local;
    EXPECT_EQ(filesIn(scene.library), library);
    EXPECT_EQ(result.refreshed.stored, 4u);
    EXPECT_EQ(result.refreshed.unchanged, 3u);
    EXPECT_EQ(result.refreshed.failed, 0u);
}

// --- IPv6

class OverIPv6 : public ::testing::TestWithParam<FtpServer::Kind> {};

TEST_P(OverIPv6, RefreshAndPublicationWork) {
    RecipeScene scene;
    auto server = FtpServer::start(GetParam(), scene.home, {.address = "::1"});
    ASSERT_EQ(server->account().host, "::1");
    expectRefreshAndPublish(server->account(), scene);
}

INSTANTIATE_TEST_SUITE_P(Servers, OverIPv6,
                         ::testing::Values(FtpServer::Kind::Pyftpdlib, FtpServer::Kind::Vsftpd),
                         KindName());

// --- a server that knows EPSV only

class WithoutPasv : public ::testing::TestWithParam<std::string> {};

TEST_P(WithoutPasv, RefreshAndPublicationWork) {
    RecipeScene scene;
    auto server = FtpServer::start(FtpServer::Kind::Pyftpdlib, scene.home,
                                   {.address = GetParam(), .noPasv = true});
    expectRefreshAndPublish(server->account(), scene);
}

std::string addressName(const ::testing::TestParamInfo<std::string>& info) {
    return info.param.find(':') != std::string::npos ? "IPv6" : "IPv4";
}

INSTANTIATE_TEST_SUITE_P(Addresses, WithoutPasv, ::testing::Values("127.0.0.1", "::1"),
                         addressName);

// --- one session per address (vsftpd's max_per_ip=1)

class OneSessionPerAddress : public ::testing::TestWithParam<std::string> {};

TEST_P(OneSessionPerAddress, APublicationEndsRefreshedWithTheNewRecipeInTheLibrary) {
    RecipeScene scene;
    auto server = FtpServer::start(FtpServer::Kind::Vsftpd, scene.home,
                                   {.address = GetParam(), .maxPerAddress = 1});
    expectRefreshAndPublish(server->account(), scene);
}

TEST_P(OneSessionPerAddress, ARefreshOfManyFilesGetsThemAllOverItsOneConnection) {
    Files files;
    for (int i = 0; i < 20; ++i)
        files["Rezept " + std::to_string(i) + ".rezept"] = std::string(200 + i, 'x');
    Scene scene(files);
    auto server = FtpServer::start(FtpServer::Kind::Vsftpd, scene.home,
                                   {.address = GetParam(), .maxPerAddress = 1});
    ServerSession session;
    expectReport(LibraryRefresh::run(session, server->account(), scene.library),
                 {.entries = 20, .stored = 20});
    EXPECT_EQ(filesIn(scene.library), files);
}

INSTANTIATE_TEST_SUITE_P(Addresses, OneSessionPerAddress, ::testing::Values("127.0.0.1", "::1"),
                         addressName);

// --- what real servers list: directories, and links with their own size

class TypesOnARealServer : public ::testing::TestWithParam<FtpServer::Kind> {};

TEST_P(TypesOnARealServer, ADirectoryIsSkippedAndALinkIsUnchangedWhileItsTargetIs) {
    Scene scene(Files{{"Apfelkuchen.rezept", recipeBytes}});
    setModified(scene.zeb / "Apfelkuchen.rezept", 3h);
    fs::create_symlink("Apfelkuchen.rezept", scene.zeb / "Lieblings.rezept");
    fs::create_directory(scene.zeb / "archiv");
    auto server = FtpServer::start(GetParam(), scene.home);
    ServerSession session;

    expectReport(LibraryRefresh::run(session, server->account(), scene.library),
                 {.entries = 2, .stored = 2});
    EXPECT_EQ(filesIn(scene.library),
              (Files{{"Apfelkuchen.rezept", recipeBytes}, {"Lieblings.rezept", recipeBytes}}));
    EXPECT_EQ(modifiedSecond(scene.library / "Lieblings.rezept"),
              modifiedSecond(scene.zeb / "Apfelkuchen.rezept"));

    expectReport(LibraryRefresh::run(session, server->account(), scene.library),
                 {.entries = 2, .stored = 2, .unchanged = 2});

    writeBytes(scene.zeb / "Apfelkuchen.rezept", "neu gebacken\r\n");
    setModified(scene.zeb / "Apfelkuchen.rezept", 3h);
    expectReport(LibraryRefresh::run(session, server->account(), scene.library),
                 {.entries = 2, .stored = 2});
    EXPECT_EQ(filesIn(scene.library), (Files{{"Apfelkuchen.rezept", "neu gebacken\r\n"},
                                             {"Lieblings.rezept", "neu gebacken\r\n"}}));
}

INSTANTIATE_TEST_SUITE_P(Servers, TypesOnARealServer,
                         ::testing::Values(FtpServer::Kind::Pyftpdlib, FtpServer::Kind::Vsftpd),
                         KindName());

// --- two copies of the program at once

class TwoRefreshesAtOnce : public ::testing::TestWithParam<FtpServer::Kind> {};

TEST_P(TwoRefreshesAtOnce, StoreEveryFileAndReportNothingFailed) {
    Files files;
    for (int i = 0; i < 40; ++i)
        files["Rezept " + std::to_string(i) + ".rezept"] = std::string(1000 + i, 'x');
    Scene scene(files);
    // Downloads waiting in temp files carry these times, hours old.
    for (const auto& [name, bytes] : files)
        setModified(scene.zeb / name, 3h);
    auto server = FtpServer::start(GetParam(), scene.home);
    ServerAccount oneConnection = server->account();
    oneConnection.connections = 1;

    // Once the first refresh has downloads waiting, the second starts, and the first waits
    // until the second is under way: whatever the second clears away at its start, it
    // clears while the first still needs it.
    std::thread other;
    RefreshReport otherReport;
    std::atomic<bool> otherCopying = false, otherDone = false;
    const auto observer = [&](const ExchangeProgress& progress) {
        if (progress.step == ExchangeProgress::Step::Copying && progress.done >= 10 &&
            !other.joinable()) {
            other = std::thread([&] {
                ServerSession session;
                otherReport = LibraryRefresh::run(session, server->account(), scene.library,
                                                  [&](const ExchangeProgress& p) {
                                                      if (p.step == ExchangeProgress::Step::Copying)
                                                          otherCopying = true;
                                                      return true;
                                                  });
                otherDone = true;
            });
            for (const auto end = Clock::now() + 30s;
                 Clock::now() < end && !otherCopying && !otherDone;)
                std::this_thread::sleep_for(10ms);
        }
        return true;
    };
    ServerSession session;
    const RefreshReport report =
        LibraryRefresh::run(session, oneConnection, scene.library, observer);
    ASSERT_TRUE(other.joinable()) << "the second refresh never started";
    other.join();

    expectReport(report, {.entries = 40, .stored = 40});
    expectReport(otherReport, {.entries = 40, .stored = 40});
    EXPECT_EQ(filesIn(scene.library), files);
}

INSTANTIATE_TEST_SUITE_P(Servers, TwoRefreshesAtOnce,
                         ::testing::Values(FtpServer::Kind::Pyftpdlib, FtpServer::Kind::Vsftpd),
                         KindName());

// --- a host name with an IPv6 and an IPv4 address, of which one does not answer

struct DualCase {
    std::string what;
    std::string hosts;    // the /etc/hosts the lookup sees
    std::string serverAt; // the address the server listens on
    DeadEnd::Kind other;  // what the other address does
};
QUENDELIN_PRINTS_AS_WHAT(DualCase)

std::vector<DualCase> dualCases() {
    std::vector<DualCase> cases;
    for (const bool ipv6First : {true, false}) {
        const std::string hosts = ipv6First ? "::1 dual.test\n127.0.0.1 dual.test\n"
                                            : "127.0.0.1 dual.test\n::1 dual.test\n";
        for (const std::string serverAt : {"127.0.0.1", "::1"}) {
            for (const DeadEnd::Kind other : {DeadEnd::Kind::Refuses, DeadEnd::Kind::NeverGreets}) {
                const std::string otherName = serverAt == "::1" ? "IPv4" : "IPv6";
                cases.push_back(
                    {std::string(ipv6First ? "IPv6" : "IPv4") + " listed first, " + "server on " +
                         (serverAt == "::1" ? "IPv6" : "IPv4") + ", " + otherName +
                         (other == DeadEnd::Kind::Refuses ? " refuses" : " never greets"),
                     hosts, serverAt, other});
            }
        }
    }
    return cases;
}

class DualStackHost : public ::testing::TestWithParam<DualCase> {};

std::string describe(const RefreshReport& r) {
    return "connected " + std::to_string(r.connected) + ", listed " + std::to_string(r.listed) +
           ", entries " + std::to_string(r.entries) + ", stored " + std::to_string(r.stored) +
           ", failed " + std::to_string(r.failed);
}

// Which address families `host` resolves to, as "6", "4", "64" or "46".
std::string familiesOf(const char* host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, "21", &hints, &found) != 0)
        return "";
    std::string families;
    for (const addrinfo* info = found; info != nullptr; info = info->ai_next)
        families += info->ai_family == AF_INET6 ? "6" : "4";
    ::freeaddrinfo(found);
    return families;
}

// The lookup must see a hosts file of the test's own: the test runs its refresh in a child
// process with a mount namespace of its own, in which that file is mounted over /etc/hosts.
TEST_P(DualStackHost, TheRefreshUsesTheAddressThatAnswers) {
    const DualCase& row = GetParam();
    RecipeScene scene;
    const std::string otherAddress = row.serverAt == "::1" ? "127.0.0.1" : "::1";
    std::unique_ptr<FtpServer> server;
    std::unique_ptr<DeadEnd> deadEnd;
    for (int attempt = 0; attempt < 5 && !deadEnd; ++attempt) {
        server =
            FtpServer::start(FtpServer::Kind::Pyftpdlib, scene.home, {.address = row.serverAt});
        try {
            deadEnd = std::make_unique<DeadEnd>(row.other, otherAddress, server->port());
        } catch (const std::runtime_error&) {
            server.reset(); // the port is taken on the other address; another one
        }
    }
    ASSERT_TRUE(deadEnd) << "no port free on both addresses";
    const fs::path hosts = scene.root / "hosts";
    writeBytes(hosts, row.hosts);
    ServerAccount account = server->account();
    account.host = "dual.test";

    const std::string outcome = reportFromChild(
        [&]() -> std::string {
            if (::unshare(CLONE_NEWNS) != 0)
                return "skip: no mount namespace of its own (unshare: " +
                       std::string(std::strerror(errno)) + ")";
            // Private first, so that nothing mounted here reaches the machine's own mounts.
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return "skip: mounts cannot be made private (" + std::string(std::strerror(errno)) +
                       ")";
            if (::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
                return "skip: no hosts file of its own (" + std::string(std::strerror(errno)) + ")";
            const std::string families = familiesOf("dual.test");
            if (families != "64" && families != "46")
                return "skip: dual.test resolves to \"" + families + "\", not to both families";
            ServerSession session;
            return describe(LibraryRefresh::run(session, account, scene.library));
        },
        100);

    if (outcome.starts_with("skip: "))
        GTEST_SKIP() << outcome.substr(6);
    EXPECT_EQ(outcome, "connected 1, listed 1, entries 3, stored 3, failed 0");
    EXPECT_EQ(filesIn(scene.library), kInLibrary);
}

INSTANTIATE_TEST_SUITE_P(Table, DualStackHost, ::testing::ValuesIn(dualCases()), CaseName{});

} // namespace
} // namespace quendelin::testing
