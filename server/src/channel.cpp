#include "channel.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <iterator>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace quendelin::ftp {
namespace {

// A certificate names the host, or for an address literal (the tests, the demo) the address;
// an address is never sent as a server name (RFC 6066).
bool isAddress(const std::string& host) {
    unsigned char bytes[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// The state a socket BIO keeps for one TLS connection.
struct SocketState {
    int fd = -1;
    bool ended = false; // the TCP stream has ended
};

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE on a connection the
// server has closed and would end the program. This one sends with MSG_NOSIGNAL, as every
// plain write of the program does, and otherwise behaves like it.
int socketWrite(BIO* bio, const char* data, int length) {
    auto* state = static_cast<SocketState*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t sent = ::send(state->fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

int socketRead(BIO* bio, char* data, int length) {
    auto* state = static_cast<SocketState*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t got = ::recv(state->fd, data, static_cast<std::size_t>(length), 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    if (got == 0)
        state->ended = true;
    return static_cast<int>(got);
}

long socketControl(BIO* bio, int command, long, void*) {
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF: // how OpenSSL tells a cut stream from one that is merely slow
        return static_cast<SocketState*>(BIO_get_data(bio))->ended ? 1 : 0;
    default:
        return 0;
    }
}

int socketCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* socketMethod() {
    // One for the process, made on first use and freed at its end.
    static const std::unique_ptr<BIO_METHOD, void (*)(BIO_METHOD*)> method = [] {
        BIO_METHOD* made =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quendelin socket");
        if (made != nullptr && (BIO_meth_set_write(made, socketWrite) != 1 ||
                                BIO_meth_set_read(made, socketRead) != 1 ||
                                BIO_meth_set_ctrl(made, socketControl) != 1 ||
                                BIO_meth_set_create(made, socketCreate) != 1)) {
            BIO_meth_free(made);
            made = nullptr;
        }
        return std::unique_ptr<BIO_METHOD, void (*)(BIO_METHOD*)>(made, BIO_meth_free);
    }();
    return method.get();
}

// The key exchange groups offered, the first with a key share of its own. TLS 1.3 sends a key
// share for one group only (OpenSSL 3.0), and a server that does not take it asks again for
// another: a round trip lost on every connection, data connections included. P-256 is the one
// group every server takes (vsftpd takes no other); X25519 and the rest stay on offer.
constexpr int kGroups[] = {NID_X9_62_prime256v1, NID_X25519, NID_secp384r1, NID_secp521r1};

bool addCertificates(SSL_CTX* context, std::string_view pem) {
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    BIO* text = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (store == nullptr || text == nullptr) {
        BIO_free(text);
        return false;
    }
    bool added = true;
    while (X509* certificate = PEM_read_bio_X509(text, nullptr, nullptr, nullptr)) {
        added = X509_STORE_add_cert(store, certificate) == 1 && added;
        X509_free(certificate);
    }
    BIO_free(text);
    // The end of the text reads as an error; none of it is meant for the next call.
    ERR_clear_error();
    return added;
}

} // namespace

// --- the trust

std::shared_ptr<const TlsTrust> TlsTrust::make(std::string host, std::string_view caCertificates) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        ERR_clear_error();
        return nullptr;
    }
    const std::shared_ptr<const TlsTrust> trust(new TlsTrust(context, std::move(host)));
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set1_groups(context, kGroups, std::size(kGroups));
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Certificates that do not load leave the store with fewer of them, or none: then no
    // server is trusted, which is the right answer to a trust that cannot be read. The system's
    // store is its hashed directory, read for the one issuer a chain needs; loading the whole
    // bundle file costs a tenth of a second for every connection. Not the paths an environment
    // variable may name: the program reads none.
    if (caCertificates.empty())
        SSL_CTX_load_verify_dir(context, X509_get_default_cert_dir());
    else
        addCertificates(context, caCertificates);
    ERR_clear_error();
    return trust;
}

TlsTrust::TlsTrust(SSL_CTX* context, std::string host)
    : context_(context)
    , host_(std::move(host)) {}

TlsTrust::~TlsTrust() {
    SSL_CTX_free(context_);
}

// --- the channel

struct Channel::Tls {
    SSL* ssl = nullptr;
    SocketState socket;
    bool failed = false; // a fatal TLS error: OpenSSL forbids a close_notify after one

    ~Tls() { SSL_free(ssl); } // frees the BIO with it; the socket is the channel's

    // What the last call's return value means, as an Io.
    Io outcome(int returned, std::size_t moved) {
        if (returned == 1)
            return {Io::Result::Moved, moved, 0};
        switch (SSL_get_error(ssl, returned)) {
        case SSL_ERROR_WANT_READ:
            return {Io::Result::Wait, 0, POLLIN};
        case SSL_ERROR_WANT_WRITE:
            return {Io::Result::Wait, 0, POLLOUT};
        case SSL_ERROR_ZERO_RETURN:
            return {Io::Result::End, 0, 0};
        default:
            failed = true;
            ERR_clear_error();
            return {socket.ended ? Io::Result::Cut : Io::Result::Broken, 0, 0};
        }
    }
};

Channel::Channel() = default;

Channel::Channel(UniqueFd fd)
    : fd_(std::move(fd)) {}

Channel::Channel(Channel&& other) noexcept = default;

Channel& Channel::operator=(Channel&& other) noexcept = default;

Channel::~Channel() = default;

bool Channel::startTls(const TlsTrust& trust, const Channel* resumeFrom) {
    if (!fd_ || tls_)
        return false;
    auto tls = std::make_unique<Tls>();
    tls->socket.fd = fd_.get();
    tls->ssl = SSL_new(trust.context());
    BIO* bio = socketMethod() != nullptr ? BIO_new(socketMethod()) : nullptr;
    if (tls->ssl == nullptr || bio == nullptr) {
        BIO_free(bio);
        ERR_clear_error();
        return false;
    }
    BIO_set_data(bio, &tls->socket);
    SSL_set_bio(tls->ssl, bio, bio);

    const std::string& host = trust.host();
    bool named = false;
    if (isAddress(host)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls->ssl), host.c_str()) == 1;
    } else {
        SSL_set_hostflags(tls->ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        named = SSL_set1_host(tls->ssl, host.c_str()) == 1 &&
                SSL_set_tlsext_host_name(tls->ssl, host.c_str()) == 1;
    }
    if (!named) {
        ERR_clear_error();
        return false;
    }
    // The control connection's session, once the server has handed one out that may be
    // resumed: servers such as vsftpd take a data connection only as part of it.
    if (resumeFrom != nullptr && resumeFrom->tls_ != nullptr) {
        SSL* control = resumeFrom->tls_->ssl;
        if (SSL_SESSION* session = SSL_get1_session(control)) {
            if (SSL_SESSION_is_resumable(session) == 1)
                SSL_set_session(tls->ssl, session);
            SSL_SESSION_free(session);
        }
        // The group the server chose for the control connection goes first: the key share
        // it will take, whatever the server prefers.
        if (const int chosen = static_cast<int>(SSL_get_negotiated_group(control)); chosen > 0) {
            std::vector<int> groups{chosen};
            for (const int group : kGroups) {
                if (group != chosen)
                    groups.push_back(group);
            }
            SSL_set1_groups(tls->ssl, groups.data(), groups.size());
        }
    }
    tls_ = std::move(tls);
    return true;
}

Io Channel::handshake() {
    if (!tls_)
        return {};
    ERR_clear_error();
    return tls_->outcome(SSL_connect(tls_->ssl), 0);
}

bool Channel::certificateRejected() const {
    return tls_ && SSL_get_verify_result(tls_->ssl) != X509_V_OK;
}

bool Channel::resumed() const {
    return tls_ && SSL_session_reused(tls_->ssl) == 1;
}

Io Channel::read(char* buffer, std::size_t size) {
    if (tls_) {
        ERR_clear_error();
        std::size_t got = 0;
        const int done = SSL_read_ex(tls_->ssl, buffer, size, &got);
        return tls_->outcome(done, got);
    }
    for (;;) {
        const ssize_t got = ::recv(fd_.get(), buffer, size, 0);
        if (got > 0)
            return {Io::Result::Moved, static_cast<std::size_t>(got), 0};
        if (got == 0)
            return {Io::Result::End, 0, 0};
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {Io::Result::Wait, 0, POLLIN};
        return {};
    }
}

Io Channel::write(std::string_view bytes) {
    if (tls_) {
        ERR_clear_error();
        std::size_t sent = 0;
        const int done = SSL_write_ex(tls_->ssl, bytes.data(), bytes.size(), &sent);
        return tls_->outcome(done, sent);
    }
    for (;;) {
        const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent >= 0)
            return {Io::Result::Moved, static_cast<std::size_t>(sent), 0};
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {Io::Result::Wait, 0, POLLOUT};
        return {};
    }
}

Io Channel::closeNotify() {
    if (!tls_)
        return {Io::Result::Moved, 0, 0};
    if (tls_->failed)
        return {};
    ERR_clear_error();
    const int done = SSL_shutdown(tls_->ssl);
    // 0: ours went out, the server's has not come (yet); that is all a close needs.
    return tls_->outcome(done >= 0 ? 1 : done, 0);
}

bool Channel::buffered() const {
    return tls_ && SSL_pending(tls_->ssl) > 0;
}

void Channel::reset() {
    tls_.reset();
    fd_.reset();
}

bool Channel::close() {
    tls_.reset();
    return fd_.close();
}

} // namespace quendelin::ftp
