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
    for (;;) {
        if (!keepGoing())
            return Wait::Stopped;
        if (Clock::now() >= deadline)
            return Wait::TimedOut;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, millisecondsUntil(deadline));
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
    type_ = 0;
}

bool Connection::sendRaw(std::string_view bytes) {
    const auto deadline = Clock::now() + account_.replyTimeout;
    while (!bytes.empty()) {
        const ssize_t sent = ::send(control_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            waitFor(control_.get(), POLLOUT, deadline) == Wait::Ready)
            continue;
        lose();
        return false;
    }
    return true;
}

bool Connection::send(std::string_view line) {
    // A name holding a line break would smuggle a second command onto the wire.
    if (!isOpen() || line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return false;
    std::string wire(line);
    wire += "\r\n";
    return sendRaw(wire);
}

// Takes what the control connection holds now, without waiting.
Connection::Got Connection::receiveNow() {
    for (;;) {
        if (!isOpen())
            return Got::Lost;
        char buffer[4096];
        const ssize_t got = ::recv(control_.get(), buffer, sizeof buffer, 0);
        if (got > 0) {
            reader_.feed({buffer, static_cast<std::size_t>(got)});
            return Got::Bytes;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Got::Nothing;
        lose(); // the server hung up, or the connection broke
        return Got::Lost;
    }
}

std::optional<Reply> Connection::readReply(Clock::time_point deadline) {
    for (;;) {
        if (std::optional<Reply> reply = reader_.next())
            return reply;
        // Not an FTP reply, or one without end: nothing after it can be trusted either.
        if (reader_.broken() || !isOpen() ||
            waitFor(control_.get(), POLLIN, deadline) != Wait::Ready ||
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
    if (!dropStrayReplies() || !send(line))
        return std::nullopt;
    return finalReply(deadline);
}

std::optional<Reply> Connection::command(std::string_view line) {
    return command(line, Clock::now() + account_.replyTimeout);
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
        control_ = std::move(fd);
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
    // USER and PASS share one deadline, as the replies of one command do.
    const auto deadline = Clock::now() + account_.replyTimeout;
    std::optional<Reply> reply = command("USER " + account_.user, deadline);
    if (reply && reply->code == 331)
        reply = command("PASS " + account_.password, deadline);
    if (reply && (reply->code == 230 || reply->code == 202))
        return Login::Done;
    return reply && reply->code == 421 ? Login::Busy : Login::Refused;
}

void Connection::close() {
    if (!isOpen())
        return;
    if (!stopped_ && dropStrayReplies() && send("QUIT")) {
        // Only as long as the server takes to hear it: the answer itself changes nothing.
        readReply(Clock::now() + std::min<std::chrono::milliseconds>(account_.replyTimeout,
                                                                     kQuitWait));
    } else if (isOpen()) {
        sendRaw("QUIT\r\n");
    }
    lose();
}

// The port of the server's next data connection; TYPE, when it must change, goes out
// together with EPSV or PASV: their answers come back in order, one round trip for both.
std::optional<int> Connection::dataPort(char type) {
    if (!dropStrayReplies())
        return std::nullopt;
    const bool setType = type_ != type;
    std::string commands;
    if (setType)
        commands += std::string("TYPE ") + type + "\r\n";
    commands += extended_ ? "EPSV\r\n" : "PASV\r\n";
    if (!sendRaw(commands))
        return std::nullopt;
    const auto deadline = Clock::now() + account_.replyTimeout;
    bool typeSet = true;
    if (setType) {
        const std::optional<Reply> reply = finalReply(deadline);
        if (!reply)
            return std::nullopt;
        typeSet = reply->kind() == 2;
        if (typeSet)
            type_ = type;
    }
    std::optional<Reply> reply = finalReply(deadline);
    if (reply && extended_ && (reply->code == 500 || reply->code == 501 || reply->code == 502)) {
        // A server that does not know EPSV (or has it switched off) is asked the old way from
        // now on; over IPv6 there is no old way, and PASV fails as it must.
        extended_ = false;
        reply = command("PASV", deadline);
    }
    if (!typeSet || !reply)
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

// Until the data connection opened while the command travelled is through.
bool Connection::awaitData(int fd, Pace& pace) {
    for (;;) {
        const Wait wait = waitFor(fd, POLLOUT, pace.nextCheck());
        if (wait == Wait::Stopped || wait == Wait::Failed || !pace.ok())
            return false;
        if (wait == Wait::Ready)
            return socketError(fd) == 0;
    }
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

std::optional<Outcome> Connection::begin(std::string_view command, char type, UniqueFd& data,
                                         Transfer& transfer, Pace& pace) {
    const std::optional<int> port = dataPort(type);
    if (!port)
        return stopped_ ? (close(), Outcome::Stopped) : Outcome::Failed;
    // The data connection is opened while the command travels: the server waits for it in
    // any case, and neither has to wait for the other.
    data = connectData(*port);
    if (!data || !send(command))
        return Outcome::Failed;
    // Nothing goes either way before the server has begun the transfer.
    std::optional<Reply> reply = readReply(Clock::now() + account_.replyTimeout);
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
    if (!awaitData(data.get(), pace)) {
        data.reset();
        return finishAborted(transfer, 0);
    }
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

// One loop for both directions: from `data` into `sink` (a download, until the server closes
// the data connection) or from `out` into `data` (an upload, until every byte went out), with
// an ear on the control connection meanwhile. Whole: the data went through; Answered: the
// server gave a final answer other than success before it did; Cut: a bound passed, a stop,
// an error, the sink refused, or the connection was lost.
Connection::Moved Connection::moveData(UniqueFd& data, Pace& pace, const Sink* sink,
                                       std::string_view out, std::uint64_t maxBytes,
                                       std::uint64_t& moved, Transfer& transfer) {
    const bool download = sink != nullptr;
    std::vector<char> buffer(download ? 64 * 1024 : 0);
    while (download || moved < out.size()) {
        if (!keepGoing() || !pace.ok())
            return Moved::Cut;
        // Once the answer is in, the control connection has nothing more to say now.
        pollfd entries[2] = {{data.get(), static_cast<short>(download ? POLLIN : POLLOUT), 0},
                             {transfer.answer ? -1 : control_.get(), POLLIN, 0}};
        const int ready = ::poll(entries, 2, millisecondsUntil(pace.nextCheck()));
        if (ready < 0 && errno != EINTR)
            return Moved::Cut;
        if (ready <= 0)
            continue;
        if (entries[1].revents != 0) {
            if (!heard(transfer))
                return Moved::Cut;
            // A success before the end of the data may overtake the data's last bytes; any
            // other answer ends the transfer here.
            if (transfer.answer && !(download && transfer.answer->kind() == 2))
                return Moved::Answered;
        }
        if (entries[0].revents == 0)
            continue;
        const ssize_t done =
            download ? ::recv(data.get(), buffer.data(), buffer.size(), 0)
                     : ::send(data.get(), out.data() + moved, out.size() - moved, MSG_NOSIGNAL);
        if (done < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // A reset by the server: its answer says why, and the file is not complete.
        if (done < 0)
            return Moved::Cut;
        if (done == 0 && download)
            return Moved::Whole;
        const auto bytes = static_cast<std::uint64_t>(done);
        moved += bytes;
        pace.moved(bytes);
        if (download &&
            (moved > maxBytes || !(*sink)({buffer.data(), static_cast<std::size_t>(done)})))
            return Moved::Cut;
    }
    // The end of the data is the end of the file (stream mode): the server answers it.
    return data.close() ? Moved::Whole : Moved::Cut;
}

// How a transfer ended, once its data went through, was cut, or the server answered early.
Outcome Connection::finish(Moved moved, const Transfer& transfer, std::uint64_t bytes) {
    if (moved == Moved::Cut)
        return finishAborted(transfer, bytes);
    return judge(transfer.answer ? transfer.answer
                                 : finalReply(Clock::now() + account_.replyTimeout,
                                              transfer.preliminary),
                 bytes);
}

Outcome Connection::retrieve(std::string_view command, char type, const Sink& sink,
                             std::uint64_t maxBytes, std::optional<std::uint64_t> expectedSize) {
    UniqueFd data;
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
    const Moved moved = moveData(data, pace, &sink, {}, maxBytes, received, transfer);
    data.reset();
    const Outcome outcome = finish(moved, transfer, received);
    const std::optional<std::uint64_t> whole = transfer.announced ? transfer.announced : expectedSize;
    if (outcome == Outcome::Done && whole && *whole != received)
        return Outcome::Failed;
    return outcome;
}

Outcome Connection::store(std::string_view command, std::string_view bytes) {
    UniqueFd data;
    Transfer transfer;
    Pace pace(account_);
    if (const std::optional<Outcome> ended = begin(command, 'I', data, transfer, pace))
        return *ended;
    std::uint64_t sent = 0;
    const Moved moved = moveData(data, pace, nullptr, bytes, bytes.size(), sent, transfer);
    data.reset();
    return finish(moved, transfer, sent);
}

} // namespace quendelin::ftp
