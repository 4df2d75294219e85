/*
 * Builds the compiled-in server account and library directory from buildConstants, and turns a
 * leading "~/" into the running user's home directory taken from the password database.
 */
#include "built_in.hpp"

#include <pwd.h>
#include <quendelin/build_constants.hpp>
#include <string>
#include <unistd.h>
#include <vector>

namespace quendelin::BuiltIn {

ServerAccount account() {
    ServerAccount account{std::string(buildConstants::ftpHost), buildConstants::ftpPort,
                          std::string(buildConstants::ftpUser),
                          std::string(buildConstants::ftpPassword), "zeb"};
    account.connections = buildConstants::ftpConnections;
    account.tls = buildConstants::ftpTls;
    account.caCertificates = std::string(buildConstants::ftpCaCertificates);
    return account;
}

std::filesystem::path libraryDir() {
    return resolveHome(buildConstants::libraryDir);
}

std::filesystem::path resolveHome(std::string_view path) {
    if (!path.starts_with("~/"))
        return std::filesystem::path(path);
    // sysconf gives -1 when the system sets no limit; the buffer then falls back to 16384 bytes.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    // A failed lookup, a missing entry or a home directory that is not absolute gives an empty
    // path rather than a relative one.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return {};
    // substr(2) drops the "~/", so "~/Rezepte" with home "/home/a" becomes "/home/a/Rezepte".
    return std::filesystem::path(found->pw_dir) / path.substr(2);
}

} // namespace quendelin::BuiltIn
