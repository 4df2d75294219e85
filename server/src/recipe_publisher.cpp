#include "recipe_publisher.hpp"

#include "atomic_file.hpp"
#include "cp1252.hpp"
#include "recipe_file.hpp"
#include "remote_name.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>

namespace quendelin::RecipePublisher {
namespace {

namespace fs = std::filesystem;

constexpr const char* probeName = "downloadzeb.rezepttest";

// The title becomes a file name both here and on the server, unchanged; one that would name
// another directory, hold control characters or not fit the file system cannot be saved as
// what the user wrote. Nor can a text of characters that the recipe file cannot hold.
bool canBeSaved(const Recipe& recipe, std::string_view fileName, const fs::path& workDir) {
    for (const std::string* field : {&recipe.title, &recipe.ingredients, &recipe.preparation,
                                     &recipe.remarks, &recipe.author}) {
        if (!Cp1252::unrepresentable(*field).empty())
            return false;
    }
    if (!RemoteName::isPlainFileName(fileName))
        return false;
    const long nameMax = ::pathconf(workDir.c_str(), _PC_NAME_MAX);
    return nameMax < 0 || fileName.size() <= static_cast<std::size_t>(nameMax);
}

// Connects, makes sure the name is free, writes the recipe file and uploads it. No result when
// the recipe is on the server and the session closed again; otherwise why not.
std::optional<PublishOutcome> send(ServerSession& session, const ServerAccount& account,
                                   const fs::path& workDir, const std::string& bytes,
                                   const std::string& fileName, const ExchangeObserver& observer) {
    // Until the first byte of the recipe goes out, the user may end the publication: nothing
    // has changed anywhere yet. From then on it runs to its end, so that the server holds the
    // whole recipe or none of it; but nothing runs longer than the publication's own bound.
    ExchangeProgress progress;
    const auto deadline = std::chrono::steady_clock::now() + account.publicationDeadline;
    const ForgetKeepGoing forget{session};
    const auto tell = [&] {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        const bool answer = !observer || observer(progress);
        return answer || !progress.cancellable;
    };
    if (!session.connect(account, tell))
        return session.insecure() ? PublishOutcome::NotSecure : PublishOutcome::NotConnected;
    // Not examined: without "zeb" the name check and the upload use the login directory.
    session.changeDirectory(account.directory);

    progress.step = ExchangeProgress::Step::Publishing;
    const Fetched probe = session.fetch(fileName, workDir);
    switch (probe.status) {
    case Fetched::Status::Delivered: {
        AtomicFile::discard(probe.temp);
        std::error_code ignored;
        fs::remove(workDir / probeName, ignored);
        return PublishOutcome::NameTaken; // the session stays open; the next connect closes it
    }
    case Fetched::Status::Missing:
        break; // "no such file": the only answer that makes the name free
    case Fetched::Status::NotStored:
        session.close();
        return PublishOutcome::NotWritten;
    case Fetched::Status::Refused:
    case Fetched::Status::Failed:
        // Refused for another reason (not logged in, a name it will not take), delivered in
        // part, broken off, or the connection gone: whether the server holds the name is
        // unknown, and an unknown name is not free.
        session.close();
        return PublishOutcome::NotConnected;
    }

    progress.cancellable = false;
    if (!AtomicFile::replace(workDir / fileName, bytes)) {
        session.close();
        return PublishOutcome::NotWritten;
    }
    const ServerSession::Upload upload = session.upload(bytes, fileName);
    // Another cook may have taken the name since the check: a server that never lets a file
    // be overwritten then refuses the upload, and holds the other recipe under that name.
    if (upload == ServerSession::Upload::Refused && session.facts(fileName).size)
        return PublishOutcome::NameTaken; // the session stays open, as after the check
    session.close();
    if (upload != ServerSession::Upload::Confirmed)
        return PublishOutcome::NotUploaded;
    return std::nullopt;
}

} // namespace

PublishOutcome publish(ServerSession& session, const ServerAccount& account,
                       const fs::path& libraryDir, const fs::path& workDir, const Recipe& recipe,
                       const std::function<void()>& onPublished, const ExchangeObserver& observer,
                       RefreshReport* refreshed) {
    const std::string fileName = RecipeFile::fileNameFor(recipe.title);
    const std::optional<std::string> bytes = RecipeFile::encode(recipe);
    if (!bytes || !canBeSaved(recipe, fileName, workDir))
        return PublishOutcome::NotSaved;
    if (const std::optional<PublishOutcome> failed =
            send(session, account, workDir, *bytes, fileName, observer))
        return *failed;

    if (onPublished)
        onPublished();
    const RefreshReport refresh = LibraryRefresh::run(session, account, libraryDir, observer);
    if (refreshed != nullptr)
        *refreshed = refresh;
    return refresh.connected ? PublishOutcome::PublishedAndRefreshed
                             : PublishOutcome::PublishedNotRefreshed;
}

} // namespace quendelin::RecipePublisher
