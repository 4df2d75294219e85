#include "ftp_connection.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <thread>
#include <vector>

namespace quendelin::ftp {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The longest single wait before KeepGoing is asked again.
constexpr auto kSlice = 100ms;
// How long closing waits for the answer to QUIT.
constexpr auto kQuitWait = 1000ms;

int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min<Clock::duration>(deadline - Clock::now(), kSlice));
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int socketError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

void setPort(sockaddr_storage& address, int port) {
    const auto networkPort = htons(static_cast<std::uint16_t>(port));
    if (address.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(address).sin6_port = networkPort;
    else
        reinterpret_cast<sockaddr_in&>(address).sin_port = networkPort;
}

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

std::vector<Address> copyAddresses(const addrinfo* list) {
    std::vector<Address> addresses;
    for (const addrinfo* info = list; info != nullptr; info = info->ai_next) {
        if (info->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Address address;
        std::memcpy(&address.storage, info->ai_addr, info->ai_addrlen);
        address.length = info->ai_addrlen;
        addresses.push_back(address);
    }
    return addresses;
}

// A name lookup can block for many seconds without a network, and getaddrinfo() cannot be
// interrupted. It runs on a thread of its own, which is left to finish alone when the wait
// ends early; the state it writes to is shared with it.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::vector<Address> addresses;
};

std::vector<Address> resolve(const std::string& host, int port, Clock::time_point deadline,
                             const std::function<bool()>& keepGoing) {
    const std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) == 0) {
        const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(list, ::freeaddrinfo);
        return copyAddresses(list);
    }

    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host, service] {
            addrinfo byName{};
            byName.ai_family = AF_UNSPEC;
            byName.ai_socktype = SOCK_STREAM;
            byName.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
            addrinfo* found = nullptr;
            std::vector<Address> addresses;
            if (::getaddrinfo(host.c_str(), service.c_str(), &byName, &found) == 0) {
                addresses = copyAddresses(found);
                ::freeaddrinfo(found);
            }
            const std::lock_guard lock(lookup->mutex);
            lookup->addresses = std::move(addresses);
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return {};
    }
    std::unique_lock lock(lookup->mutex);
    while (!lookup->finished) {
        if (Clock::now() >= deadline || !keepGoing())
            return {};
        lookup->done.wait_for(lock, kSlice);
    }
    return lookup->addresses;
}

} // namespace

// Holds a transfer to its bounds: a deadline for the whole of it, and a minimum speed over
// every window of the stall bound, so that a server trickling a byte a second is cut off.
class Pace {
public:
    explicit Pace(const ServerAccount& account)
        : deadline_(Clock::now() + account.transferDeadline)
        , window_(account.stallTimeout)
        , windowStart_(Clock::now())
        , windowMinimum_(
              account.minimumSpeed *
              static_cast<std::uint64_t>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(window_).count()) /
              1000) {}

    // When ok() must be asked next, at the latest.
    Clock::time_point nextCheck() const { return std::min(deadline_, windowStart_ + window_); }

    // False once the transfer is past its deadline, or was too slow over a whole window.
    bool ok() {
        const auto now = Clock::now();
        if (now >= deadline_)
            return false;
        if (now >= windowStart_ + window_) {
            if (windowBytes_ < windowMinimum_)
                return false;
            windowStart_ = now;
            windowBytes_ = 0;
        }
        return true;
    }

    void moved(std::uint64_t bytes) { windowBytes_ += bytes; }

private:
    Clock::time_point deadline_;
    Clock::duration window_;
    Clock::time_point windowStart_;
    std::uint64_t windowMinimum_;
    std::uint64_t windowBytes_ = 0;
};

Connection::Connection(const ServerAccount& account, KeepGoing keepGoing)
    : account_(account)
    , keepGoing_(std::move(keepGoing)) {}

Connection::~Connection() {
    close();
}

bool Connection::keepGoing() {
    if (!stopped_ && keepGoing_ && !keepGoing_())
        stopped_ = true;
    return !stopped_;
}

Connection::Wait Connection::waitFor(int fd, short events, Clock::time_point deadline) {
    pollfd entry{fd, events, 0};
    return waitFor(&entry, 1, deadline);
}

Connection::Wait Connection::waitFor(pollfd* entries, nfds_t count, Clock::time_point deadline) {
    for (;;) {
        if (!keepGoing())
            return Wait::Stopped;
        if (Clock::now() >= deadline)
            return Wait::TimedOut;
        for (nfds_t i = 0; i < count; ++i)
            entries[i].revents = 0;
        const int ready = ::poll(entries, count, millisecondsUntil(deadline));
        if (ready < 0 && errno != EINTR)
            return Wait::Failed;
        if (ready > 0)
            return Wait::Ready;
    }
}

// Waits without a connection, still asking KeepGoing; false when told to stop.
bool Connection::pause(std::chrono::milliseconds length) {
    const auto until = Clock::now() + length;
    while (Clock::now() < until) {
        if (!keepGoing())
            return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), kSlice));
    }
    return keepGoing();
}

void Connection::lose() {
    control_.reset();
    reader_.clear();
    controlWants_ = POLLIN;
    type_ = 0;
    protectData_ = false;
}

bool Connection::sendRaw(std::string_view bytes) {
    const auto deadline = Clock::now() + account_.replyTimeout;
    while (!bytes.empty() && isOpen()) {
        const Io io = control_.write(bytes);
        if (io.result == Io::Result::Moved && io.bytes > 0) {
            bytes.remove_prefix(io.bytes);
            continue;
        }
        if (io.result == Io::Result::Wait &&
            waitFor(control_.fd(), io.events, deadline) == Wait::Ready)
            continue;
        lose();
        return false;
    }
    return bytes.empty();
}

bool Connection::send(std::initializer_list<std::string_view> lines) {
    std::string wire;
    for (const std::string_view line : lines) {
        // A name holding a line break would smuggle a second command onto the wire.
        if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
            return false;
        wire.append(line).append("\r\n");
    }
    return isOpen() && sendRaw(wire);
}

// Takes what the control connection holds now, without waiting.
Connection::Got Connection::receiveNow() {
    if (!isOpen())
        return Got::Lost;
    char buffer[4096];
    const Io io = control_.read(buffer, sizeof buffer);
    if (io.result == Io::Result::Moved) {
        reader_.feed({buffer, io.bytes});
        controlWants_ = POLLIN;
        return Got::Bytes;
    }
    // TLS may need to write before it can read on (its answer to a key update).
    if (io.result == Io::Result::Wait) {
        controlWants_ = io.events;
        return Got::Nothing;
    }
    lose(); // the server hung up, or the connection broke
    return Got::Lost;
}

std::optional<Reply> Connection::readReply(Clock::time_point deadline) {
    for (;;) {
        if (std::optional<Reply> reply = reader_.next())
            return reply;
        // Not an FTP reply, or one without end: nothing after it can be trusted either. Bytes
        // that TLS holds already decrypted are not for poll() to see.
        if (reader_.broken() || !isOpen() ||
            (!control_.buffered() &&
             waitFor(control_.fd(), controlWants_, deadline) != Wait::Ready) ||
            receiveNow() == Got::Lost) {
            lose();
            return std::nullopt;
        }
    }
}

// The final reply, however many preliminary ones come first, within one deadline for all of
// them; a server that keeps saying "wait" past the cap is given up.
std::optional<Reply> Connection::finalReply(Clock::time_point deadline, int preliminary) {
    for (;; ++preliminary) {
        std::optional<Reply> reply = readReply(deadline);
        if (!reply || reply->kind() != 1)
            return reply;
        if (preliminary >= maxPreliminaryReplies) {
            lose();
            return std::nullopt;
        }
    }
}

// A reply that arrives while no command is outstanding answers nothing we asked; read as the
// answer to the next command, it would leave the connection one reply behind for good.
bool Connection::dropStrayReplies() {
    if (!isOpen())
        return false;
    for (Got got = receiveNow(); got != Got::Nothing; got = receiveNow()) {
        if (got == Got::Lost)
            return false;
    }
    while (reader_.next()) {
    }
    // Half a stray reply: the rest is on its way, and it must not end up in the next answer.
    if (reader_.hasPartial() && !readReply(Clock::now() + account_.replyTimeout))
        return false;
    return !reader_.broken() || (lose(), false);
}

std::optional<Reply> Connection::command(std::string_view line, Clock::time_point deadline) {
    if (!dropStrayReplies() || !send({line}))
        return std::nullopt;
    return finalReply(deadline);
}

std::optional<Reply> Connection::command(std::string_view line) {
    return command(line, Clock::now() + account_.replyTimeout);
}

// Sends the lines together and reads their final replies in order: one round trip for all of
// them. Nothing when the connection was lost, or a line would have been two commands.
std::optional<std::vector<Reply>>
Connection::pipeline(std::initializer_list<std::string_view> lines, Clock::time_point deadline) {
    if (!dropStrayReplies() || !send(lines))
        return std::nullopt;
    std::vector<Reply> replies;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::optional<Reply> reply = finalReply(deadline);
        if (!reply)
            return std::nullopt;
        replies.push_back(std::move(*reply));
    }
    return replies;
}

bool Connection::setType(char type) {
    if (type_ == type)
        return true;
    const std::optional<Reply> reply = command(std::string("TYPE ") + type);
    if (!reply || reply->kind() != 2)
        return false;
    type_ = type;
    return true;
}

bool Connection::open(WhenBusy whenBusy) {
    close();
    for (int attempt = 0;; ++attempt) {
        stopped_ = false;
        const Login login = tryOpen();
        insecure_ = login == Login::Insecure;
        if (login == Login::Done)
            return true;
        close();
        if (login != Login::Busy || whenBusy == WhenBusy::GiveUp || attempt == busyRetries ||
            !pause(busyPause * (1 << attempt)))
            return false;
    }
}

// Every address of the host gets its share of the connect time: one that drops packets must
// not leave nothing for the next, and a host that lists an address it does not serve on (IPv6
// first, say) is reached over the one it does.
Connection::Login Connection::tryOpen() {
    const auto deadline = Clock::now() + account_.connectTimeout;
    const std::vector<Address> addresses =
        resolve(account_.host, account_.port, deadline, [this] { return keepGoing(); });
    for (std::size_t i = 0; i < addresses.size() && keepGoing(); ++i) {
        const Address& address = addresses[i];
        const bool last = i + 1 == addresses.size();
        const auto share = (deadline - Clock::now()) / static_cast<long>(addresses.size() - i);
        const auto own = Clock::now() + std::max<Clock::duration>(share, Clock::duration::zero());
        UniqueFd fd(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd || !setNonBlocking(fd.get()))
            continue;
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage),
                      address.length) != 0 &&
            errno != EINPROGRESS)
            continue;
        if (waitFor(fd.get(), POLLOUT, own) != Wait::Ready || socketError(fd.get()) != 0)
            continue;
        const int on = 1;
        // Commands are small and often go out in pairs; none of them should wait for the
        // acknowledgement of the one before.
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        control_ = Channel(std::move(fd));
        peer_ = address.storage;
        peerLength_ = address.length;
        // A server that takes the connection but never greets is as good as absent, while
        // another address is left to try.
        const Login result = login(last ? Clock::now() + account_.replyTimeout : own);
        if (result != Login::NoGreeting)
            return result;
        lose();
    }
    return Login::NoGreeting;
}

Connection::Login Connection::login(Clock::time_point greetingDeadline) {
    // "120 Service ready in nnn minutes" comes before the real greeting; it counts among the
    // preliminary replies, so a server cannot hold the login with it.
    const std::optional<Reply> greeting = finalReply(greetingDeadline);
    if (!greeting)
        return Login::NoGreeting;
    if (greeting->code == 421)
        return Login::Busy;
    if (greeting->code != 220)
        return Login::Refused;
    if (account_.tls != TlsMode::Off) {
        if (const Login secured = secureControl(); secured != Login::Done)
            return secured;
    }
    // USER and PASS share one deadline, as the replies of one command do.
    const auto deadline = Clock::now() + account_.replyTimeout;
    std::optional<Reply> reply;
    if (control_.secure()) {
        // Most servers (vsftpd, pyftpdlib) agree to protect the data before the login, and
        // then it costs no round trip of its own; one that wants the login first is asked
        // again after it.
        std::optional<std::vector<Reply>> replies =
            pipeline({"PBSZ 0", "PROT P", "USER " + account_.user}, deadline);
        if (!replies)
            return Login::Refused;
        protectData_ = (*replies)[0].kind() == 2 && (*replies)[1].kind() == 2;
        reply = std::move((*replies)[2]);
    } else {
        reply = command("USER " + account_.user, deadline);
    }
    if (reply && reply->code == 331)
        reply = command("PASS " + account_.password, deadline);
    if (!reply || (reply->code != 230 && reply->code != 202))
        return reply && reply->code == 421 ? Login::Busy : Login::Refused;
    if (control_.secure() && !protectData_ && !protectData(deadline))
        return Login::Refused;
    return Login::Done;
}

// AUTH TLS, and on its 234 the handshake, within one reply bound. A server that refuses AUTH
// is spoken to in plain text when the account allows it (Done: go on). Once the server has
// said yes, anything but a good handshake ends the connection: the plain-text login that
// could follow is just what someone in the path would want.
Connection::Login Connection::secureControl() {
    const auto deadline = Clock::now() + account_.replyTimeout;
    const std::optional<Reply> reply = command("AUTH TLS", deadline);
    if (!reply)
        return Login::Refused;
    if (reply->code == 421)
        return Login::Busy;
    if (reply->code != 234) {
        const bool refused = reply->code == 500 || reply->code == 502 || reply->code == 504 ||
                             reply->code == 530 || reply->code == 534;
        return refused && account_.tls == TlsMode::WhenOffered ? Login::Done : Login::Refused;
    }
    // Bytes that came after the 234 came before TLS, from whoever is in the path: nothing of
    // them may count as an answer of the server.
    if (reader_.hasPartial()) {
        lose();
        return Login::Refused;
    }
    if (!trust_)
        trust_ = TlsTrust::make(account_.host, account_.caCertificates);
    if (!trust_ || !control_.startTls(*trust_)) {
        lose();
        return Login::Refused;
    }
    for (;;) {
        const Io io = control_.handshake();
        if (io.result == Io::Result::Moved)
            return Login::Done;
        if (io.result != Io::Result::Wait ||
            waitFor(control_.fd(), io.events, deadline) != Wait::Ready) {
            const bool rejected = control_.certificateRejected();
            lose();
            return rejected ? Login::Insecure : Login::Refused;
        }
    }
}

// PBSZ and PROT after the login, for a server that would not take them before. One that
// refuses them here too sends its data in plain text, which only an account that requires TLS
// refuses.
bool Connection::protectData(Clock::time_point deadline) {
    const std::optional<std::vector<Reply>> replies = pipeline({"PBSZ 0", "PROT P"}, deadline);
    if (!replies)
        return false;
    protectData_ = (*replies)[0].kind() == 2 && (*replies)[1].kind() == 2;
    return protectData_ || account_.tls != TlsMode::Required;
}

void Connection::close() {
    if (!isOpen())
        return;
    if (!stopped_ && dropStrayReplies() && send({"QUIT"})) {
        // Only as long as the server takes to hear it: the answer itself changes nothing.
        readReply(Clock::now() +
                  std::min<std::chrono::milliseconds>(account_.replyTimeout, kQuitWait));
        // TLS's own goodbye, without waiting for the server's.
        if (isOpen())
            control_.closeNotify();
    } else if (isOpen()) {
        sendRaw("QUIT\r\n");
    }
    lose();
}

// The port of the server's next data connection; TYPE, when it must change, goes out
// together with EPSV or PASV: their answers come back in order, one round trip for both.
std::optional<int> Connection::dataPort(char type) {
    const auto deadline = Clock::now() + account_.replyTimeout;
    const std::string_view ask = extended_ ? "EPSV" : "PASV";
    std::optional<Reply> reply;
    if (type_ != type) {
        const std::string setType = std::string("TYPE ") + type;
        std::optional<std::vector<Reply>> replies = pipeline({setType, ask}, deadline);
        if (!replies || (*replies)[0].kind() != 2)
            return std::nullopt;
        type_ = type;
        reply = std::move((*replies)[1]);
    } else {
        reply = command(ask, deadline);
    }
    if (reply && extended_ && (reply->code == 500 || reply->code == 501 || reply->code == 502)) {
        // A server that does not know EPSV (or has it switched off) is asked the old way from
        // now on; over IPv6 there is no old way, and PASV fails as it must.
        extended_ = false;
        reply = command("PASV", deadline);
    }
    if (!reply)
        return std::nullopt;
    if (reply->code == 229)
        return extendedPassivePort(reply->text);
    if (reply->code == 227)
        return passivePort(reply->text);
    return std::nullopt;
}

UniqueFd Connection::connectData(int port) {
    sockaddr_storage address = peer_;
    setPort(address, port);
    UniqueFd fd(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || !setNonBlocking(fd.get()))
        return {};
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), peerLength_) != 0 &&
        errno != EINPROGRESS)
        return {};
    return fd;
}

// A data connection on its way: its TCP connect, then (with PROT P) its TLS handshake, each
// step taken as soon as its socket is ready.
struct DataSetup {
    enum class State { Connecting, Handshaking, Ready, Failed };

    Channel channel;
    const TlsTrust* trust; // null: the data goes in plain text
    const Channel& control;
    State state = State::Connecting;
    short events = POLLOUT;

    bool settled() const { return state == State::Ready || state == State::Failed; }

    // One step, once poll() found the socket ready for `events`.
    void advance() {
        if (state == State::Connecting) {
            if (socketError(channel.fd()) != 0)
                state = State::Failed;
            else if (trust == nullptr)
                state = State::Ready;
            else if (!channel.startTls(*trust, &control))
                state = State::Failed;
            else
                state = State::Handshaking;
        }
        if (state != State::Handshaking)
            return;
        const Io io = channel.handshake();
        if (io.result == Io::Result::Moved)
            state = State::Ready;
        else if (io.result == Io::Result::Wait)
            events = io.events;
        else
            state = State::Failed;
    }
};

// The server's answer to a transfer command, while the data connection opened for it connects
// and begins its TLS handshake: the first message of it waits in the server's socket until the
// server takes the connection up, and the round trip it costs overlaps the answer's.
std::optional<Reply> Connection::answerWhileConnecting(DataSetup& setup,
                                                       Clock::time_point deadline) {
    for (;;) {
        if (std::optional<Reply> reply = reader_.next())
            return reply;
        if (reader_.broken() || !isOpen()) {
            lose();
            return std::nullopt;
        }
        if (control_.buffered()) {
            if (receiveNow() == Got::Lost)
                return std::nullopt;
            continue;
        }
        pollfd entries[2] = {{control_.fd(), controlWants_, 0},
                             {setup.channel.fd(), setup.events, 0}};
        const nfds_t count = setup.settled() ? 1 : 2;
        if (waitFor(entries, count, deadline) != Wait::Ready) {
            lose();
            return std::nullopt;
        }
        if (count == 2 && entries[1].revents != 0)
            setup.advance();
        if (entries[0].revents != 0 && receiveNow() == Got::Lost)
            return std::nullopt;
    }
}

// Until the data connection is through, its handshake included.
bool Connection::awaitData(DataSetup& setup, Pace& pace) {
    while (!setup.settled()) {
        const Wait wait = waitFor(setup.channel.fd(), setup.events, pace.nextCheck());
        if (wait == Wait::Stopped || wait == Wait::Failed || !pace.ok())
            return false;
        if (wait == Wait::Ready)
            setup.advance();
    }
    return setup.state == DataSetup::State::Ready;
}

// What the server's final answer makes of a transfer: a server that said "wait" before it
// refused (no such file, above all) refused, as long as nothing moved yet.
Outcome Connection::judge(const std::optional<Reply>& answer, std::uint64_t bytes) {
    if (!answer)
        return stopped_ ? (close(), Outcome::Stopped) : Outcome::Failed;
    if (bytes == 0 && answer->kind() == 5)
        return answer->code == 550 ? Outcome::Missing : Outcome::Refused;
    return answer->kind() == 2 ? Outcome::Done : Outcome::Failed;
}

// After the program gave up a transfer (or the server cut it), the server still answers it
// (426, mostly); reading that answer keeps the control connection in step for the next
// command.
Outcome Connection::finishAborted(const Transfer& transfer, std::uint64_t bytes) {
    if (stopped_) {
        close();
        return Outcome::Stopped;
    }
    const std::optional<Reply> answer =
        transfer.answer ? transfer.answer
                        : finalReply(Clock::now() + account_.replyTimeout, transfer.preliminary);
    const Outcome outcome = judge(answer, bytes);
    return outcome == Outcome::Done ? Outcome::Failed : outcome;
}

std::optional<Outcome> Connection::begin(std::string_view command, char type, Channel& data,
                                         Transfer& transfer, Pace& pace) {
    const std::optional<int> port = dataPort(type);
    if (!port)
        return stopped_ ? (close(), Outcome::Stopped) : Outcome::Failed;
    // The data connection is opened while the command travels: the server waits for it in
    // any case, and neither has to wait for the other.
    DataSetup setup{Channel(connectData(*port)), protectData_ ? trust_.get() : nullptr, control_};
    if (!setup.channel || !send({command}))
        return Outcome::Failed;
    std::optional<Reply> reply = answerWhileConnecting(setup, Clock::now() + account_.replyTimeout);
    if (!reply)
        return stopped_ ? (close(), Outcome::Stopped) : Outcome::Failed;
    if (reply->code == 550)
        return Outcome::Missing;
    if (reply->kind() == 5)
        return Outcome::Refused;
    if (reply->kind() != 1)
        return Outcome::Failed;
    transfer.preliminary = 1;
    transfer.announced = announcedSize(reply->text);
    pace = Pace(account_);
    if (!awaitData(setup, pace)) {
        setup.channel.reset();
        return finishAborted(transfer, 0);
    }
    data = std::move(setup.channel);
    return std::nullopt;
}

// The control connection while data moves: a server may say "wait" a few more times (and name
// the size in a later 150), or give its final answer early, a refusal above all. What it says
// beyond the cap of preliminary replies ends the transfer; false then, the connection lost.
bool Connection::heard(Transfer& transfer) {
    if (receiveNow() == Got::Lost)
        return false;
    while (!transfer.answer) {
        std::optional<Reply> reply = reader_.next();
        if (!reply)
            break;
        if (reply->kind() != 1) {
            transfer.answer = std::move(reply);
            break;
        }
        if (++transfer.preliminary > maxPreliminaryReplies) {
            lose();
            return false;
        }
        if (const std::optional<std::uint64_t> size = announcedSize(reply->text))
            transfer.announced = size;
    }
    if (reader_.broken()) {
        lose();
        return false;
    }
    return true;
}

// One loop for both directions: from `data` into `sink` (a download, until the server ends the
// data connection) or from `out` into `data` (an upload, until every byte went out), with an
// ear on the control connection meanwhile. Ended: the data went through; Unconfirmed: a
// download over TLS ended without close_notify; Answered: the server gave a final answer other
// than success before the data went through; Broken: a bound passed, a stop, an error, the sink
// refused, or the connection was lost.
Connection::Flow Connection::moveData(Channel& data, Pace& pace, const Sink* sink,
                                      std::string_view out, std::uint64_t maxBytes,
                                      std::uint64_t& moved, Transfer& transfer) {
    const bool download = sink != nullptr;
    std::vector<char> buffer(download ? 64 * 1024 : 0);
    short wants = download ? POLLIN : POLLOUT;
    while (download || moved < out.size()) {
        if (!keepGoing() || !pace.ok())
            return Flow::Broken;
        // What TLS has decrypted already is not for poll() to see. Once the answer is in, the
        // control connection has nothing more to say now.
        const bool listen = !transfer.answer;
        bool dataReady = data.buffered();
        bool controlReady = listen && control_.buffered();
        if (!dataReady && !controlReady) {
            pollfd entries[2] = {{data.fd(), wants, 0},
                                 {listen ? control_.fd() : -1, controlWants_, 0}};
            const int ready = ::poll(entries, 2, millisecondsUntil(pace.nextCheck()));
            if (ready < 0 && errno != EINTR)
                return Flow::Broken;
            if (ready <= 0)
                continue;
            dataReady = entries[0].revents != 0;
            controlReady = entries[1].revents != 0;
        }
        if (controlReady) {
            if (!heard(transfer))
                return Flow::Broken;
            // A success before the end of the data may overtake the data's last bytes; any
            // other answer ends the transfer here.
            if (transfer.answer && !(download && transfer.answer->kind() == 2))
                return Flow::Answered;
        }
        if (!dataReady)
            continue;
        const Io io = download ? data.read(buffer.data(), buffer.size())
                               : data.write(out.substr(static_cast<std::size_t>(moved)));
        switch (io.result) {
        case Io::Result::Moved:
            break;
        case Io::Result::Wait:
            wants = io.events;
            continue;
        case Io::Result::End:
            // The end of the data is the end of the file (stream mode). Over TLS the server
            // hears close_notify in return: vsftpd waits for it before it confirms the file.
            if (!download)
                return Flow::Broken;
            data.closeNotify();
            return data.close() ? Flow::Ended : Flow::Broken;
        case Io::Result::Cut:
            // TLS without close_notify: a forged end would look the same.
            data.reset();
            return download ? Flow::Unconfirmed : Flow::Broken;
        case Io::Result::Broken:
            // A reset by the server: its answer says why, and the file is not complete.
            return Flow::Broken;
        }
        wants = download ? POLLIN : POLLOUT;
        moved += io.bytes;
        pace.moved(io.bytes);
        if (download && (moved > maxBytes || !(*sink)({buffer.data(), io.bytes})))
            return Flow::Broken;
    }
    return endUpload(data, pace);
}

// The end of an upload is the end of the file. Over TLS, close_notify says that it ends here
// and was not cut off; the server answers with its own before it confirms the file, so waiting
// for that costs no round trip, and no unread byte is left behind to turn the close into a
// reset. A server that confirms without ending the data connection is not waited for.
Connection::Flow Connection::endUpload(Channel& data, Pace& pace) {
    if (data.secure()) {
        for (;;) {
            const Io io = data.closeNotify();
            if (io.result == Io::Result::Moved)
                break;
            if (io.result != Io::Result::Wait)
                return Flow::Broken;
            const Wait wait = waitFor(data.fd(), io.events, pace.nextCheck());
            if (wait == Wait::Stopped || wait == Wait::Failed || !pace.ok())
                return Flow::Broken;
        }
        const auto deadline = Clock::now() + account_.replyTimeout;
        char buffer[4096];
        for (;;) {
            const Io io = data.read(buffer, sizeof buffer);
            if (io.result == Io::Result::Moved)
                continue;
            if (io.result != Io::Result::Wait || control_.buffered())
                break;
            pollfd entries[2] = {{data.fd(), io.events, 0}, {control_.fd(), controlWants_, 0}};
            const Wait wait = waitFor(entries, 2, deadline);
            if (wait == Wait::Stopped || wait == Wait::Failed)
                return Flow::Broken;
            if (wait == Wait::TimedOut || entries[1].revents != 0)
                break;
        }
    }
    return data.close() ? Flow::Ended : Flow::Broken;
}

// How a transfer ended, once its data went through, was cut, or the server answered early.
Outcome Connection::finish(Flow flow, const Transfer& transfer, std::uint64_t bytes) {
    if (flow == Flow::Broken)
        return finishAborted(transfer, bytes);
    return judge(transfer.answer ? transfer.answer
                                 : finalReply(Clock::now() + account_.replyTimeout,
                                              transfer.preliminary),
                 bytes);
}

Outcome Connection::retrieve(std::string_view command, char type, const Sink& sink,
                             std::uint64_t maxBytes, std::optional<std::uint64_t> expectedSize) {
    Channel data;
    Transfer transfer;
    Pace pace(account_);
    if (const std::optional<Outcome> ended = begin(command, type, data, transfer, pace))
        return *ended;
    // "150 Opening BINARY mode data connection for x (1234 bytes)." names the size of what is
    // on its way, which may differ from the listing's when the file changed since; without it
    // the listing's size is what a whole file has. A transfer that ends short of it is not
    // complete, whatever the closing reply says.
    if (transfer.announced && *transfer.announced > maxBytes) {
        data.reset();
        const Outcome outcome = finishAborted(transfer, 0);
        return outcome == Outcome::Stopped ? outcome : Outcome::Failed;
    }
    std::uint64_t received = 0;
    const Flow flow = moveData(data, pace, &sink, {}, maxBytes, received, transfer);
    data.reset();
    const Outcome outcome = finish(flow, transfer, received);
    const std::optional<std::uint64_t> whole = transfer.announced ? transfer.announced : expectedSize;
    if (outcome != Outcome::Done)
        return outcome;
    // An end that TLS did not confirm is whole only when the size says so; a listing has none.
    if (flow == Flow::Unconfirmed && !whole)
        return Outcome::Failed;
    return whole && *whole != received ? Outcome::Failed : Outcome::Done;
}

Outcome Connection::store(std::string_view command, std::string_view bytes) {
    Channel data;
    Transfer transfer;
    Pace pace(account_);
    if (const std::optional<Outcome> ended = begin(command, 'I', data, transfer, pace))
        return *ended;
    std::uint64_t sent = 0;
    const Flow flow = moveData(data, pace, nullptr, bytes, bytes.size(), sent, transfer);
    data.reset();
    // An upload is whole only when its data ended as it should.
    if (flow == Flow::Unconfirmed)
        return finishAborted(transfer, sent);
    return finish(flow, transfer, sent);
}

} // namespace quendelin::ftp
