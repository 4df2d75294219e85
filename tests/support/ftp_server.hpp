#pragma once

#include "server_account.hpp"
#include "test_certificates.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quendelin::testing {

// A child process of the test, started in a process group of its own so that it and every
// child it forks stop together.
class ServerProcess {
public:
    ServerProcess(const std::vector<std::string>& argv, const std::filesystem::path& logFile);
    ~ServerProcess(); // SIGTERM to the group, waits; SIGKILL if it does not stop in time
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool running();
    // Waits until no child process of it is left (a server's finished sessions), at most
    // `limit`; false when some are still there.
    bool awaitNoChildren(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// How a real server is set up, beyond what every test needs.
struct ServerSetup {
    std::string address = "127.0.0.1"; // the one address it listens on: "127.0.0.1" or "::1"
    bool noPasv = false;               // pyftpdlib only: PASV is unknown (500), EPSV works
    int maxPerAddress = 0;             // vsftpd only: its max_per_ip; 0 is no limit
    // Lines added to vsftpd's configuration, or options of pyftpd.py (such as
    // {"--tls-certificate", PEM, "--tls-key", PEM}).
    std::vector<std::string> extra = {};
};

// A real FTP server on a loopback address and a free port, serving `home` with full rights
// for one account. The test makes home/"zeb" and its files itself.
class FtpServer {
public:
    enum class Kind { Pyftpdlib, Vsftpd };

    // Throws std::runtime_error when the server does not come up, std::invalid_argument for
    // a setup the kind of server cannot have.
    static std::unique_ptr<FtpServer> start(Kind kind, const std::filesystem::path& home,
                                            const ServerSetup& setup = {});
    // vsftpd with TLS (a certificate and its key, PEM files) required for the login and for
    // every data connection, and every data connection required to resume the TLS session of
    // its control connection (require_ssl_reuse). Its log of the conversation makes commands()
    // work. `vsftpdConfig`: further lines of its configuration.
    static std::unique_ptr<FtpServer> startTls(const std::filesystem::path& home,
                                               const std::filesystem::path& certificate,
                                               const std::filesystem::path& key,
                                               const std::vector<std::string>& vsftpdConfig = {});
    ~FtpServer();

    // The commands a server of startTls() received, as BadFtpServer::commands() gives them
    // ("CONNECT" for a new control connection; "PASS" without the password).
    std::vector<std::string> commands() const;

    int port() const { return port_; }
    const std::string& address() const { return address_; }
    // Host: the address it listens on; this server's port and account, directory "zeb", and
    // the program's own time bounds. vsftpd knows only its anonymous account (with write
    // rights here), so its user is "anonymous".
    ServerAccount account() const;

private:
    FtpServer() = default;

    Kind kind_ = Kind::Pyftpdlib;
    int port_ = 0;
    std::string address_;
    std::filesystem::path stateDir_;
    std::unique_ptr<ServerProcess> process_;
    std::filesystem::path logDir_;
    std::filesystem::path protocolLog_;
    std::uintmax_t logStart_ = 0;
};

// The shared server as deploy/setup-server sets it up, on 127.0.0.1 and a free port, with
// everything it makes below a test root of its own (--test-root): vsftpd with the one account,
// which may read and add but nothing else. The server runs as root and drops to the system
// users of the test root, in a mount namespace where the test root's PAM service and user files
// stand in for the machine's; so it needs root, and leaves the machine's own files and services
// alone. Its certificate (for 127.0.0.1) comes from a CA made for it at the start, and TLS is
// required, as the script sets it up.
class DeployedServer {
public:
    struct Options {
        std::string user;     // the account, as the program's build has it
        std::string password; // goes into a password file, as the operator gives it
        int connections = 4;  // the build's connections per refresh
        // The script's defaults when not given.
        std::optional<std::uint64_t> maxFileSize;
        std::optional<int> maxPerIp;
    };

    // True when this process may start one (root); the reason why not otherwise.
    static std::optional<std::string> cannotStart();

    // Sets the server up with `recipes` (name -> bytes) in "zeb" and starts it. Throws
    // std::runtime_error when the setup fails or the server does not come up, with its output.
    static std::unique_ptr<DeployedServer> start(const Options& options,
                                                 const std::map<std::string, std::string>& recipes);
    ~DeployedServer();

    int port() const { return port_; }
    // 127.0.0.1, the port, the account, "zeb", the connections; TLS required, with the server's
    // CA as the only trust.
    ServerAccount account() const;
    const std::filesystem::path& caFile() const { return ca_->certificateFile(); }
    const std::filesystem::path& zeb() const { return zeb_; }
    const std::filesystem::path& home() const { return home_; } // the server root, holding zeb
    const std::filesystem::path& passwordFile() const { return passwordFile_; }
    std::filesystem::path transferLog() const;

private:
    DeployedServer() = default;

    Options options_;
    int port_ = 0;
    std::filesystem::path stateDir_, root_, home_, zeb_, passwordFile_;
    std::unique_ptr<TestCa> ca_;
    std::unique_ptr<ServerProcess> process_;
};

// Runs a program to its end, its output (stdout and stderr) appended to `logFile`; its exit
// status, or -1 when it could not start, ended by a signal or was still running after `limit`
// (then it is killed).
int runToEnd(const std::vector<std::string>& argv, const std::filesystem::path& logFile,
             std::chrono::seconds limit = std::chrono::seconds(60));

// Where the server setup that we ship lies (deploy/ of the source tree).
std::filesystem::path deployDir();

// The small misbehaving server of tests/support/bad_ftpd.py: serves `home` like a plain
// server and misbehaves as its command-line options say (see the script), e.g.
// {"--refuse-pasv"}, {"--break-retr", "10"}, {"--delay-ms", "50"}. It records every command
// it receives, so a test can check what went over the wire and in which order. With
// {"--listen", "::1"} it listens on that address, and its account names it as the host.
class BadFtpServer {
public:
    static std::unique_ptr<BadFtpServer> start(const std::filesystem::path& home,
                                               const std::vector<std::string>& options = {});
    ~BadFtpServer();

    int port() const { return port_; }
    const std::string& address() const { return address_; }
    ServerAccount account() const; // as FtpServer::account()

    // The command lines received so far, oldest first, without CR LF, in the bytes that came
    // over the wire; "PASS" lines keep their argument. A new control connection shows as a
    // line "CONNECT" before its first command.
    std::vector<std::string> commands() const;

private:
    BadFtpServer() = default;

    int port_ = 0;
    std::string address_;
    std::filesystem::path stateDir_;
    std::unique_ptr<ServerProcess> process_;
};

// A port on 127.0.0.1 that is bound but not listening, so every connect to it is refused;
// held for the object's life so that no one else takes it meanwhile.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    int port() const { return port_; }
    ServerAccount account() const; // an account that cannot connect

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port on one loopback address that holds no FTP server: it refuses every connect (bound,
// not listening), or takes connects and never says a word (listening, never accepting), as a
// host does whose server listens on another address only, or hangs. Throws std::runtime_error
// when the port is taken on that address.
class DeadEnd {
public:
    enum class Kind { Refuses, NeverGreets };
    DeadEnd(Kind kind, const std::string& address, int port);
    ~DeadEnd();
    DeadEnd(const DeadEnd&) = delete;
    DeadEnd& operator=(const DeadEnd&) = delete;

private:
    int fd_ = -1;
};

// For the tests that wait for a bound to run out; every other test keeps the program's own.
inline ServerAccount withShortBounds(ServerAccount account) {
    using namespace std::chrono_literals;
    account.connectTimeout = 1s;
    account.replyTimeout = 1s;
    account.stallTimeout = 1s;
    return account;
}

} // namespace quendelin::testing
