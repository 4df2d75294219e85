#include "recipe_publisher.hpp"

#include "atomic_file.hpp"
#include "cp1252.hpp"
#include "recipe_file.hpp"
#include "remote_name.hpp"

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
    if (recipe.title == "." || recipe.title == ".." || !RemoteName::isPlainFileName(fileName))
        return false;
    const long nameMax = ::pathconf(workDir.c_str(), _PC_NAME_MAX);
    return nameMax < 0 || fileName.size() <= static_cast<std::size_t>(nameMax);
}

// Connects, makes sure the name is free, writes the recipe file and uploads it. No result when
// the recipe is on the server and the session closed again; otherwise why not.
std::optional<PublishOutcome> send(ServerSession& session, const ServerAccount& account,
                                   const fs::path& workDir, const Recipe& recipe,
                                   const std::string& fileName, const ExchangeObserver& observer) {
    // The publication itself is short and is not broken off halfway: the observer is told
    // where it stands, but its answer is not heeded.
    ExchangeProgress progress;
    const ForgetKeepGoing forget{session};
    const auto tell = [&] {
        if (observer)
            observer(progress);
        return true;
    };
    if (!session.connect(account, tell))
        return PublishOutcome::NotConnected;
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
    case Fetched::Status::Refused:
        break; // the only answer that makes the name free
    case Fetched::Status::NotStored:
        session.close();
        return PublishOutcome::NotWritten;
    case Fetched::Status::Failed:
        // Delivered in part, broken off, refused for now, or the connection gone: whether the
        // server holds the name is unknown, and an unknown name is not free.
        session.close();
        return PublishOutcome::NotConnected;
    }

    const fs::path localFile = workDir / fileName;
    if (!RecipeFile::write(localFile, recipe)) {
        session.close();
        return PublishOutcome::NotWritten;
    }
    const bool uploaded = session.upload(localFile, fileName);
    session.close();
    if (!uploaded)
        return PublishOutcome::NotUploaded;
    return std::nullopt;
}

} // namespace

PublishOutcome publish(ServerSession& session, const ServerAccount& account,
                       const fs::path& libraryDir, const fs::path& workDir, const Recipe& recipe,
                       const std::function<void()>& onPublished, const ExchangeObserver& observer,
                       RefreshReport* refreshed) {
    const std::string fileName = RecipeFile::fileNameFor(recipe.title);
    if (!canBeSaved(recipe, fileName, workDir))
        return PublishOutcome::NotSaved;
    if (const std::optional<PublishOutcome> failed =
            send(session, account, workDir, recipe, fileName, observer))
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
