#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quendelin::testing {

// A certificate authority made at test time (OpenSSL, P-256 keys), for servers that speak TLS
// on loopback: no certificate, key or CA is ever part of the sources. Files go into `dir`.
class TestCa {
public:
    // Throws std::runtime_error when OpenSSL cannot make the CA.
    TestCa(const std::filesystem::path& dir, const std::string& name);
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    // The CA's certificate, as a client's trust (ServerAccount::caCertificates) takes it.
    std::string pem() const;
    const std::filesystem::path& certificateFile() const { return certificateFile_; }

    struct Issued {
        std::filesystem::path certificate; // PEM
        std::filesystem::path key;         // PEM, unencrypted
    };
    // A server certificate for `names` (subjectAltName entries such as "DNS:localhost" or
    // "IP:127.0.0.1"), valid from `from` to `until` (both relative to now), with its key, in
    // files named after `stem`.
    Issued issue(const std::string& stem, const std::vector<std::string>& names,
                 std::chrono::seconds from = -std::chrono::hours(1),
                 std::chrono::seconds until = std::chrono::hours(24)) const;

private:
    struct Keys;

    std::filesystem::path dir_;
    std::filesystem::path certificateFile_;
    std::unique_ptr<Keys> keys_;
};

} // namespace quendelin::testing
