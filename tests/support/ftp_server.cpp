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
ServerAccount loopbackAccount(int port, std::string userName, std::string pass) {
    return ServerAccount{"127.0.0.1", port, std::move(userName), std::move(pass), "zeb"};
}

// A socket bound to 127.0.0.1 on a port of the system's choice; -1 on failure.
int bindLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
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
int freePort() {
    static std::mt19937 random(std::random_device{}());
    const int low = std::max(1024, ephemeralRange().first - 12000);
    const int high = ephemeralRange().first - 1;
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = std::uniform_int_distribution<int>(low, high)(random);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (bound)
            return port;
    }
    throw std::runtime_error("no free port");
}

// Whether the server listening on `port` greets with `banner`: ours, and not whoever else took
// the port meanwhile.
bool greets(int port, const std::string& banner) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    std::string greeting;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const timeval wait{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buffer[256];
        for (ssize_t got; greeting.find('\n') == std::string::npos &&
                          (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            greeting.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return greeting.starts_with("220 ") && greeting.find(banner) != std::string::npos;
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

} // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& argv, const fs::path& logFile) {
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
    const int rc = ::posix_spawn(&pid_, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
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

std::unique_ptr<FtpServer> FtpServer::start(Kind kind, const fs::path& home) {
    return start(kind, home, {});
}

std::unique_ptr<FtpServer> FtpServer::start(Kind kind, const fs::path& home,
                                            const std::vector<std::string>& extra) {
    std::unique_ptr<FtpServer> server(new FtpServer);
    server->kind_ = kind;
    server->stateDir_ = makeStateDir();
    const fs::path log = server->stateDir_ / "server.log";

    if (kind == Kind::Pyftpdlib) {
        const fs::path portFile = server->stateDir_ / "port";
        std::vector<std::string> argv{python,        (supportDir() / "pyftpd.py").string(),
                                      "--root",      home.string(),
                                      "--user",      user,
                                      "--password",  password,
                                      "--port-file", portFile.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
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
        const int port = freePort();
        const fs::path config = server->stateDir_ / "vsftpd.conf";
        std::ostringstream text;
        text << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
             << "listen_port=" << port << "\n"
             << "background=NO\n"
             // The tests run as root or as a plain user; either way the sessions stay with
             // that user, who owns the test's directories.
             << "run_as_launching_user=YES\n"
             << "anonymous_enable=YES\nlocal_enable=NO\n"
             << "anon_root=" << fs::absolute(home).string() << "\n"
             << "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
             << "anon_other_write_enable=YES\nanon_world_readable_only=NO\nanon_umask=022\n"
             << "pasv_enable=YES\npasv_address=127.0.0.1\n"
             << "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
             << "xferlog_enable=NO\ndirmessage_enable=NO\n"
             << "ftpd_banner=" << banner << "\n";
        for (const std::string& line : extra)
            text << line << "\n";
        {
            std::ofstream out(config);
            out << text.str();
        }
        server->process_ = std::make_unique<ServerProcess>(
            std::vector<std::string>{"/usr/sbin/vsftpd", config.string()}, log);
        for (auto deadline = std::chrono::steady_clock::now() + 20s;
             std::chrono::steady_clock::now() < deadline && server->process_->running();
             std::this_thread::sleep_for(20ms)) {
            // Until it listens; should another listener have the port, this vsftpd exits.
            if (greets(port, banner)) {
                server->port_ = port;
                return server;
            }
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
        server = start(Kind::Vsftpd, home, config);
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
        return loopbackAccount(port_, "anonymous", password);
    return loopbackAccount(port_, user, password);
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
    return loopbackAccount(port_, user, password);
}

std::vector<std::string> BadFtpServer::commands() const {
    std::vector<std::string> lines;
    std::istringstream in(readBytes(stateDir_ / "commands"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

ClosedPort::ClosedPort() {
    fd_ = bindLoopback(port_);
    if (fd_ < 0)
        throw std::runtime_error("no free port");
}

ClosedPort::~ClosedPort() {
    ::close(fd_);
}

ServerAccount ClosedPort::account() const {
    return loopbackAccount(port_, user, password);
}

} // namespace quendelin::testing
