/*
 * Builds the account from the build's constants, with a fixed recipe directory.
 */
#include "server_account.hpp"

#include <quendelin/build_constants.hpp>

namespace quendelin {

ServerAccount builtInAccount() {
    ServerAccount account{std::string(buildConstants::ftpHost), buildConstants::ftpPort,
                          std::string(buildConstants::ftpUser),
                          std::string(buildConstants::ftpPassword), "zeb"};
    // Every other limit and the TLS mode keep ServerAccount's defaults.
    account.connections = buildConstants::ftpConnections;
    return account;
}

} // namespace quendelin
