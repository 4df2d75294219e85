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
// A reply longer than this is no FTP reply; the connection is given up.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;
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

// "150 Opening BINARY mode data connection for x (1234 bytes)." Many servers name the size of
// the file they are about to send; a transfer that ends short of it is not complete, whatever
// the closing reply says.
std::optional<std::uint64_t> announcedSize(std::string_view text) {
    const std::size_t open = text.rfind('(');
    if (open == std::string_view::npos)
        return std::nullopt;
    const std::size_t unit = text.find(" bytes)", open);
    if (unit == std::string_view::npos || unit == open + 1 || unit - open > 20)
        return std::nullopt;
    std::uint64_t size = 0;
    for (std::size_t i = open + 1; i < unit; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        size = size * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    return size;
}

// The port of a 227 reply: of the first six runs of digits after the code, the last two. The
// four before them name an address, which is not used: the data connection goes to the host
// the control connection talks to, so a reply cannot send us to any other machine.
std::optional<int> passivePort(std::string_view text) {
    std::array<long, 6> numbers{};
    std::size_t found = 0;
    for (std::size_t i = 0; i < text.size() && found < numbers.size();) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        long value = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            value = std::min(value * 10 + (text[i] - '0'), 100000L);
        numbers[found++] = value;
    }
    if (found < numbers.size() || numbers[4] > 255 || numbers[5] > 255)
        return std::nullopt;
    const auto port = static_cast<int>(numbers[4] * 256 + numbers[5]);
    return port > 0 ? std::optional<int>(port) : std::nullopt;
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

void Connection::lose() {
    control_.reset();
    input_.clear();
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

std::optional<Reply> Connection::readReply() {
    const auto deadline = Clock::now() + account_.replyTimeout;
    Reply reply;
    bool first = true;
    std::string code;
    std::size_t taken = 0;
    for (;;) {
        const std::size_t end = input_.find('\n', taken);
        if (end == std::string::npos) {
            if (input_.size() > kMaxReplyBytes || !isOpen() ||
                waitFor(control_.get(), POLLIN, deadline) != Wait::Ready) {
                lose();
                return std::nullopt;
            }
            char buffer[4096];
            const ssize_t got = ::recv(control_.get(), buffer, sizeof buffer, 0);
            if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (got <= 0) {
                lose();
                return std::nullopt;
            }
            input_.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        std::string_view line(input_.data() + taken, end - taken);
        taken = end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (first) {
            // "123 text" ends the reply at once; "123-text" opens one of several lines.
            const bool digits = line.size() >= 3 && line[0] >= '1' && line[0] <= '5' &&
                                std::all_of(line.begin(), line.begin() + 3,
                                            [](char c) { return c >= '0' && c <= '9'; });
            if (!digits || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
                lose();
                return std::nullopt;
            }
            code = std::string(line.substr(0, 3));
            first = false;
            if (line.size() > 3 && line[3] == '-')
                continue;
        } else if (!(line.starts_with(code) && (line.size() == 3 || line[3] == ' '))) {
            continue;
        }
        reply.code = std::stoi(code);
        reply.text = std::string(line.size() > 4 ? line.substr(4) : std::string_view());
        input_.erase(0, taken);
        return reply;
    }
}

std::optional<Reply> Connection::command(std::string_view line) {
    if (!send(line))
        return std::nullopt;
    for (;;) {
        std::optional<Reply> reply = readReply();
        // A preliminary reply to a command that opens no transfer announces the final one.
        if (!reply || reply->kind() != 1)
            return reply;
    }
}

bool Connection::open() {
    close();
    stopped_ = false;
    const auto deadline = Clock::now() + account_.connectTimeout;
    for (const Address& address :
         resolve(account_.host, account_.port, deadline, [this] { return keepGoing(); })) {
        UniqueFd fd(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd || !setNonBlocking(fd.get()))
            continue;
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage),
                      address.length) != 0 &&
            errno != EINPROGRESS)
            continue;
        if (waitFor(fd.get(), POLLOUT, deadline) != Wait::Ready || socketError(fd.get()) != 0)
            continue;
        const int on = 1;
        // Commands are small and often go out in pairs; none of them should wait for the
        // acknowledgement of the one before.
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        control_ = std::move(fd);
        peer_ = address.storage;
        peerLength_ = address.length;
        break;
    }
    if (!isOpen())
        return false;
    if (!login()) {
        close();
        return false;
    }
    return true;
}

bool Connection::login() {
    std::optional<Reply> greeting = readReply();
    // "120 Service ready in nnn minutes" is followed by the real greeting.
    while (greeting && greeting->code == 120)
        greeting = readReply();
    if (!greeting || greeting->code != 220)
        return false;
    const std::optional<Reply> user = command("USER " + account_.user);
    if (user && user->code == 230)
        return true;
    if (!user || user->code != 331)
        return false;
    const std::optional<Reply> pass = command("PASS " + account_.password);
    return pass && (pass->code == 230 || pass->code == 202);
}

void Connection::close() {
    if (!isOpen())
        return;
    if (!stopped_ && send("QUIT")) {
        // Only as long as the server takes to hear it: the answer itself changes nothing.
        const auto saved = account_.replyTimeout;
        account_.replyTimeout = std::min<std::chrono::milliseconds>(saved, kQuitWait);
        readReply();
        account_.replyTimeout = saved;
    } else if (isOpen()) {
        sendRaw("QUIT\r\n");
    }
    lose();
}

std::optional<int> Connection::passive(char type) {
    // TYPE and PASV go out together: their answers come back in order, one round trip for
    // both.
    const bool setType = type_ != type;
    std::string commands;
    if (setType)
        commands += std::string("TYPE ") + type + "\r\n";
    commands += "PASV\r\n";
    if (!isOpen() || !sendRaw(commands))
        return std::nullopt;
    bool typeSet = true;
    if (setType) {
        const std::optional<Reply> reply = readReply();
        typeSet = reply && reply->kind() == 2;
        if (typeSet)
            type_ = type;
    }
    const std::optional<Reply> reply = isOpen() ? readReply() : std::nullopt;
    if (!typeSet || !reply || reply->code != 227)
        return std::nullopt;
    return passivePort(reply->text);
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

// After the program gave up a transfer, the server still answers it (426, mostly); reading
// that answer keeps the control connection in step for the next command.
Outcome Connection::finishAborted() {
    if (stopped_) {
        close();
        return Outcome::Stopped;
    }
    readReply();
    return Outcome::Failed;
}

std::optional<Outcome> Connection::begin(std::string_view command, char type, UniqueFd& data,
                                         Reply& start, Pace& pace) {
    const std::optional<int> port = passive(type);
    if (!port)
        return stopped_ ? (close(), Outcome::Stopped) : Outcome::Failed;
    // The data connection is opened while the command travels: the server waits for it in
    // any case, and neither has to wait for the other.
    data = connectData(*port);
    if (!data || !send(command))
        return Outcome::Failed;
    // Nothing goes either way before the server has begun the transfer.
    std::optional<Reply> reply = readReply();
    if (!reply)
        return stopped_ ? (close(), Outcome::Stopped) : Outcome::Failed;
    if (reply->kind() == 5)
        return Outcome::Refused;
    if (reply->kind() != 1)
        return Outcome::Failed;
    start = std::move(*reply);
    pace = Pace(account_);
    if (!awaitData(data.get(), pace)) {
        data.reset();
        return finishAborted();
    }
    return std::nullopt;
}

Outcome Connection::retrieve(std::string_view command, char type, const Sink& sink,
                             std::uint64_t maxBytes) {
    UniqueFd data;
    Reply start;
    Pace pace(account_);
    if (const std::optional<Outcome> ended = begin(command, type, data, start, pace))
        return *ended;
    const std::optional<std::uint64_t> announced = announcedSize(start.text);
    if (announced && *announced > maxBytes) {
        data.reset();
        return finishAborted();
    }

    std::uint64_t received = 0;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const Wait wait = waitFor(data.get(), POLLIN, pace.nextCheck());
        if (wait == Wait::Stopped || wait == Wait::Failed || !pace.ok()) {
            data.reset();
            return finishAborted();
        }
        if (wait != Wait::Ready)
            continue;
        const ssize_t got = ::recv(data.get(), buffer.data(), buffer.size(), 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (got < 0) {
            // Reset by the server: its answer says why, and the file is not complete.
            data.reset();
            return finishAborted();
        }
        if (got == 0)
            break;
        const auto bytes = static_cast<std::uint64_t>(got);
        received += bytes;
        pace.moved(bytes);
        if (received > maxBytes || !sink({buffer.data(), static_cast<std::size_t>(got)})) {
            data.reset();
            return finishAborted();
        }
    }
    data.reset();
    const std::optional<Reply> end = readReply();
    if (!end)
        return stopped_ ? (close(), Outcome::Stopped) : Outcome::Failed;
    if (end->kind() != 2 || (announced && *announced != received))
        return Outcome::Failed;
    return Outcome::Done;
}

Outcome Connection::store(std::string_view command, std::string_view bytes) {
    UniqueFd data;
    Reply start;
    Pace pace(account_);
    if (const std::optional<Outcome> ended = begin(command, 'I', data, start, pace))
        return *ended;
    while (!bytes.empty()) {
        const Wait wait = waitFor(data.get(), POLLOUT, pace.nextCheck());
        if (wait == Wait::Stopped || wait == Wait::Failed || !pace.ok()) {
            data.reset();
            return finishAborted();
        }
        if (wait != Wait::Ready)
            continue;
        const ssize_t sent = ::send(data.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (sent < 0) {
            data.reset();
            return finishAborted();
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        pace.moved(static_cast<std::uint64_t>(sent));
    }
    // The end of the data is the end of the file (stream mode): the server answers it.
    if (!data.close())
        return finishAborted();
    const std::optional<Reply> end = readReply();
    if (!end)
        return stopped_ ? (close(), Outcome::Stopped) : Outcome::Failed;
    return end->kind() == 2 ? Outcome::Done : Outcome::Failed;
}

} // namespace quendelin::ftp
