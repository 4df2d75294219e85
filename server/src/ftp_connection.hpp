#pragma once

#include "channel.hpp"
#include "ftp_reply.hpp"
#include "server_account.hpp"
#include "unique_fd.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

// One FTP control connection (RFC 959) with its passive data connections, spoken directly over
// sockets. Every operation blocks its thread, and every wait of it is bounded: by the account's
// time limits, by a minimum speed for data, by a cap on the preliminary replies a server may
// send, and by a `KeepGoing` question asked between waits, which ends any operation within a
// tenth of a second. What the bytes on the control connection mean is ftp_reply's business.
// Over TLS (AUTH TLS, RFC 4217) the same holds: TLS reads and writes wait in the same loops,
// under the same deadlines; channel.cpp does the TLS.
namespace quendelin::ftp {

class Pace;
struct DataSetup;

// False ends what the connection is doing at once, and closes it.
using KeepGoing = std::function<bool()>;

// A server may send this many preliminary (1xx) replies before the final reply of one command
// (or before its greeting). Real servers send one at most; more is a server stalling.
inline constexpr int maxPreliminaryReplies = 5;
// A login the server turns away for now (421: too many connections) is tried again this
// often, after pauses that grow from `busyPause`: a server that counts a session until it has
// reaped it lets the last one go within moments.
inline constexpr int busyRetries = 4;
inline constexpr std::chrono::milliseconds busyPause{250};

enum class Outcome {
    Done,    // the server confirmed the transfer, and a download delivered all it should
    Missing, // the server refused the transfer command with 550: no such file (or unreadable)
    Refused, // the server refused the transfer command for good with another 5xx reply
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

    // Resolves the host, connects to one of its addresses, reads the greeting, takes up TLS as
    // the account says, and logs in.
    bool open(WhenBusy whenBusy = WhenBusy::GiveUp);
    bool isOpen() const { return static_cast<bool>(control_); }
    // Whether the last open() ended because the server's certificate did not check out:
    // nothing was sent after AUTH TLS then, and nothing is sent in plain text instead.
    bool insecure() const { return insecure_; }
    // Whether the control connection, and the data connections, speak TLS.
    bool secure() const { return control_.secure(); }
    bool dataSecure() const { return protectData_; }
    void setKeepGoing(KeepGoing keepGoing) { keepGoing_ = std::move(keepGoing); }
    // QUIT, waiting a moment for its answer so that the server has heard it; then closed.
    void close();

    // Sends one command and reads its final reply; no result when the connection was lost (or
    // the line would have been two commands).
    std::optional<Reply> command(std::string_view line);
    // TYPE A or TYPE I, unless it is set already.
    bool setType(char type);

    // `command` is RETR or LIST; `type` 'A' or 'I'. A download is whole when it delivered the
    // size the server announced in its 150 reply or, when it announced none,
    // `expectedSize` when given.
    Outcome retrieve(std::string_view command, char type, const Sink& sink, std::uint64_t maxBytes,
                     std::optional<std::uint64_t> expectedSize = std::nullopt);
    // `command` is STOR.
    Outcome store(std::string_view command, std::string_view bytes);

private:
    enum class Wait { Ready, TimedOut, Stopped, Failed };
    enum class Login { Done, Busy, NoGreeting, Refused, Insecure };
    enum class Got { Bytes, Nothing, Lost };
    // What the server said of one transfer so far.
    struct Transfer {
        int preliminary = 0;                    // 1xx replies taken
        std::optional<std::uint64_t> announced; // the size a 150 reply named
        std::optional<Reply> answer;            // the final reply, when it came early
    };
    using Clock = std::chrono::steady_clock;

    Wait waitFor(int fd, short events, Clock::time_point deadline);
    // The same for several descriptors at once; their `revents` say which are ready.
    Wait waitFor(pollfd* entries, nfds_t count, Clock::time_point deadline);
    bool keepGoing();
    bool pause(std::chrono::milliseconds length);
    void lose();
    bool sendRaw(std::string_view bytes);
    // Sends the lines together, each ended by CR LF; none when one would be two commands.
    bool send(std::initializer_list<std::string_view> lines);
    Got receiveNow();
    std::optional<Reply> readReply(Clock::time_point deadline);
    std::optional<Reply> finalReply(Clock::time_point deadline, int preliminary = 0);
    bool dropStrayReplies();
    Login tryOpen();
    Login login(Clock::time_point greetingDeadline);
    Login secureControl();
    bool protectData(Clock::time_point deadline);
    std::optional<Reply> command(std::string_view line, Clock::time_point deadline);
    std::optional<std::vector<Reply>> pipeline(std::initializer_list<std::string_view> lines,
                                               Clock::time_point deadline);
    std::optional<int> dataPort(char type);
    UniqueFd connectData(int port);
    // Sends `command` with its passive data connection; no result when the server began the
    // transfer (the data connection is through), otherwise how it ended.
    std::optional<Outcome> begin(std::string_view command, char type, Channel& data,
                                 Transfer& transfer, Pace& pace);
    std::optional<Reply> answerWhileConnecting(DataSetup& setup, Clock::time_point deadline);
    bool awaitData(DataSetup& setup, Pace& pace);
    bool heard(Transfer& transfer);
    enum class Flow { Ended, Unconfirmed, Answered, Broken };
    Flow moveData(Channel& data, Pace& pace, const Sink* sink, std::string_view out,
                  std::uint64_t maxBytes, std::uint64_t& moved, Transfer& transfer);
    Flow endUpload(Channel& data, Pace& pace);
    Outcome judge(const std::optional<Reply>& answer, std::uint64_t bytes);
    Outcome finish(Flow flow, const Transfer& transfer, std::uint64_t bytes);
    Outcome finishAborted(const Transfer& transfer, std::uint64_t bytes);

    ServerAccount account_;
    KeepGoing keepGoing_;
    Channel control_;
    short controlWants_ = POLLIN; // what the control connection waits for to be read
    std::shared_ptr<const TlsTrust> trust_;
    bool protectData_ = false; // PROT P: the data connections speak TLS
    bool insecure_ = false;
    sockaddr_storage peer_{};
    socklen_t peerLength_ = 0;
    ReplyReader reader_;
    char type_ = 0;        // the transfer type set last; 0 when none was set on this connection
    bool extended_ = true; // EPSV, until the server refuses it
    bool stopped_ = false;
};

} // namespace quendelin::ftp
