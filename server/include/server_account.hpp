#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quendelin {

// Whether the exchange speaks FTP over TLS (explicit, AUTH TLS).
enum class TlsMode {
    WhenOffered, // TLS when the server takes AUTH TLS; plain text when it refuses it
    Required,    // a server that refuses AUTH TLS is no server to talk to
    Off,         // plain text, AUTH TLS is never asked
};

// Where the shared recipes live, and how long the program waits for them. Passive data
// connections only.
struct ServerAccount {
    std::string host;
    int port;
    std::string user, password, directory;
    std::chrono::milliseconds connectTimeout{10'000}; // name lookup and TCP connect
    std::chrono::milliseconds replyTimeout{30'000};   // any one reply of the server
    // A transfer fails when it moves fewer than `minimumSpeed` bytes a second over this long;
    // a transfer that stops moving fails after this long.
    std::chrono::milliseconds stallTimeout{30'000};
    std::uint64_t minimumSpeed = 1024;
    // No single transfer, however fast it moves, takes longer than this.
    std::chrono::milliseconds transferDeadline{180'000};
    // A whole publication, from its connect to its confirmed upload (the refresh after it is
    // bounded as every refresh is).
    std::chrono::milliseconds publicationDeadline{180'000};
    // At most this many control connections share the downloads of one refresh.
    int connections = 4;
    TlsMode tls = TlsMode::WhenOffered;
    // The CA certificates (PEM) that a server's certificate must lead to; empty: the system's
    // trust store. Whatever the trust, the certificate must name `host`.
    std::string caCertificates{};
};

// Whether a login that the server turns away for now (421, too many connections) is tried
// again after a short pause. The session's own connection does; the extra connections of a
// refresh do not, since the refresh does without them.
enum class WhenBusy { GiveUp, TryAgain };

// A listing larger than this is not a recipe directory; it is not read to its end.
inline constexpr std::uint64_t maxListingBytes = 16u << 20;

} // namespace quendelin
