// How the FTP reply reader copes with the shapes of control-channel traffic that cost a naive
// reader time in proportion to the square of the bytes: a flood of small replies that arrive in
// one read, and a long multi-line reply that trickles in a few bytes at a time. A benchmark,
// not a test: it prints figures and never fails.
//   build/release/bench/reply_reader_bench
#include "ftp_reply.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

using quendelin::ftp::ReplyReader;

namespace {

struct Shape {
    const char* name;
    std::string bytes;
    std::size_t piece; // bytes per feed(); 0: all at once
};

// The best of a few rounds, in milliseconds, and the number of replies read.
double measure(const Shape& shape, std::size_t& replies) {
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        ReplyReader reader;
        replies = 0;
        const std::string_view bytes = shape.bytes;
        const std::size_t piece = shape.piece == 0 ? bytes.size() : shape.piece;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            reader.feed(bytes.substr(at, piece));
            while (reader.next())
                ++replies;
        }
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

} // namespace

int main() {
    std::string flood;
    for (int i = 0; i < 100'000; ++i)
        flood += "150 Bitte warten\r\n";
    flood += "226 Fertig\r\n";

    std::string features = "211-Features:\r\n";
    while (features.size() < ReplyReader::maxReplyBytes - 100)
        features += " 211 MDTM und noch etwas mehr Text\r\n";
    features += "211 Ende\r\n";

    const Shape shapes[] = {
        {"100,000 replies in one read", flood, 0},
        {"100,000 replies in 4 KiB reads", flood, 4096},
        {"one 64 KiB reply, a byte a read", features, 1},
        {"one 64 KiB reply, 16 bytes a read", features, 16},
    };
    std::printf("%-36s %10s %10s %9s\n", "shape", "bytes", "ms (best)", "MiB/s");
    for (const Shape& shape : shapes) {
        std::size_t replies = 0;
        const double ms = measure(shape, replies);
        std::printf("%-36s %10zu %10.2f %9.0f   (%zu replies)\n", shape.name, shape.bytes.size(),
                    ms, static_cast<double>(shape.bytes.size()) / (1 << 20) / (ms / 1000),
                    replies);
    }
    return 0;
}
