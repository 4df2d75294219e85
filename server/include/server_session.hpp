#pragma once

#include "listing.hpp"
#include "server_account.hpp"

#include <filesystem>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace quendelin {

namespace ftp {
class Connection;
}

// Asked between the waits of an exchange, at least every tenth of a second; false ends it.
using KeepGoing = std::function<bool()>;

// What became of one file the program asked the server for.
struct Fetched {
    enum class Status {
        Delivered, // the server sent the whole file and confirmed it; `temp` holds it
        Missing,   // the server answered 550: no such file (or none it will deliver)
        Refused,   // the server refused it for good with another 5xx reply
        Failed,    // the transfer or the connection failed, or the name cannot go out
        NotStored, // the local side could not take it (no temp file, disk full)
    };
    Status status = Status::Failed;
    // A finished temp file in the staging directory (AtomicFile), for the caller to commit or
    // discard; empty unless Delivered.
    std::filesystem::path temp;
};

// The program's one FTP session: empty, or one logged-in control connection together with
// the listing made last on it. Every operation blocks the calling thread, and every wait is
// bounded by the account's limits and by the KeepGoing given to connect(). Remote names are
// UTF-8 here and Windows-1252 bytes on the wire; a connection that breaks is never dialled
// again behind the caller's back.
class ServerSession {
public:
    ServerSession();
    ~ServerSession(); // closes what it holds
    ServerSession(const ServerSession&) = delete;
    ServerSession& operator=(const ServerSession&) = delete;

    // Closes an open session first, so a failed connect leaves the slot empty. `keepGoing` is
    // asked between the waits of this and every later operation, until replaced.
    bool connect(const ServerAccount& account, KeepGoing keepGoing = {},
                 WhenBusy whenBusy = WhenBusy::TryAgain);
    bool isOpen() const;
    // Whether the last connect() failed because the server's certificate did not check out
    // (an issuer the account does not trust, another host's name, out of date): then nothing
    // but AUTH TLS reached the server, and nothing went out in plain text instead.
    bool insecure() const { return insecure_; }
    // An exchange that ends while the session stays open takes its question with it.
    void setKeepGoing(KeepGoing keepGoing);

    bool changeDirectory(std::string_view name);

    // Replaces the listing with the current remote directory's. True when the server sent
    // the whole listing and confirmed it; otherwise the listing is empty.
    bool list();
    const Listing& listing() const { return listing_; }

    // Downloads one file into a new temp file in `stagingDir`, which is made only when the
    // name can go out and before RETR is sent. A name that is not one plain file name is
    // never sent. `expectedSize`: the size a whole file has (the listing's), unless the server
    // names another when it starts sending.
    Fetched fetch(std::string_view remoteName, const std::filesystem::path& stagingDir,
                  std::optional<std::uint64_t> expectedSize = std::nullopt);

    enum class Upload {
        Confirmed, // the whole file went out, the server confirmed it, and it now holds exactly
                   // that many bytes under exactly that name (a server that cannot tell sizes
                   // is taken at its word)
        Refused,   // the server refused the STOR for good (5xx) before any byte went out
        Failed,    // anything else
    };
    Upload upload(std::string_view bytes, std::string_view remoteName);

    // What the server says of one file by its name: its size and modification time (SIZE and
    // MDTM, in binary mode), each when the server tells it.
    struct Facts {
        std::optional<std::uint64_t> size;
        std::optional<std::int64_t> modified; // seconds since 1970, UTC
    };
    Facts facts(std::string_view remoteName);

    void close();

private:
    std::unique_ptr<ftp::Connection> connection_;
    Listing listing_;
    bool insecure_ = false;
};

// Takes the session's KeepGoing away at the end of a scope: the question belongs to one
// exchange, and the session may outlive it.
class ForgetKeepGoing {
public:
    explicit ForgetKeepGoing(ServerSession& session)
        : session_(session) {}
    ~ForgetKeepGoing() { session_.setKeepGoing({}); }
    ForgetKeepGoing(const ForgetKeepGoing&) = delete;
    ForgetKeepGoing& operator=(const ForgetKeepGoing&) = delete;

private:
    ServerSession& session_;
};

} // namespace quendelin
