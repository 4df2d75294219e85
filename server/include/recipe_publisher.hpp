#pragma once

#include "exchange_progress.hpp"
#include "library_refresh.hpp"
#include "recipe.hpp"
#include "recipe_file.hpp"
#include "server_account.hpp"
#include "server_session.hpp"

#include <filesystem>
#include <functional>

namespace quendelin {

enum class PublishOutcome {
    NotConnected,          // no connection or login, or the name check could not be finished;
                           // nothing was written or uploaded
    NotSecure,             // the server's certificate did not check out; nothing was written
                           // and nothing but AUTH TLS was sent
    NameTaken,             // the server holds a recipe of that file name already
    NotSaved,              // the title cannot be a file name, or a field holds a character
                           // that Windows-1252 cannot hold; nothing was sent
    NotWritten,            // the recipe file could not be written (disk full, no rights)
    NotUploaded,           // the server refused the upload, or did not confirm it whole
    PublishedAndRefreshed, // uploaded, and the library refresh that followed connected
    PublishedNotRefreshed, // uploaded, but the library refresh could not connect
};

namespace RecipePublisher {

// Checks that the server does not hold the recipe's file name yet, writes the recipe file
// into `workDir`, uploads it, closes the session, calls `onPublished` once, and then
// refreshes the library. `onPublished` is called only when the upload was confirmed. The name
// counts as free only when the server refuses it for good (5xx); a connection that breaks is
// not dialled again. `observer` follows the whole of it; `refreshed`, when given, receives
// the report of the refresh that follows the upload.
PublishOutcome publish(ServerSession& session, const ServerAccount& account,
                       const std::filesystem::path& libraryDir,
                       const std::filesystem::path& workDir, const Recipe& recipe,
                       const std::function<void()>& onPublished,
                       const ExchangeObserver& observer = {}, RefreshReport* refreshed = nullptr);

// The same for a recipe that the store has prepared for `workDir` (RecipeFile::prepare): the
// window asks the store once, and the publisher writes and sends exactly what it was given.
PublishOutcome publish(ServerSession& session, const ServerAccount& account,
                       const std::filesystem::path& libraryDir,
                       const std::filesystem::path& workDir, const RecipeFile::Prepared& recipe,
                       const std::function<void()>& onPublished,
                       const ExchangeObserver& observer = {}, RefreshReport* refreshed = nullptr);

} // namespace RecipePublisher
} // namespace quendelin
