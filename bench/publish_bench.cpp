// One publication of a new recipe against a given server, timed as the user waits for it:
// from pressing "Fertig" to the last message, which is the whole RecipePublisher::publish
// call, the refresh that follows the upload included. onPublished returns at once here (in
// the program it only queues the message box). The benchmark script prepares the library and
// removes the recipe from the server again after each run.
//
//   publish_bench [--tls MODE] [--ca-file FILE] HOST PORT USER PASSWORD DIRECTORY LIBRARY_DIR
//                 WORK_DIR TITLE
//
// Output: "publish=1.2345 published=0.6789 outcome=published-and-refreshed entries=501
// stored=501 unchanged=500 failed=0"; `published` is when onPublished was called. Exits with
// 1 unless the recipe was published and the refresh stored every file.

#include "library_refresh.hpp"
#include "recipe.hpp"
#include "recipe_publisher.hpp"
#include "server_account.hpp"
#include "server_session.hpp"
#include "tls_options.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace {

bool parsePort(std::string_view text, int& port) {
    const char* end = text.data() + text.size();
    auto [rest, error] = std::from_chars(text.data(), end, port);
    return error == std::errc{} && rest == end && port > 0 && port <= 65535;
}

const char* nameOf(quendelin::PublishOutcome outcome) {
    using quendelin::PublishOutcome;
    switch (outcome) {
    case PublishOutcome::NotConnected:
        return "not-connected";
    case PublishOutcome::NotSecure:
        return "not-secure";
    case PublishOutcome::NameTaken:
        return "name-taken";
    case PublishOutcome::NotSaved:
        return "not-saved";
    case PublishOutcome::NotWritten:
        return "not-written";
    case PublishOutcome::NotUploaded:
        return "not-uploaded";
    case PublishOutcome::PublishedAndRefreshed:
        return "published-and-refreshed";
    case PublishOutcome::PublishedNotRefreshed:
        return "published-not-refreshed";
    }
    return "unknown";
}

} // namespace

int main(int fullArgc, char** fullArgv) {
    TlsOptions tls;
    std::optional<std::vector<char*>> arguments = takeTlsOptions(fullArgc, fullArgv, tls);
    if (!arguments)
        return 2;
    const int argc = static_cast<int>(arguments->size());
    char** argv = arguments->data();
    int port = 0;
    if (argc != 9 || !parsePort(argv[2], port)) {
        std::fprintf(stderr,
                     "usage: %s [--tls MODE] [--ca-file FILE] HOST PORT USER PASSWORD DIRECTORY "
                     "LIBRARY_DIR WORK_DIR TITLE\n",
                     argc > 0 ? argv[0] : "publish_bench");
        return 2;
    }

    quendelin::ServerAccount account{argv[1], port, argv[3], argv[4], argv[5]};
    tls.applyTo(account);
    const std::filesystem::path libraryDir = argv[6];
    const std::filesystem::path workDir = argv[7];
    // A recipe of the usual size, with what Windows-1252 adds to ASCII in every field.
    quendelin::Recipe recipe;
    recipe.title = argv[8];
    recipe.ingredients = "Kartoffeln 750 g\r\nZwiebeln 2 Stück\r\nSpeck 100 g\r\nSahne 200 ml\r\n"
                         "Muskat 1 Prise\r\nPetersilie 1 Bund";
    recipe.preparation = "Die Kartoffeln schälen und in Würfel schneiden.\r\n"
                         "Die Zwiebeln fein würfeln und mit dem Speck glasig anbraten.\r\n"
                         "Alles mit der Brühe 20 Minuten köcheln lassen, pürieren, Sahne "
                         "dazugeben.\r\nMit Salz, Pfeffer und Muskat abschmecken.";
    recipe.remarks = "Kostet für vier Personen etwa 4 €.";
    recipe.author = "Großmutter Anneliese";

    using Clock = std::chrono::steady_clock;
    quendelin::ServerSession session;
    quendelin::RefreshReport report;
    const auto start = Clock::now();
    auto published = start;
    const quendelin::PublishOutcome outcome = quendelin::RecipePublisher::publish(
        session, account, libraryDir, workDir, recipe, [&] { published = Clock::now(); }, {},
        &report);
    const std::chrono::duration<double> took = Clock::now() - start;
    const std::chrono::duration<double> untilPublished = published - start;
    // Not timed: the program keeps the session open after the refresh.
    session.close();

    std::printf("publish=%.4f published=%.4f outcome=%s entries=%zu stored=%zu unchanged=%zu "
                "failed=%zu\n",
                took.count(), untilPublished.count(), nameOf(outcome), report.entries,
                report.stored, report.unchanged, report.failed);
    const bool ok = outcome == quendelin::PublishOutcome::PublishedAndRefreshed && report.listed &&
                    report.failed == 0;
    return ok ? 0 : 1;
}
