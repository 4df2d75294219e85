// One library refresh against a given server, timed: the benchmark script runs this side by
// side with the mirror commands of other FTP clients. It prints the seconds that
// LibraryRefresh::run took, followed by what the refresh reported, and exits with 1 when the
// refresh could not connect, list or store every file.
//
//   refresh_bench [--tls MODE] [--ca-file FILE] HOST PORT USER PASSWORD DIRECTORY LIBRARY_DIR
//                 [CONNECTIONS]
//
// Output: "0.5123 entries=500 stored=500 unchanged=500". CONNECTIONS (1-99) replaces the
// account's default number of control connections for the downloads.

#include "library_refresh.hpp"
#include "server_account.hpp"
#include "server_session.hpp"
#include "tls_options.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace {

bool parseNumber(std::string_view text, int low, int high, int& value) {
    const char* end = text.data() + text.size();
    auto [rest, error] = std::from_chars(text.data(), end, value);
    return error == std::errc{} && rest == end && value >= low && value <= high;
}

} // namespace

int main(int fullArgc, char** fullArgv) {
    TlsOptions tls;
    std::optional<std::vector<char*>> arguments = takeTlsOptions(fullArgc, fullArgv, tls);
    if (!arguments)
        return 2;
    const int argc = static_cast<int>(arguments->size());
    char** argv = arguments->data();
    int port = 0;
    int connections = 0;
    if ((argc != 7 && argc != 8) || !parseNumber(argv[2], 1, 65535, port) ||
        (argc == 8 && !parseNumber(argv[7], 1, 99, connections))) {
        std::fprintf(stderr,
                     "usage: %s [--tls MODE] [--ca-file FILE] HOST PORT USER PASSWORD DIRECTORY "
                     "LIBRARY_DIR [CONNECTIONS]\n",
                     argc > 0 ? argv[0] : "refresh_bench");
        return 2;
    }

    quendelin::ServerAccount account{argv[1], port, argv[3], argv[4], argv[5]};
    tls.applyTo(account);
    if (connections > 0)
        account.connections = connections;
    const std::filesystem::path libraryDir = argv[6];

    // Only the refresh is timed: the program leaves the session open after it, so the user
    // never waits for the QUIT. The benchmark script times the whole process besides, close
    // included, as it does for the other clients.
    quendelin::ServerSession session;
    const auto start = std::chrono::steady_clock::now();
    const quendelin::RefreshReport report =
        quendelin::LibraryRefresh::run(session, account, libraryDir);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    session.close();

    if (!report.connected || !report.listed || report.failed > 0) {
        std::fprintf(
            stderr, "refresh_bench: %s:%d: connected %d, listed %d, failed %zu, insecure %d\n",
            argv[1], port, report.connected, report.listed, report.failed, report.insecure);
        return 1;
    }
    std::printf("%.4f entries=%zu stored=%zu unchanged=%zu\n", took.count(), report.entries,
                report.stored, report.unchanged);
    return 0;
}
