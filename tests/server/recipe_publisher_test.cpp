/*
 * Tests RecipePublisher::publish, which checks that a recipe's title is free on the server, writes
 * the recipe file in the work directory, uploads and confirms it, quits that session, notifies,
 * and then refreshes the library. PublishToRealServer runs the ordinary cases against pyftpdlib
 * and vsftpd. The Publish tests use BadFtpServer, whose command log shows what was sent and in
 * which order, and whose options inject faults. The local publish() wraps the call to count
 * notifications and to let a test act at the moment of notification.
 */
#include "case_name.hpp"
#include "recipe_file.hpp"
#include "recipe_publisher.hpp"
#include "server_fixtures.hpp"

#include <gtest/gtest.h>

namespace quendelin::testing {
namespace {

// A file of this name left in the work directory shows how publish treats it: kept when the title
// is free, deleted when the title is taken.
constexpr const char* probeName = "downloadzeb.rezepttest";

// Only the title varies; the other fields are fixed, and their bytes on the server appear as rest
// in TitlesOfDotsAreOrdinaryNames.
Recipe recipeTitled(std::string title) {
    return Recipe{std::move(title), "500 g Mehl\r\n3 Eier", "Verr\u00FChren.", "", "Hanne"};
}

// What one call of publish() did, with the notification counted.
struct Publication {
    PublishOutcome outcome;
    // Calls of the notification callback; each case here expects 0 or 1.
    int notified = 0;
};

Publication publish(ServerSession& session, const ServerAccount& account, const Scene& scene,
                    const Recipe& recipe, const std::function<void()>& alsoOnPublished = {}) {
    Publication result{PublishOutcome::NotConnected};
    result.outcome =
        RecipePublisher::publish(session, account, scene.library, scene.work, recipe, [&] {
            // Counted before the extra action runs, so a test that stops the server there still
            // sees the notification counted.
            ++result.notified;
            if (alsoOnPublished)
                alsoOnPublished();
        });
    return result;
}

class PublishToRealServer : public ::testing::TestWithParam<FtpServer::Kind> {
protected:
    // SetUp runs after the members are built, so scene.home exists when the server starts on it.
    void SetUp() override { server = FtpServer::start(GetParam(), scene.home); }

    // Vorhanden.rezept is on the server from the start, which gives the tests a title that is
    // already taken; the library starts empty.
    Scene scene{Files{{"Vorhanden.rezept", recipeBytes}}};
    std::unique_ptr<FtpServer> server;
    // One session for the whole test, so whatever one publish leaves open carries into the next
    // call.
    ServerSession session;
};

TEST_P(PublishToRealServer, AFreeTitleIsWrittenUploadedAndRefreshed) {
    const auto result =
        publish(session, server->account(), scene, recipeTitled("K\u00E4sesp\u00E4tzle"));

    EXPECT_EQ(result.outcome, PublishOutcome::PublishedAndRefreshed);
    EXPECT_EQ(result.notified, 1);
    const std::string local = readBytes(scene.work / "K\u00E4sesp\u00E4tzle.rezept");
    EXPECT_FALSE(local.empty());
    // On the server under its Windows-1252 name, with exactly the bytes of the local file;
    // in the library under the UTF-8 name, through the refresh.
    EXPECT_EQ(filesIn(scene.zeb),
              (Files{{"Vorhanden.rezept", recipeBytes}, {"K\xE4sesp\xE4tzle.rezept", local}}));
    // The library gets both files only through the refresh, the older one included.
    EXPECT_EQ(filesIn(scene.library),
              (Files{{"Vorhanden.rezept", recipeBytes}, {"K\u00E4sesp\u00E4tzle.rezept", local}}));
    // The work directory keeps the recipe file and nothing from the name check.
    EXPECT_EQ(filesIn(scene.work), (Files{{"K\u00E4sesp\u00E4tzle.rezept", local}}));
    // The refresh's session stays open.
    EXPECT_TRUE(session.isOpen());
}

TEST_P(PublishToRealServer, ATakenTitleChangesNothing) {
    const auto result = publish(session, server->account(), scene, recipeTitled("Vorhanden"));

    EXPECT_EQ(result.outcome, PublishOutcome::NameTaken);
    // No notification: the taken title stops the publication before anything is written.
    EXPECT_EQ(result.notified, 0);
    EXPECT_EQ(filesIn(scene.zeb), (Files{{"Vorhanden.rezept", recipeBytes}}));
    EXPECT_TRUE(filesIn(scene.work).empty()); // no probe file, no recipe file
    EXPECT_TRUE(filesIn(scene.library).empty());
    EXPECT_TRUE(session.isOpen()); // left for the next connect to close
}

TEST_P(PublishToRealServer, TheSameTitleTwiceIsTakenTheSecondTime) {
    EXPECT_EQ(publish(session, server->account(), scene, recipeTitled("Neu")).outcome,
              PublishOutcome::PublishedAndRefreshed);
    const auto second = publish(session, server->account(), scene, recipeTitled("Neu"));
    // The first publication's upload makes the title taken for the second.
    EXPECT_EQ(second.outcome, PublishOutcome::NameTaken);
    EXPECT_EQ(second.notified, 0);
}

TEST_P(PublishToRealServer, AnEmptyTitleGivesTheNameDotRezept) {
    EXPECT_EQ(publish(session, server->account(), scene, recipeTitled("")).outcome,
              PublishOutcome::PublishedAndRefreshed);
    // An empty title still gets the extension, so the file name is just ".rezept" in both places.
    const std::string local = readBytes(scene.work / ".rezept");
    EXPECT_FALSE(local.empty());
    EXPECT_EQ(readBytes(scene.zeb / ".rezept"), local);
}

TEST_P(PublishToRealServer, AProbeFileThatWasThereIsKeptWhenTheTitleIsFree) {
    writeBytes(scene.work / probeName, "belongs to someone else");
    EXPECT_EQ(publish(session, server->account(), scene, recipeTitled("Frei")).outcome,
              PublishOutcome::PublishedAndRefreshed);
    // The file's contents are untouched by the name check for a free title.
    EXPECT_EQ(readBytes(scene.work / probeName), "belongs to someone else");
}

TEST_P(PublishToRealServer, AProbeFileIsDeletedWhenTheTitleIsTaken) {
    writeBytes(scene.work / probeName, "older probe");
    EXPECT_EQ(publish(session, server->account(), scene, recipeTitled("Vorhanden")).outcome,
              PublishOutcome::NameTaken);
    // After a taken title, the file of this name is gone from the work directory.
    EXPECT_FALSE(fs::exists(scene.work / probeName));
}

TEST_P(PublishToRealServer, WhenTheRefreshCannotConnectTheRecipeIsStillPublished) {
    // The server goes away while the user reads the success message.
    const auto result = publish(session, server->account(), scene, recipeTitled("Zuletzt"),
                                [this] { server.reset(); });

    // The extra action stops the server during the notification, so only the refresh that follows
    // fails: the upload stands, the library stays empty and the session is closed.
    EXPECT_EQ(result.outcome, PublishOutcome::PublishedNotRefreshed);
    EXPECT_EQ(result.notified, 1);
    EXPECT_EQ(readBytes(scene.zeb / "Zuletzt.rezept"), readBytes(scene.work / "Zuletzt.rezept"));
    EXPECT_TRUE(filesIn(scene.library).empty());
    EXPECT_FALSE(session.isOpen());
}

TEST_P(PublishToRealServer, ATitleThatCannotBeAFileNameIsNotSaved) {
    for (const std::string& title :
         std::vector<std::string>{"Salz/Pfeffer", "Salz\\Pfeffer", "Zeile\r\nzwei", "Tab\tTitel",
                                  std::string(300, 'x')}) {
        const auto result = publish(session, server->account(), scene, recipeTitled(title));
        // Slash, backslash, CR/LF, tab and a 300-character name are each refused, and none of them
        // leaves a session open.
        EXPECT_EQ(result.outcome, PublishOutcome::NotSaved) << title;
        EXPECT_EQ(result.notified, 0) << title;
        EXPECT_FALSE(session.isOpen()) << title;
    }
    // After all five titles, the server, work directory and library are as they began.
    EXPECT_EQ(filesIn(scene.zeb), (Files{{"Vorhanden.rezept", recipeBytes}}));
    EXPECT_TRUE(filesIn(scene.work).empty());
    EXPECT_TRUE(filesIn(scene.library).empty());
}

TEST_P(PublishToRealServer, TitlesOfDotsAreOrdinaryNames) {
    // Only the ".rezept" after them makes the file name, and "..rezept" is as plain as any.
    for (const std::string title : {".", ".."}) {
        const auto result = publish(session, server->account(), scene, recipeTitled(title));
        EXPECT_EQ(result.outcome, PublishOutcome::PublishedAndRefreshed) << title;
    }
    // The recipe body after the title line: each field is followed by CRLF and a line holding only
    // %, ü is the single byte 0xFC, and the empty field leaves an empty line.
    const std::string rest = "\r\n%\r\n500 g Mehl\r\n3 Eier\r\n%\r\nVerr\xFChren.\r\n%\r\n"
                             "\r\n%\r\nHanne\r\n%\r\n";
    // The title "." makes "..rezept" and ".." makes "...rezept"; each file's first line is the
    // title itself.
    EXPECT_EQ(filesIn(scene.zeb), (Files{{"Vorhanden.rezept", recipeBytes},
                                         {"..rezept", "." + rest},
                                         {"...rezept", ".." + rest}}));
}

TEST_P(PublishToRealServer, ARecipeFileThatCannotBeWrittenIsNotWritten) {
    // A working directory that is gone: no rights to take away when the tests run as root.
    fs::remove(scene.work);
    const auto result = publish(session, server->account(), scene, recipeTitled("Ohne Ort"));
    EXPECT_EQ(result.outcome, PublishOutcome::NotWritten);
    EXPECT_EQ(result.notified, 0);
    EXPECT_FALSE(session.isOpen());
    EXPECT_EQ(filesIn(scene.zeb), (Files{{"Vorhanden.rezept", recipeBytes}}));
}

INSTANTIATE_TEST_SUITE_P(Servers, PublishToRealServer,
                         ::testing::Values(FtpServer::Kind::Pyftpdlib, FtpServer::Kind::Vsftpd),
                         KindName());

TEST(Publish, WithoutAServerNothingIsWritten) {
    Scene scene;
    ClosedPort closed;
    ServerSession session;
    const auto result = publish(session, closed.account(), scene, recipeTitled("Nirgends"));
    // With no connection there is no name check, so no recipe file is written and no session stays
    // open.
    EXPECT_EQ(result.outcome, PublishOutcome::NotConnected);
    EXPECT_EQ(result.notified, 0);
    EXPECT_TRUE(filesIn(scene.work).empty());
    EXPECT_FALSE(session.isOpen());
}

TEST(Publish, ProbesThenUploadsThenClosesThenNotifiesThenRefreshes) {
    Scene scene;
    auto server = BadFtpServer::start(scene.home);
    ServerSession session;
    std::vector<std::string> heardBeforeNotification;
    const auto result = publish(session, server->account(), scene, recipeTitled("Reihenfolge"),
                                [&] { heardBeforeNotification = server->commands(); });
    ASSERT_EQ(result.outcome, PublishOutcome::PublishedAndRefreshed);
    // Ends the refresh's session, which publish leaves open.
    session.close();

    // Everything of the publishing session, and nothing of the refresh, went out before the
    // notification.
    // The name check's RETR is refused (550); the upload is confirmed by its size.
    // clang-format off
    const std::vector<std::string> publishing = {
        "CONNECT", "AUTH TLS", "USER quendelin", "PASS rezepte42", "CWD zeb",
        "TYPE I", "EPSV", "RETR Reihenfolge.rezept",
        "EPSV", "STOR Reihenfolge.rezept", "SIZE Reihenfolge.rezept",
        "QUIT"};
    // clang-format on
    EXPECT_EQ(heardBeforeNotification, publishing);
    const auto all = server->commands();
    ASSERT_GT(all.size(), publishing.size());
    // The first entry after the publishing commands is a new connection: the refresh logs in again
    // after QUIT.
    EXPECT_EQ(all[publishing.size()], "CONNECT");
    EXPECT_LT(indexOf(all, "LIST"), all.size());
}

TEST(Publish, AfterNameTakenTheNextAttemptClosesTheOpenSessionFirst) {
    Scene scene(Files{{"Doppelt.rezept", "x"}});
    auto server = BadFtpServer::start(scene.home);
    ServerSession session;
    ASSERT_EQ(publish(session, server->account(), scene, recipeTitled("Doppelt")).outcome,
              PublishOutcome::NameTaken);
    // NameTaken left the session open, so no QUIT has been sent yet.
    ASSERT_EQ(commandsOf(server->commands(), "QUIT").size(), 0u);
    ASSERT_EQ(publish(session, server->account(), scene, recipeTitled("Anders")).outcome,
              PublishOutcome::PublishedAndRefreshed);

    const auto commands = server->commands();
    // The open session gets its QUIT from the next attempt, and the new connection follows it
    // immediately.
    EXPECT_EQ(indexOf(commands, "CONNECT", 1), indexOf(commands, "QUIT") + 1);
}

TEST(Publish, AnUploadThatIsNotConfirmedIsNotReportedAsPublished) {
    // A refused STOR, a 451 reply, no reply at all, and silence after STOR: none of them confirms
    // the upload.
    const std::vector<std::vector<std::string>> faults = {
        {"--refuse-stor"},
        {"--stor-reply", "451 Local error in processing."},
        {"--stor-reply", "none"},
        {"--silent-after", "STOR"},
    };
    for (const auto& options : faults) {
        Scene scene;
        auto server = BadFtpServer::start(scene.home, options);
        ServerSession session;
        const auto result =
            publish(session, withShortBounds(server->account()), scene, recipeTitled("Wackelig"));
        EXPECT_EQ(result.outcome, PublishOutcome::NotUploaded) << options[0];
        EXPECT_EQ(result.notified, 0) << options[0];
        EXPECT_FALSE(session.isOpen()) << options[0];
        // No refresh followed.
        EXPECT_EQ(commandsOf(server->commands(), "CONNECT").size(), 1u) << options[0];
        // Only the publishing connection was made and no LIST went out, so no refresh followed the
        // failed upload.
        EXPECT_TRUE(commandsOf(server->commands(), "LIST").empty()) << options[0];
    }
}

// The server holds the title already, but the name check does not get the whole file and its
// confirmation: the name is not free, nothing is written and nothing is sent.
struct BrokenProbe {
    const char* what;
    std::vector<std::string> options;
};
QUENDELIN_PRINTS_AS_WHAT(BrokenProbe)

class PublishWithABrokenNameCheck : public ::testing::TestWithParam<BrokenProbe> {};

TEST_P(PublishWithABrokenNameCheck, DoesNotTakeTheNameForFree) {
    // The title is on the server, so only a complete name check would report NameTaken.
    const std::string theirs = "Kuchen\r\n%\r\n" + std::string(400, 'z') + "\r\n%\r\n";
    Scene scene(Files{{"Kuchen.rezept", theirs}});
    auto server = BadFtpServer::start(scene.home, GetParam().options);
    ServerSession session;
    const auto result =
        publish(session, withShortBounds(server->account()), scene, recipeTitled("Kuchen"));

    // The broken check ends as NotConnected, neither NameTaken nor a publication.
    EXPECT_EQ(result.outcome, PublishOutcome::NotConnected);
    EXPECT_EQ(result.notified, 0);
    EXPECT_EQ(filesIn(scene.zeb), (Files{{"Kuchen.rezept", theirs}}));
    EXPECT_TRUE(filesIn(scene.work).empty());
    const auto commands = server->commands();
    EXPECT_TRUE(commandsOf(commands, "STOR").empty());
    // No second login: a broken connection ends the publication.
    EXPECT_EQ(commandsOf(commands, "CONNECT").size(), 1u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Faults, PublishWithABrokenNameCheck, ::testing::Values(
    BrokenProbe{"data connection reset, 426", {"--break-retr", "100"}},
    BrokenProbe{"control connection dropped", {"--break-retr", "100", "--break-how", "hangup"}},
    BrokenProbe{"closing reply 451", {"--break-retr", "100", "--break-how", "451"}},
    BrokenProbe{"fewer bytes than announced", {"--break-retr", "100", "--break-how", "lie"}},
    BrokenProbe{"refused for now", {"--retr-reply", "450 Requested file action not taken."}},
    BrokenProbe{"no answer", {"--silent-after", "RETR"}},
    BrokenProbe{"no passive connection", {"--refuse-epsv", "425", "--refuse-pasv"}}),
    CaseName{});
// clang-format on

TEST(Publish, OnlyAPermanentRefusalMakesTheNameFree) {
    Scene scene;
    auto server = BadFtpServer::start(scene.home, {"--retr-reply", "550 No such file."});
    ServerSession session;
    // A 550 reply to the name check's RETR means the name is free; the 450 case in the table above
    // does not.
    EXPECT_EQ(publish(session, server->account(), scene, recipeTitled("Frei")).outcome,
              PublishOutcome::PublishedAndRefreshed);
}

TEST(Publish, AServerThatRenamesTheUploadIsNotTakenAtItsWord) {
    Scene scene;
    auto server = BadFtpServer::start(scene.home, {"--rename-stor"});
    ServerSession session;
    // The leading and trailing blanks stay part of the title, and so of the file name.
    const auto result = publish(session, server->account(), scene, recipeTitled(" Vorspeise "));
    EXPECT_EQ(result.outcome, PublishOutcome::NotUploaded);
    EXPECT_EQ(result.notified, 0);
    // The SIZE check asks for the requested name, blanks included; the server renamed the upload,
    // so that name is not confirmed and the result is NotUploaded.
    EXPECT_EQ(commandsOf(server->commands(), "SIZE"),
              std::vector<std::string>{"SIZE  Vorspeise .rezept"});
}

TEST(Publish, TextThatWindows1252CannotHoldIsRefusedBeforeAnythingIsSent) {
    // Each recipe holds one character outside Windows-1252: once in the title, once in the second
    // field and once in the last field.
    const std::vector<Recipe> recipes = {
        recipeTitled("Pierogi z \u0142"),
        {"Pfannkuchen", "Mehl \u2192 Sch\u00FCssel", "", "", "Ola"},
        {"Suppe", "", "", "", "\U0001F372"},
    };
    for (const Recipe& recipe : recipes) {
        Scene scene;
        auto server = BadFtpServer::start(scene.home);
        ServerSession session;
        const auto result = publish(session, server->account(), scene, recipe);
        EXPECT_EQ(result.outcome, PublishOutcome::NotSaved) << recipe.title;
        // The text is checked before connecting: the server's log stays empty and no file is
        // written.
        EXPECT_TRUE(server->commands().empty()) << recipe.title;
        EXPECT_TRUE(filesIn(scene.work).empty()) << recipe.title;
    }
}

TEST(Publish, HandsOverTheReportOfTheRefreshThatFollows) {
    Scene scene(Files{{"Alt.rezept", recipeBytes}});
    auto server = BadFtpServer::start(scene.home);
    ServerSession session;
    RefreshReport refreshed;
    const PublishOutcome outcome =
        RecipePublisher::publish(session, server->account(), scene.library, scene.work,
                                 recipeTitled("Neu"), {}, {}, &refreshed);
    EXPECT_EQ(outcome, PublishOutcome::PublishedAndRefreshed);
    EXPECT_TRUE(refreshed.connected);
    EXPECT_TRUE(refreshed.listed);
    // Two entries: Alt.rezept, which was already there, and the newly uploaded Neu.rezept.
    EXPECT_EQ(refreshed.entries, 2u);
    EXPECT_EQ(refreshed.stored, 2u);
    EXPECT_EQ(refreshed.failed, 0u);
}

} // namespace
} // namespace quendelin::testing
