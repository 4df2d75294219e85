#pragma once

#include "exchange_progress.hpp"
#include "server_account.hpp"
#include "server_session.hpp"

#include <cstddef>
#include <filesystem>

namespace quendelin {

// What a refresh did, so that the window can say exactly that.
struct RefreshReport {
    bool connected = false;    // login succeeded; when false nothing else happened
    bool listed = false;       // the server's listing was read to its end
    std::size_t entries = 0;   // names in the listing (after the hostile ones are dropped)
    std::size_t stored = 0;    // entries whose library file now holds the server's bytes
    std::size_t failed = 0;    // entries the server holds but that did not reach the library
    bool cancelled = false;    // the observer ended the refresh before its end
    std::size_t unchanged = 0; // of `stored`: entries whose library file held them already
    // Not connected because the server's certificate did not check out: the server is not
    // the one it claims to be, or not one the program may trust, and nothing was sent to it.
    bool insecure = false;
    explicit operator bool() const { return connected; }
};

// Copies every file of the server's recipe directory into the library.
namespace LibraryRefresh {

// Connects the session, lists the recipe directory and downloads every entry whose library
// file does not already hold it (same size as listed, and the listing's time as the file's
// modification time, which every download sets). Downloads share up to
// `account.connections` control connections: the session's own, and extra ones that live for
// this refresh only; an extra login the server refuses is no error. Nothing is retried. The
// session stays open afterwards, unless it broke or the refresh was cancelled.
RefreshReport run(ServerSession& session, const ServerAccount& account,
                  const std::filesystem::path& libraryDir, const ExchangeObserver& observer = {});

} // namespace LibraryRefresh
} // namespace quendelin
