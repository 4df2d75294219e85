#include "ftp_server.hpp"

#include "temp_dir.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quendelin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* user = "quendelin";
constexpr const char* password = "rezepte42";
constexpr const char* python = "/usr/bin/python3";

fs::path supportDir() {
    return QUENDELIN_TEST_SUPPORT_DIR;
}

fs::path makeStateDir() {
    std::string pattern = (fs::temp_directory_path() / "quendelin-ftpd-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void removeStateDir(const fs::path& dir) {
    std::error_code ignored;
    if (!dir.empty())
        fs::remove_all(dir, ignored);
}

// The program's own bounds: a test that expects success must not fail because a busy machine
// answered late. Tests that wait for a bound to run out shorten it themselves.
ServerAccount loopbackAccount(std::string address, int port, std::string userName,
                              std::string pass) {
    return ServerAccount{std::move(address), port, std::move(userName), std::move(pass), "zeb"};
}

// The socket address of a numeric IPv4 or IPv6 address and a port.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family() const { return storage.ss_family; }
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

SocketAddress socketAddress(const std::string& address, int port) {
    SocketAddress result;
    if (address.find(':') != std::string::npos) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(result.storage);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(static_cast<uint16_t>(port));
        if (::inet_pton(AF_INET6, address.c_str(), &in6.sin6_addr) != 1)
            throw std::invalid_argument("not an IPv6 address: " + address);
        result.length = sizeof in6;
    } else {
        auto& in4 = reinterpret_cast<sockaddr_in&>(result.storage);
        in4.sin_family = AF_INET;
        in4.sin_port = htons(static_cast<uint16_t>(port));
        if (::inet_pton(AF_INET, address.c_str(), &in4.sin_addr) != 1)
            throw std::invalid_argument("not an IPv4 address: " + address);
        result.length = sizeof in4;
    }
    return result;
}

// A socket bound to `address` on `port` (0: of the system's choice, which `port` receives);
// -1 on failure.
int bindTo(const std::string& address, int& port) {
    SocketAddress where = socketAddress(address, port);
    const int fd = ::socket(where.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    socklen_t len = where.length;
    if (::bind(fd, where.get(), where.length) != 0 || ::getsockname(fd, where.get(), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port =
        ntohs(where.family() == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(where.storage).sin6_port
                                         : reinterpret_cast<sockaddr_in&>(where.storage).sin_port);
    return fd;
}

// The kernel hands out ports of this range to every socket bound to port 0 (the passive
// listeners of servers in parallel tests among them), so a port picked there and handed to
// vsftpd may be taken by someone else before vsftpd binds it. Below the range that cannot
// happen by chance.
std::pair<int, int> ephemeralRange() {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 32768, high = 60999;
    in >> low >> high;
    return {low, high};
}

// A port outside the ephemeral range that nothing listens on at the moment.
int freePort(const std::string& address) {
    static std::mt19937 random(std::random_device{}());
    const int low = std::max(1024, ephemeralRange().first - 12000);
    const int high = ephemeralRange().first - 1;
    for (int attempt = 0; attempt < 200; ++attempt) {
        int port = std::uniform_int_distribution<int>(low, high)(random);
        const int fd = bindTo(address, port);
        if (fd >= 0) {
            ::close(fd);
            return port;
        }
    }
    throw std::runtime_error("no free port");
}

// Whether the server listening on `port` greets with `banner`: ours, and not whoever else took
// the port meanwhile. The probe says QUIT and waits until the server has closed it, so that a
// server allowing one session per address has let it go, as far as the connection shows.
bool greets(const std::string& address, int port, const std::string& banner) {
    SocketAddress where = socketAddress(address, port);
    const int fd = ::socket(where.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    std::string greeting;
    if (::connect(fd, where.get(), where.length) == 0) {
        const timeval wait{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buffer[256];
        for (ssize_t got; greeting.find('\n') == std::string::npos &&
                          (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            greeting.append(buffer, static_cast<std::size_t>(got));
        if (::send(fd, "QUIT\r\n", 6, MSG_NOSIGNAL) == 6)
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
    }
    ::close(fd);
    return greeting.starts_with("220 ") && greeting.find(banner) != std::string::npos;
}

// Until a vsftpd just started on `port` greets with `banner`: true once it does, false when it
// exited first (another listener had the port) or never came up.
bool awaitGreeting(ServerProcess& process, const std::string& address, int port,
                   const std::string& banner) {
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < deadline && process.running();
         std::this_thread::sleep_for(20ms)) {
        if (greets(address, port, banner))
            return true;
    }
    return false;
}

// Waits until the script has written its port file; 0 when it died or took too long.
int awaitPortFile(ServerProcess& process, const fs::path& portFile) {
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
        std::ifstream in(portFile);
        int port = 0;
        if (in >> port && port > 0)
            return port;
        if (!process.running())
            return 0;
    }
    return 0;
}

std::string logTail(const fs::path& logFile) {
    return "\n" + readBytes(logFile);
}

pid_t spawnInGroup(const std::vector<std::string>& argv, const fs::path& logFile) {
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Ports for passive data connections next to a free control port, below the ephemeral range
// as that one is. vsftpd tries another port of the range when one is taken.
std::pair<int, int> passiveRangeBeside(int port) {
    constexpr int count = 40;
    if (port + count < ephemeralRange().first)
        return {port + 1, port + count};
    return {port - count, port - 1};
}

} // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& argv, const fs::path& logFile) {
    pid_ = spawnInGroup(argv, logFile);
    if (pid_ < 0)
        throw std::runtime_error("cannot start " + argv[0]);
}

ServerProcess::~ServerProcess() {
    if (reaped_)
        return;
    ::kill(-pid_, SIGTERM);
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            // Sessions forked by the server may still be winding down.
            ::kill(-pid_, SIGKILL);
            return;
        }
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

bool ServerProcess::running() {
    if (!reaped_ && ::waitpid(pid_, nullptr, WNOHANG) == pid_)
        reaped_ = true;
    return !reaped_;
}

bool ServerProcess::awaitNoChildren(std::chrono::milliseconds limit) {
    const auto hasChildren = [this] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            // "pid (command) state ppid ...", where the command may hold blanks and brackets.
            const std::string stat = readBytes(entry.path() / "stat");
            const std::size_t close = stat.rfind(')');
            std::istringstream fields(close == std::string::npos ? "" : stat.substr(close + 1));
            std::string state;
            pid_t parent = 0;
            if (fields >> state >> parent && parent == pid_)
                return true;
        }
        return false;
    };
    for (const auto deadline = std::chrono::steady_clock::now() + limit; hasChildren();
         std::this_thread::sleep_for(5ms)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    }
    return true;
}

std::unique_ptr<FtpServer> FtpServer::start(Kind kind, const fs::path& home,
                                            const ServerSetup& setup) {
    if (kind == Kind::Pyftpdlib && setup.maxPerAddress != 0)
        throw std::invalid_argument("the pyftpdlib of the tests has no limit per address");
    if (kind == Kind::Vsftpd && setup.noPasv)
        throw std::invalid_argument("vsftpd cannot refuse PASV and keep EPSV");
    std::unique_ptr<FtpServer> server(new FtpServer);
    server->kind_ = kind;
    server->address_ = setup.address;
    server->stateDir_ = makeStateDir();
    const fs::path log = server->stateDir_ / "server.log";
    const bool ipv6 = setup.address.find(':') != std::string::npos;

    if (kind == Kind::Pyftpdlib) {
        const fs::path portFile = server->stateDir_ / "port";
        std::vector<std::string> argv{python,        (supportDir() / "pyftpd.py").string(),
                                      "--root",      home.string(),
                                      "--user",      user,
                                      "--password",  password,
                                      "--port-file", portFile.string(),
                                      "--listen",    setup.address};
        if (setup.noPasv)
            argv.push_back("--no-pasv");
        argv.insert(argv.end(), setup.extra.begin(), setup.extra.end());
        server->process_ = std::make_unique<ServerProcess>(argv, log);
        server->port_ = awaitPortFile(*server->process_, portFile);
        if (server->port_ == 0)
            throw std::runtime_error("pyftpdlib did not start" + logTail(log));
        return server;
    }

    // vsftpd takes its port from the configuration, so a port that another process grabs in
    // between makes it exit at once; then try another. Its banner names this very server, so
    // that no other listener on the port is taken for it.
    const std::string banner = "quendelin-test-" + server->stateDir_.filename().string();
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int port = freePort(setup.address);
        const fs::path config = server->stateDir_ / "vsftpd.conf";
        std::ostringstream text;
        if (ipv6)
            text << "listen=NO\nlisten_ipv6=YES\nlisten_address6=" << setup.address << "\n";
        else
            // Its PASV reply names this address; over IPv6 it names what it has (0,0,0,0).
            text << "listen=YES\nlisten_ipv6=NO\nlisten_address=" << setup.address << "\n"
                 << "pasv_address=" << setup.address << "\n";
        if (setup.maxPerAddress > 0)
            text << "max_per_ip=" << setup.maxPerAddress << "\n";
        text << "listen_port=" << port << "\n"
             << "background=NO\n"
             // The tests run as root or as a plain user; either way the sessions stay with
             // that user, who owns the test's directories.
             << "run_as_launching_user=YES\n"
             << "anonymous_enable=YES\nlocal_enable=NO\n"
             << "anon_root=" << fs::absolute(home).string() << "\n"
             << "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
             << "anon_other_write_enable=YES\nanon_world_readable_only=NO\nanon_umask=022\n"
             << "pasv_enable=YES\n"
             << "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
             << "xferlog_enable=NO\ndirmessage_enable=NO\n"
             << "ftpd_banner=" << banner << "\n";
        for (const std::string& line : setup.extra)
            text << line << "\n";
        {
            std::ofstream out(config);
            out << text.str();
        }
        server->process_ = std::make_unique<ServerProcess>(
            std::vector<std::string>{"/usr/sbin/vsftpd", config.string()}, log);
        if (awaitGreeting(*server->process_, setup.address, port, banner)) {
            server->port_ = port;
            // A server with a limit per address counts the probe until it has let its
            // session go; the test's own first login must not meet it.
            server->process_->awaitNoChildren(5s);
            return server;
        }
        server->process_.reset();
    }
    throw std::runtime_error("vsftpd did not start" + logTail(log));
}

std::unique_ptr<FtpServer> FtpServer::startTls(const fs::path& home, const fs::path& certificate,
                                               const fs::path& key,
                                               const std::vector<std::string>& vsftpdConfig) {
    // The log goes beside the server's state, which is made only by start(): a directory of
    // its own, removed with the server.
    const fs::path logDir = makeStateDir();
    const fs::path log = logDir / "protocol.log";
    std::vector<std::string> config = {
        "ssl_enable=YES", "allow_anon_ssl=YES", "force_anon_logins_ssl=YES",
        "force_anon_data_ssl=YES", "require_ssl_reuse=YES",
        // vsftpd's default cipher list names one that OpenSSL 3 no longer offers.
        "ssl_ciphers=HIGH", "rsa_cert_file=" + fs::absolute(certificate).string(),
        "rsa_private_key_file=" + fs::absolute(key).string(), "debug_ssl=YES", "xferlog_enable=YES",
        "xferlog_std_format=NO", "log_ftp_protocol=YES", "vsftpd_log_file=" + log.string()};
    config.insert(config.end(), vsftpdConfig.begin(), vsftpdConfig.end());
    std::unique_ptr<FtpServer> server;
    try {
        server = start(Kind::Vsftpd, home, {.extra = config});
    } catch (...) {
        removeStateDir(logDir);
        throw;
    }
    // The greeting check of start() shows in the log as a connection of its own; the
    // commands of a test begin after it.
    server->protocolLog_ = log;
    server->logDir_ = logDir;
    server->logStart_ = fs::exists(log) ? fs::file_size(log) : 0;
    return server;
}

std::vector<std::string> FtpServer::commands() const {
    std::vector<std::string> lines;
    if (protocolLog_.empty())
        return lines;
    std::istringstream in(readBytes(protocolLog_).substr(logStart_));
    for (std::string line; std::getline(in, line);) {
        // ... [pid 12] CONNECT: Client "127.0.0.1"
        // ... [pid 12] [ftp] FTP command: Client "127.0.0.1", "RETR a.rezept"
        if (line.find("] CONNECT: Client ") != std::string::npos) {
            lines.push_back("CONNECT");
            continue;
        }
        const std::string marker = "FTP command: Client \"";
        const std::size_t at = line.find(marker);
        const std::size_t open =
            at == std::string::npos ? at : line.find(", \"", at + marker.size());
        if (open == std::string::npos || line.size() < open + 4 || line.back() != '"')
            continue;
        std::string command = line.substr(open + 3, line.size() - open - 4);
        if (command.starts_with("PASS "))
            command = "PASS";
        lines.push_back(command);
    }
    return lines;
}

FtpServer::~FtpServer() {
    process_.reset();
    removeStateDir(stateDir_);
    removeStateDir(logDir_);
}

ServerAccount FtpServer::account() const {
    if (kind_ == Kind::Vsftpd)
        return loopbackAccount(address_, port_, "anonymous", password);
    return loopbackAccount(address_, port_, user, password);
}

int runToEnd(const std::vector<std::string>& argv, const fs::path& logFile,
             std::chrono::seconds limit) {
    const pid_t pid = spawnInGroup(argv, logFile);
    if (pid < 0)
        return -1;
    int status = 0;
    for (auto deadline = std::chrono::steady_clock::now() + limit;;
         std::this_thread::sleep_for(10ms)) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return -1;
        }
    }
}

fs::path deployDir() {
    return QUENDELIN_DEPLOY_DIR;
}

std::optional<std::string> DeployedServer::cannotStart() {
    if (::geteuid() != 0)
        return "the deployed server needs root: it drops to system users of its own, in a mount "
               "namespace of its own";
    return std::nullopt;
}

std::unique_ptr<DeployedServer>
DeployedServer::start(const Options& options, const std::map<std::string, std::string>& recipes) {
    if (const auto why = cannotStart())
        throw std::runtime_error(*why);
    std::unique_ptr<DeployedServer> server(new DeployedServer);
    server->options_ = options;
    server->stateDir_ = makeStateDir();
    server->root_ = server->stateDir_ / "root";
    server->home_ = server->root_ / "srv/quendelin-ftp";
    server->zeb_ = server->home_ / "zeb";
    server->passwordFile_ = server->stateDir_ / "password";
    fs::create_directories(server->zeb_);
    writeBytes(server->passwordFile_, options.password + "\n");
    // As on a server that held recipes before it was set up: the setup makes them read-only.
    for (const auto& [name, bytes] : recipes)
        writeBytes(server->zeb_ / name, bytes);
    // The operator's certificate and key, handed to the script, which copies them.
    const fs::path certificates = server->stateDir_ / "certificates";
    fs::create_directories(certificates);
    server->ca_ = std::make_unique<TestCa>(certificates, "Quendelin deployed test CA");
    const TestCa::Issued issued = server->ca_->issue("server", {"IP:127.0.0.1", "DNS:localhost"});

    const fs::path log = server->stateDir_ / "server.log";
    const std::string script = (deployDir() / "setup-server").string();
    const std::string banner = "Quendelin recipe server (test root " + server->root_.string();
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int port = freePort("127.0.0.1");
        const auto [pasvMin, pasvMax] = passiveRangeBeside(port);
        std::vector<std::string> setup{script,
                                       "--test-root",
                                       server->root_.string(),
                                       "--password-file",
                                       server->passwordFile_.string(),
                                       "--user",
                                       options.user,
                                       "--connections",
                                       std::to_string(options.connections),
                                       "--port",
                                       std::to_string(port),
                                       "--passive-ports",
                                       std::to_string(pasvMin) + "-" + std::to_string(pasvMax),
                                       "--certificate",
                                       issued.certificate.string(),
                                       "--key",
                                       issued.key.string(),
                                       "--host-name",
                                       "127.0.0.1"};
        if (options.maxFileSize) {
            setup.push_back("--max-file-size");
            setup.push_back(std::to_string(*options.maxFileSize));
        }
        if (options.maxPerIp) {
            setup.push_back("--max-per-ip");
            setup.push_back(std::to_string(*options.maxPerIp));
        }
        if (runToEnd(setup, log) != 0)
            throw std::runtime_error("deploy/setup-server failed" + logTail(log));
        server->process_ = std::make_unique<ServerProcess>(
            std::vector<std::string>{script, "--test-root", server->root_.string(), "--run"}, log);
        if (awaitGreeting(*server->process_, "127.0.0.1", port, banner)) {
            server->port_ = port;
            return server;
        }
        server->process_.reset();
    }
    throw std::runtime_error("the deployed server did not start" + logTail(log));
}

DeployedServer::~DeployedServer() {
    process_.reset();
    removeStateDir(stateDir_);
}

ServerAccount DeployedServer::account() const {
    ServerAccount account = loopbackAccount("127.0.0.1", port_, options_.user, options_.password);
    account.connections = options_.connections;
    account.tls = TlsMode::Required;
    account.caCertificates = ca_->pem();
    return account;
}

fs::path DeployedServer::transferLog() const {
    return root_ / "var/log/quendelin-ftpd.log";
}

std::unique_ptr<BadFtpServer> BadFtpServer::start(const fs::path& home,
                                                  const std::vector<std::string>& options) {
    std::unique_ptr<BadFtpServer> server(new BadFtpServer);
    server->stateDir_ = makeStateDir();
    const fs::path log = server->stateDir_ / "server.log";
    const fs::path portFile = server->stateDir_ / "port";
    std::vector<std::string> argv{python,
                                  (supportDir() / "bad_ftpd.py").string(),
                                  "--root",
                                  home.string(),
                                  "--user",
                                  user,
                                  "--password",
                                  password,
                                  "--port-file",
                                  portFile.string(),
                                  "--commands-file",
                                  (server->stateDir_ / "commands").string()};
    argv.insert(argv.end(), options.begin(), options.end());
    const auto listen = std::find(options.begin(), options.end(), "--listen");
    server->address_ =
        listen != options.end() && listen + 1 != options.end() ? *(listen + 1) : "127.0.0.1";
    server->process_ = std::make_unique<ServerProcess>(argv, log);
    server->port_ = awaitPortFile(*server->process_, portFile);
    if (server->port_ == 0)
        throw std::runtime_error("bad_ftpd.py did not start" + logTail(log));
    return server;
}

BadFtpServer::~BadFtpServer() {
    process_.reset();
    removeStateDir(stateDir_);
}

ServerAccount BadFtpServer::account() const {
    return loopbackAccount(address_, port_, user, password);
}

std::vector<std::string> BadFtpServer::commands() const {
    std::vector<std::string> lines;
    std::istringstream in(readBytes(stateDir_ / "commands"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

ClosedPort::ClosedPort() {
    fd_ = bindTo("127.0.0.1", port_);
    if (fd_ < 0)
        throw std::runtime_error("no free port");
}

ClosedPort::~ClosedPort() {
    ::close(fd_);
}

ServerAccount ClosedPort::account() const {
    return loopbackAccount("127.0.0.1", port_, user, password);
}

DeadEnd::DeadEnd(Kind kind, const std::string& address, int port) {
    fd_ = bindTo(address, port);
    if (fd_ < 0)
        throw std::runtime_error("port " + std::to_string(port) + " is taken on " + address);
    // The kernel completes the handshake of a listening socket on its own; no one accepts.
    if (kind == Kind::NeverGreets && ::listen(fd_, 16) != 0) {
        ::close(fd_);
        throw std::runtime_error("cannot listen on " + address);
    }
}

DeadEnd::~DeadEnd() {
    ::close(fd_);
}

} // namespace quendelin::testing
