#pragma once

#include "server_account.hpp"
#include "unique_fd.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>

// One FTP control connection (RFC 959) with its passive data connections, spoken directly over
// sockets. Every operation blocks its thread, and every wait of it is bounded: by the account's
// time limits, by a minimum speed for data, and by a `KeepGoing` question asked between waits,
// which ends any operation within a tenth of a second.
namespace quendelin::ftp {

class Pace;

// False ends what the connection is doing at once, and closes it.
using KeepGoing = std::function<bool()>;

struct Reply {
    int code = 0;
    std::string text; // the reply's last line, after the code
    int kind() const { return code / 100; }
};

enum class Outcome {
    Done,    // the server confirmed the transfer, and a download delivered what it announced
    Refused, // the server refused the transfer command for good (5xx), before any data
    Failed,  // anything else: 4xx, a broken, short or too slow transfer, a bound passed, the
             // local side refused the bytes; whether the connection survived, isOpen() says
    Stopped, // KeepGoing said stop; the connection is closed
};

// Takes the bytes of a download as they arrive; false stops the download.
using Sink = std::function<bool(std::string_view)>;

class Connection {
public:
    Connection(const ServerAccount& account, KeepGoing keepGoing);
    ~Connection(); // close()
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Resolves the host, connects, reads the greeting and logs in.
    bool open();
    bool isOpen() const { return static_cast<bool>(control_); }
    void setKeepGoing(KeepGoing keepGoing) { keepGoing_ = std::move(keepGoing); }
    // QUIT, waiting a moment for its answer so that the server has heard it; then closed.
    void close();

    // Sends one command and reads its final reply; no result when the connection was lost (or
    // the line would have been two commands).
    std::optional<Reply> command(std::string_view line);

    // `command` is RETR or LIST; `type` 'A' or 'I'.
    Outcome retrieve(std::string_view command, char type, const Sink& sink, std::uint64_t maxBytes);
    // `command` is STOR.
    Outcome store(std::string_view command, std::string_view bytes);

private:
    enum class Wait { Ready, TimedOut, Stopped, Failed };
    using Clock = std::chrono::steady_clock;

    Wait waitFor(int fd, short events, Clock::time_point deadline);
    bool keepGoing();
    void lose();
    bool sendRaw(std::string_view bytes);
    bool send(std::string_view line);
    std::optional<Reply> readReply();
    bool login();
    std::optional<int> passive(char type);
    UniqueFd connectData(int port);
    // Sends `command` with its passive data connection; no result when the server began the
    // transfer (the data connection is through), otherwise how it ended.
    std::optional<Outcome> begin(std::string_view command, char type, UniqueFd& data, Reply& start,
                                 Pace& pace);
    bool awaitData(int fd, Pace& pace);
    Outcome finishAborted();

    ServerAccount account_;
    KeepGoing keepGoing_;
    UniqueFd control_;
    sockaddr_storage peer_{};
    socklen_t peerLength_ = 0;
    std::string input_; // bytes of the control connection not yet taken as a reply
    char type_ = 0;     // the transfer type set last; 0 when none was set on this connection
    bool stopped_ = false;
};

} // namespace quendelin::ftp
