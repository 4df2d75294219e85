#include "case_name.hpp"
#include "library_refresh.hpp"
#include "recipe_publisher.hpp"
#include "server_fixtures.hpp"
#include "test_certificates.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>

namespace quendelin::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A scene with a certificate authority of its own, made for the test.
struct TlsScene : Scene {
    using Scene::Scene;
    TestCa ca{root / "pki", "Quendelin Test CA"};
};

const std::vector<std::string> kLoopbackNames = {"DNS:localhost", "IP:127.0.0.1"};

// vsftpd with TLS required for the login and the data, and the control connection's session
// required on every data connection, presenting a certificate of `issuer` for `names`.
std::unique_ptr<FtpServer> tlsServer(const Scene& scene, const TestCa& issuer,
                                     const std::vector<std::string>& names = kLoopbackNames,
                                     std::chrono::seconds from = -1h,
                                     std::chrono::seconds until = 24h,
                                     const std::vector<std::string>& config = {}) {
    const TestCa::Issued issued = issuer.issue("server", names, from, until);
    return FtpServer::startTls(scene.home, issued.certificate, issued.key, config);
}

ServerAccount trusting(ServerAccount account, const TestCa& ca,
                       TlsMode mode = TlsMode::WhenOffered) {
    account.caCertificates = ca.pem();
    account.tls = mode;
    return account;
}

std::string modeName(const ::testing::TestParamInfo<TlsMode>& info) {
    return info.param == TlsMode::Required ? "required" : "when_offered";
}

// The recipe files the publication writes for recipeTitled(title): the title's line, then the
// other fields, each ended by "%", in Windows-1252 and CR LF.
Recipe recipeTitled(std::string title) {
    return Recipe{std::move(title), "500 g Mehl\r\n3 Eier", "Verr\u00FChren.", "", "Hanne"};
}
const std::string kRecipeRest =
    "\r\n%\r\n500 g Mehl\r\n3 Eier\r\n%\r\nVerr\xFChren.\r\n%\r\n\r\n%\r\nHanne\r\n%\r\n";

// --- a server that requires TLS and the data connections to resume the control connection's
// session: everything arrives exactly as over plain FTP

class OverTls : public ::testing::TestWithParam<TlsMode> {};

TEST_P(OverTls, ARefreshCopiesEveryFileExactly) {
    const std::string binary("CR LF\r\nNUL \0 and FF \xFF end", 25);
    Files server{{"Apfelstrudel.rezept", recipeBytes},
                 {"K\xE4se & Speck.rezept", binary},
                 {"leer.rezept", ""}};
    // Enough files for extra connections, each with its own TLS session; some larger than a
    // TLS record.
    for (int i = 0; i < 9; ++i)
        server["Suppe " + std::to_string(i) + ".rezept"] =
            std::string(static_cast<std::size_t>(100 + 7000 * i), static_cast<char>('a' + i));
    TlsScene scene(server);
    const auto vsftpd = tlsServer(scene, scene.ca);
    const ServerAccount account = trusting(vsftpd->account(), scene.ca, GetParam());
    ServerSession session;

    const RefreshReport first = LibraryRefresh::run(session, account, scene.library);
    EXPECT_TRUE(first.connected);
    EXPECT_TRUE(first.listed);
    EXPECT_EQ(first.entries, 12u);
    EXPECT_EQ(first.stored, 12u);
    EXPECT_EQ(first.failed, 0u);
    EXPECT_FALSE(first.insecure);
    Files library = server;
    library.erase("K\xE4se & Speck.rezept");
    library["K\u00E4se & Speck.rezept"] = binary;
    EXPECT_EQ(filesIn(scene.library), library);

    // The login went over TLS, with the data protected before it.
    const std::vector<std::string> commands = vsftpd->commands();
    ASSERT_GE(commands.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 6),
              (std::vector<std::string>{"CONNECT", "AUTH TLS", "PBSZ 0", "PROT P", "USER anonymous",
                                        "PASS"}));
    EXPECT_GT(commandsOf(commands, "AUTH").size(), 1u); // the extra connections too

    const RefreshReport again = LibraryRefresh::run(session, account, scene.library);
    EXPECT_EQ(again.unchanged, 12u);
    EXPECT_EQ(again.failed, 0u);
    EXPECT_EQ(filesIn(scene.library), library);
}

TEST_P(OverTls, APublicationArrivesExactly) {
    TlsScene scene(Files{{"Vorhanden.rezept", recipeBytes}});
    const auto vsftpd = tlsServer(scene, scene.ca);
    const ServerAccount account = trusting(vsftpd->account(), scene.ca, GetParam());
    ServerSession session;

    EXPECT_EQ(RecipePublisher::publish(session, account, scene.library, scene.work,
                                       recipeTitled("K\u00E4sesp\u00E4tzle"), {}),
              PublishOutcome::PublishedAndRefreshed);
    const std::string bytes = "K\xE4sesp\xE4tzle" + kRecipeRest;
    EXPECT_EQ(filesIn(scene.zeb),
              (Files{{"Vorhanden.rezept", recipeBytes}, {"K\xE4sesp\xE4tzle.rezept", bytes}}));
    EXPECT_EQ(filesIn(scene.library),
              (Files{{"Vorhanden.rezept", recipeBytes}, {"K\u00E4sesp\u00E4tzle.rezept", bytes}}));
    EXPECT_EQ(filesIn(scene.work), (Files{{"K\u00E4sesp\u00E4tzle.rezept", bytes}}));

    // The name check reads over TLS as well.
    EXPECT_EQ(RecipePublisher::publish(session, account, scene.library, scene.work,
                                       recipeTitled("Vorhanden"), {}),
              PublishOutcome::NameTaken);
}

INSTANTIATE_TEST_SUITE_P(Modes, OverTls, ::testing::Values(TlsMode::WhenOffered, TlsMode::Required),
                         modeName);

TEST(Tls, ACertificateForTheHostNameIsTakenByName) {
    TlsScene scene(Files{{"a.rezept", "a"}});
    const auto vsftpd = tlsServer(scene, scene.ca, {"DNS:localhost"});
    ServerAccount account = trusting(vsftpd->account(), scene.ca, TlsMode::Required);
    account.host = "localhost";
    ServerSession session;
    const RefreshReport report = LibraryRefresh::run(session, account, scene.library);
    EXPECT_EQ(report.stored, 1u);
    EXPECT_EQ(filesIn(scene.library), (Files{{"a.rezept", "a"}}));
}

TEST(Tls, AServerThatProtectsOnlyTheLoginGetsPlainDataUnlessTlsIsRequired) {
    // pyftpdlib with TLS for the login, refusing PROT P before the login and after it.
    TlsScene scene(Files{{"a.rezept", recipeBytes}});
    const TestCa::Issued issued = scene.ca.issue("server", kLoopbackNames);
    const auto server = FtpServer::start(
        FtpServer::Kind::Pyftpdlib, scene.home,
        {.extra = {"--tls-certificate", issued.certificate.string(), "--tls-key",
                   issued.key.string(), "--tls-refuse-prot"}});
    for (const TlsMode mode : {TlsMode::Required, TlsMode::WhenOffered}) {
        ServerSession session;
        const RefreshReport report = LibraryRefresh::run(
            session, trusting(server->account(), scene.ca, mode), scene.library);
        EXPECT_EQ(report.connected, mode == TlsMode::WhenOffered);
        EXPECT_FALSE(report.insecure);
        // Required: nothing arrived; when offered, the file came in plain text.
        EXPECT_EQ(filesIn(scene.library).size(), mode == TlsMode::WhenOffered ? 1u : 0u);
    }
    EXPECT_EQ(filesIn(scene.library), (Files{{"a.rezept", recipeBytes}}));
}

// --- a server that does not speak TLS, or refuses it: plain text only when the account allows
// it, and never a name or password before that is decided

struct AuthCase {
    const char* what;
    std::vector<std::string> options; // of bad_ftpd, which answers AUTH with 502 by itself
    TlsMode mode;
    bool connects;
};
QUENDELIN_PRINTS_AS_WHAT(AuthCase)

class AuthRefused : public ::testing::TestWithParam<AuthCase> {};

TEST_P(AuthRefused, DecidesBetweenPlainTextAndNoConnection) {
    const AuthCase& row = GetParam();
    Scene scene(Files{{"a.rezept", "a"}});
    const auto server = BadFtpServer::start(scene.home, row.options);
    ServerAccount account = server->account();
    account.tls = row.mode;
    ServerSession session;

    const RefreshReport report = LibraryRefresh::run(session, account, scene.library);
    EXPECT_EQ(report.connected, row.connects);
    EXPECT_FALSE(report.insecure);
    const std::vector<std::string> commands = server->commands();
    ASSERT_GE(commands.size(), 2u);
    if (row.mode == TlsMode::Off)
        EXPECT_TRUE(commandsOf(commands, "AUTH").empty());
    else
        EXPECT_EQ(commands[1], "AUTH TLS");
    if (row.connects) {
        EXPECT_EQ(filesIn(scene.library), (Files{{"a.rezept", "a"}}));
    } else {
        EXPECT_TRUE(commandsOf(commands, "USER").empty());
        EXPECT_TRUE(commandsOf(commands, "PASS").empty());
        EXPECT_TRUE(filesIn(scene.library).empty());
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, AuthRefused, ::testing::Values(
    AuthCase{"no TLS, when offered: plain text", {}, TlsMode::WhenOffered, true},
    AuthCase{"no TLS, required: no connection", {}, TlsMode::Required, false},
    AuthCase{"no TLS, off: not even asked", {}, TlsMode::Off, true},
    AuthCase{"500 not understood", {"--auth-reply", "500 AUTH not understood."},
             TlsMode::WhenOffered, true},
    AuthCase{"504 not implemented for TLS", {"--auth-reply", "504 Unknown AUTH type."},
             TlsMode::WhenOffered, true},
    AuthCase{"530 log in first (vsftpd without TLS)",
             {"--auth-reply", "530 Please login with USER and PASS."}, TlsMode::WhenOffered, true},
    AuthCase{"534 refused by policy", {"--auth-reply", "534 Request denied for policy reasons."},
             TlsMode::WhenOffered, true},
    AuthCase{"534 refused by policy, required",
             {"--auth-reply", "534 Request denied for policy reasons."}, TlsMode::Required, false},
    AuthCase{"431 not now: no refusal, no connection",
             {"--auth-reply", "431 Unable to accept security mechanism."},
             TlsMode::WhenOffered, false}),
    CaseName{});
// clang-format on

// --- a certificate that does not check out: no connection, whatever the mode, and nothing
// but AUTH TLS reached the server

struct CertificateCase {
    const char* what;
    bool otherCa;
    std::vector<std::string> names;
    std::string host;
    std::chrono::seconds from, until;
};
QUENDELIN_PRINTS_AS_WHAT(CertificateCase)

class UntrustedCertificate : public ::testing::TestWithParam<CertificateCase> {};

TEST_P(UntrustedCertificate, EndsTheExchangeWithNothingSent) {
    const CertificateCase& row = GetParam();
    TlsScene scene(Files{{"a.rezept", "a"}});
    const TestCa other(scene.root / "other-pki", "Some Other CA");
    const auto vsftpd =
        tlsServer(scene, row.otherCa ? other : scene.ca, row.names, row.from, row.until);

    for (const TlsMode mode : {TlsMode::WhenOffered, TlsMode::Required}) {
        ServerAccount account = trusting(vsftpd->account(), scene.ca, mode);
        account.host = row.host;
        ServerSession session;

        const RefreshReport report = LibraryRefresh::run(session, account, scene.library);
        EXPECT_FALSE(report.connected);
        EXPECT_TRUE(report.insecure);
        EXPECT_FALSE(session.isOpen());

        EXPECT_EQ(RecipePublisher::publish(session, account, scene.library, scene.work,
                                           recipeTitled("Geheim"), [] { ADD_FAILURE(); }),
                  PublishOutcome::NotSecure);
    }
    const std::vector<std::string> commands = vsftpd->commands();
    EXPECT_EQ(commandsOf(commands, "AUTH").size(), 4u);
    for (const char* verb : {"USER", "PASS", "PBSZ", "PROT", "CWD", "RETR", "STOR"})
        EXPECT_TRUE(commandsOf(commands, verb).empty()) << verb;
    EXPECT_TRUE(filesIn(scene.library).empty());
    EXPECT_TRUE(filesIn(scene.work).empty());
    EXPECT_EQ(filesIn(scene.zeb), (Files{{"a.rezept", "a"}}));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, UntrustedCertificate, ::testing::Values(
    CertificateCase{"issued by another CA", true, kLoopbackNames, "127.0.0.1", -1h, 24h},
    CertificateCase{"for another host name", false, {"DNS:rezepte.example"}, "localhost",
                    -1h, 24h},
    CertificateCase{"for another address", false, {"IP:127.0.0.2"}, "127.0.0.1", -1h, 24h},
    CertificateCase{"for a name, reached by address", false, {"DNS:localhost"}, "127.0.0.1",
                    -1h, 24h},
    CertificateCase{"out of date", false, kLoopbackNames, "127.0.0.1", -48h, -24h},
    CertificateCase{"not valid yet", false, kLoopbackNames, "127.0.0.1", 24h, 48h}),
    CaseName{});
// clang-format on

TEST(Tls, AnAccountThatTrustsNothingTrustsNoServer) {
    // CA certificates that cannot be read are no trust at all, not the system's.
    TlsScene scene(Files{{"a.rezept", "a"}});
    const auto vsftpd = tlsServer(scene, scene.ca);
    ServerAccount account = trusting(vsftpd->account(), scene.ca);
    account.caCertificates = "-----BEGIN CERTIFICATE-----\nkaputt\n-----END CERTIFICATE-----\n";
    ServerSession session;
    const RefreshReport report = LibraryRefresh::run(session, account, scene.library);
    EXPECT_FALSE(report.connected);
    EXPECT_TRUE(report.insecure);
    EXPECT_TRUE(commandsOf(vsftpd->commands(), "USER").empty());
}

TEST(Tls, WithoutCaCertificatesTheSystemStoreDecides) {
    // Which the test's own CA is not part of.
    TlsScene scene(Files{{"a.rezept", "a"}});
    const auto vsftpd = tlsServer(scene, scene.ca);
    ServerAccount account = vsftpd->account();
    ASSERT_TRUE(account.caCertificates.empty());
    ServerSession session;
    const RefreshReport report = LibraryRefresh::run(session, account, scene.library);
    EXPECT_FALSE(report.connected);
    EXPECT_TRUE(report.insecure);
    EXPECT_TRUE(commandsOf(vsftpd->commands(), "USER").empty());
}

// --- every bound of plain FTP holds over TLS

TEST(Tls, AHandshakeThatStallsEndsWithinTheReplyBound) {
    Scene scene(Files{{"a.rezept", "a"}});
    // The server says yes to AUTH TLS and then nothing at all.
    const auto server = BadFtpServer::start(scene.home, {"--auth-reply", "234 Proceed."});
    ServerSession session;
    const auto start = Clock::now();
    const RefreshReport report =
        LibraryRefresh::run(session, withShortBounds(server->account()), scene.library);
    // One second for the reply and the handshake; only a wait without a bound takes longer.
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_FALSE(report.connected);
    EXPECT_FALSE(report.insecure); // nobody's certificate failed: there was none
    EXPECT_EQ(server->commands(), (std::vector<std::string>{"CONNECT", "AUTH TLS"}));
}

TEST(Tls, CancelDuringAStalledHandshakeEndsAtOnce) {
    Scene scene;
    const auto server = BadFtpServer::start(scene.home, {"--auth-reply", "234 Proceed."});
    ServerSession session;
    std::optional<Clock::time_point> cancelledAt;
    const auto start = Clock::now();
    // The program's own bounds (30 s for the handshake): only the cancel ends it early.
    const RefreshReport report =
        LibraryRefresh::run(session, server->account(), scene.library, [&](const auto&) {
            if (!cancelledAt && Clock::now() - start > 500ms)
                cancelledAt = Clock::now();
            return !cancelledAt;
        });
    ASSERT_TRUE(cancelledAt);
    EXPECT_LT(Clock::now() - *cancelledAt, 2s);
    EXPECT_TRUE(report.cancelled);
    EXPECT_FALSE(report.connected);
}

TEST(Tls, CancelDuringATransferKeepsTheWholeFilesAndNothingElse) {
    Files files;
    for (int i = 0; i < 6; ++i)
        files["r" + std::to_string(i) + ".rezept"] =
            std::string(150'000, static_cast<char>('a' + i));
    TlsScene scene(files);
    // vsftpd sends 100 000 bytes a second, in pieces of 64 KiB with pauses between them: a file
    // takes a second and a half on each connection.
    const auto vsftpd =
        tlsServer(scene, scene.ca, kLoopbackNames, -1h, 24h, {"anon_max_rate=100000"});
    ServerSession session;
    std::optional<Clock::time_point> cancelledAt;
    const RefreshReport report = LibraryRefresh::run(
        session, trusting(vsftpd->account(), scene.ca), scene.library,
        [&](const ExchangeProgress& progress) {
            if (!cancelledAt && progress.step == ExchangeProgress::Step::Copying &&
                progress.done >= 1)
                cancelledAt = Clock::now();
            return !cancelledAt;
        });
    ASSERT_TRUE(cancelledAt);
    EXPECT_LT(Clock::now() - *cancelledAt, 2s);
    EXPECT_TRUE(report.cancelled);
    const Files library = filesIn(scene.library);
    EXPECT_GE(library.size(), 1u);
    EXPECT_LT(library.size(), files.size());
    EXPECT_EQ(report.stored, library.size());
    for (const auto& [name, bytes] : library)
        EXPECT_EQ(bytes, files.at(name)) << name;
}

TEST(Tls, ATransferSlowerThanTheMinimumSpeedIsCutOff) {
    TlsScene scene(Files{{"langsam.rezept", std::string(5000, 'l')}});
    writeBytes(scene.library / "langsam.rezept", "old bytes");
    const auto vsftpd = tlsServer(scene, scene.ca, kLoopbackNames, -1h, 24h, {"anon_max_rate=200"});
    ServerSession session;
    // At least 1 KiB/s over every second.
    const RefreshReport report = LibraryRefresh::run(
        session, withShortBounds(trusting(vsftpd->account(), scene.ca)), scene.library);
    EXPECT_TRUE(report.connected);
    EXPECT_EQ(report.entries, 1u);
    EXPECT_EQ(report.failed, 1u);
    EXPECT_EQ(filesIn(scene.library), (Files{{"langsam.rezept", "old bytes"}}));
}

} // namespace
} // namespace quendelin::testing
