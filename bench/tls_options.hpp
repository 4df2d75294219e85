#pragma once

#include "file_io.hpp"
#include "server_account.hpp"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The TLS options both drivers take before their other arguments:
//   --tls when-offered|required|off   as the program's QUENDELIN_FTP_TLS (when-offered)
//   --ca-file FILE                    as QUENDELIN_FTP_CA_FILE (the system's trust store)
struct TlsOptions {
    quendelin::TlsMode mode = quendelin::TlsMode::WhenOffered;
    std::string caCertificates;

    void applyTo(quendelin::ServerAccount& account) const {
        account.tls = mode;
        account.caCertificates = caCertificates;
    }
};

// Takes the options off the front of argv; the rest (the program's name first), or nothing
// after a bad option, which has been reported then.
inline std::optional<std::vector<char*>> takeTlsOptions(int argc, char** argv,
                                                        TlsOptions& options) {
    std::vector<char*> rest;
    if (argc > 0)
        rest.push_back(argv[0]);
    int i = 1;
    for (; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        const std::string_view value = argv[i + 1];
        if (option == "--tls") {
            if (value == "when-offered") {
                options.mode = quendelin::TlsMode::WhenOffered;
            } else if (value == "required") {
                options.mode = quendelin::TlsMode::Required;
            } else if (value == "off") {
                options.mode = quendelin::TlsMode::Off;
            } else {
                std::fprintf(stderr, "--tls takes when-offered, required or off\n");
                return std::nullopt;
            }
        } else if (option == "--ca-file") {
            std::optional<std::string> pem =
                quendelin::FileIo::readRegular(std::filesystem::path(value), 16u << 20);
            if (!pem) {
                std::fprintf(stderr, "cannot read %s\n", argv[i + 1]);
                return std::nullopt;
            }
            options.caCertificates = std::move(*pem);
        } else {
            break;
        }
    }
    rest.insert(rest.end(), argv + i, argv + argc);
    return rest;
}
