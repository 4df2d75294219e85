#pragma once

#include "unique_fd.hpp"

#include <cstddef>
#include <memory>
#include <openssl/types.h>
#include <string>
#include <string_view>

// The bytes of one connection, in plain text or over TLS (OpenSSL), on a non-blocking socket.
// Nothing here waits: every call does what it can at once and says what it would wait for,
// so that the connection keeps every wait in its own poll() loop, under its own deadlines.
namespace quendelin::ftp {

// What one step on a channel came to.
struct Io {
    enum class Result {
        Moved,  // `bytes` went out or came in (for a handshake or a close_notify: it is done)
        Wait,   // nothing could move now; poll for `events`, then try again
        End,    // the peer ended the stream: a plain end of file, or TLS's close_notify
        Cut,    // the TCP stream ended without TLS's close_notify: the end may be forged
        Broken, // an error; the channel is of no further use
    };
    Result result = Result::Broken;
    std::size_t bytes = 0;
    short events = 0;
};

// What a TLS connection trusts: the certificates its server's chain must lead to, and the host
// name (or address) the server's certificate must name. One for a control connection and the
// data connections it opens.
class TlsTrust {
public:
    // `caCertificates`: PEM text, empty for the system's trust store. Nothing when OpenSSL
    // cannot set up a context at all.
    static std::shared_ptr<const TlsTrust> make(std::string host, std::string_view caCertificates);
    ~TlsTrust();
    TlsTrust(const TlsTrust&) = delete;
    TlsTrust& operator=(const TlsTrust&) = delete;

    SSL_CTX* context() const { return context_; }
    const std::string& host() const { return host_; }

private:
    TlsTrust(SSL_CTX* context, std::string host);

    SSL_CTX* context_;
    std::string host_;
};

class Channel {
public:
    Channel();
    explicit Channel(UniqueFd fd);
    Channel(Channel&& other) noexcept;
    Channel& operator=(Channel&& other) noexcept;
    ~Channel();

    int fd() const { return fd_.get(); }
    explicit operator bool() const { return static_cast<bool>(fd_); }
    bool secure() const { return tls_ != nullptr; }

    // Takes up TLS on the connection (before any byte of it has been read): the server's
    // certificate is checked against `trust`, and a data connection offers to resume the
    // session of `resumeFrom`, its control connection. Then handshake() until it has moved.
    bool startTls(const TlsTrust& trust, const Channel* resumeFrom = nullptr);
    Io handshake();
    // After a handshake that broke: whether it broke on the server's certificate (an unknown
    // issuer, another name, out of date), rather than on the line.
    bool certificateRejected() const;
    // Whether the handshake resumed the control connection's session.
    bool resumed() const;

    Io read(char* buffer, std::size_t size);
    Io write(std::string_view bytes);
    // TLS's close_notify; for a plain channel, nothing to do (Moved).
    Io closeNotify();
    // Bytes already taken from the socket and waiting inside TLS: poll() cannot see them.
    bool buffered() const;

    // Closes at once, without a word.
    void reset();
    // Closes, and tells whether the close itself worked.
    bool close();

private:
    struct Tls;

    UniqueFd fd_;
    std::unique_ptr<Tls> tls_;
};

} // namespace quendelin::ftp
