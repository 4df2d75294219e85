#include "recipe_publisher.hpp"

#include "atomic_file.hpp"
#include "recipe_file.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <system_error>

namespace quendelin::RecipePublisher {
namespace {

namespace fs = std::filesystem;

constexpr const char* probeName = "downloadzeb.rezepttest";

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
    const fs::path localFile = workDir / fileName;
    std::error_code ignored;
    const bool hadLocalFile = fs::exists(fs::symlink_status(localFile, ignored));
    if (!AtomicFile::replace(localFile, bytes)) {
        session.close();
        return PublishOutcome::NotWritten;
    }
    const ServerSession::Upload upload = session.upload(bytes, fileName);
    // Another cook may have taken the name since the check: a server that never lets a file
    // be overwritten then refuses the upload, and holds the other recipe under that name.
    if (upload == ServerSession::Upload::Refused && session.facts(fileName).size) {
        // As after the name check, nothing of this attempt stays behind.
        if (!hadLocalFile)
            fs::remove(localFile, ignored);
        return PublishOutcome::NameTaken; // the session stays open, as after the check
    }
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
    const RecipeFile::Verdict verdict = RecipeFile::prepare(recipe, workDir);
    if (!verdict.prepared)
        return PublishOutcome::NotSaved;
    return publish(session, account, libraryDir, workDir, *verdict.prepared, onPublished, observer,
                   refreshed);
}

PublishOutcome publish(ServerSession& session, const ServerAccount& account,
                       const fs::path& libraryDir, const fs::path& workDir,
                       const RecipeFile::Prepared& recipe,
                       const std::function<void()>& onPublished, const ExchangeObserver& observer,
                       RefreshReport* refreshed) {
    if (const std::optional<PublishOutcome> failed =
            send(session, account, workDir, recipe.bytes, recipe.fileName, observer))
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
