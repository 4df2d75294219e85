// The FTP reply reader and the parsers of the numbers in replies, against whatever a server
// sends. A reply decides what the client does next, a port where it connects, a size whether a
// download is whole: none of them may come out of bytes that do not say so, and the way the
// network happens to cut the bytes into pieces must change nothing.
//
// An input is a header of five bytes and then the stream:
//   byte 0     how often the stream is repeated: once, or (from 0xF0 on) up to 65 times, so
//              that inputs of a few KiB reach the 64 KiB bound of a reply;
//   bytes 1-4  the sizes of the pieces it is fed in, in turn: 1..192 bytes, or (from 0xC0 on)
//              1..64 KiB.
// A shorter input is a stream of its own, fed a byte at a time.
#include "ftp_reply.hpp"
#include "fuzz_check.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace quendelin::ftp;

namespace {

constexpr std::size_t kHeader = 5;

struct Outcome {
    std::vector<Reply> replies;
    bool broken = false;
    bool partial = false;
    std::size_t buffered = 0;
};

void checkReply(const Reply& reply) {
    FUZZ_CHECK(reply.code >= 100 && reply.code <= 599);
    FUZZ_CHECK(reply.kind() >= 1 && reply.kind() <= 5);
    FUZZ_CHECK(reply.text.find('\r') == std::string::npos);
    FUZZ_CHECK(reply.text.find('\n') == std::string::npos);
    FUZZ_CHECK(reply.text.size() < ReplyReader::maxReplyBytes);
}

// Takes every whole reply, and checks what the reader holds once it has none left.
void drain(ReplyReader& reader, Outcome& outcome) {
    while (std::optional<Reply> reply = reader.next()) {
        checkReply(*reply);
        outcome.replies.push_back(std::move(*reply));
    }
    FUZZ_CHECK(!reader.next());
    if (reader.broken())
        FUZZ_CHECK(reader.hasPartial() && reader.bufferedBytes() == 0);
    else
        FUZZ_CHECK(reader.bufferedBytes() < ReplyReader::maxReplyBytes);
    FUZZ_CHECK(reader.hasPartial() == (reader.broken() || reader.bufferedBytes() > 0));
}

void finish(ReplyReader& reader, Outcome& outcome) {
    outcome.broken = reader.broken();
    outcome.partial = reader.hasPartial();
    outcome.buffered = reader.bufferedBytes();
}

Outcome readWhole(std::string_view stream) {
    ReplyReader reader;
    Outcome outcome;
    reader.feed(stream);
    drain(reader, outcome);
    finish(reader, outcome);

    reader.clear();
    FUZZ_CHECK(!reader.broken() && !reader.hasPartial() && reader.bufferedBytes() == 0);
    FUZZ_CHECK(!reader.next());
    return outcome;
}

std::size_t pieceSize(std::uint8_t code) {
    return code < 0xC0 ? std::size_t{code} + 1 : std::size_t{code - 0xBFu} * 1024;
}

Outcome readInPieces(std::string_view stream, const std::array<std::uint8_t, 4>& sizes) {
    ReplyReader reader;
    Outcome outcome;
    for (std::size_t turn = 0; !stream.empty(); ++turn) {
        const std::string_view piece = stream.substr(0, pieceSize(sizes[turn % sizes.size()]));
        stream.remove_prefix(piece.size());
        reader.feed(piece);
        // What was left of a reply, and the piece that came with it.
        FUZZ_CHECK(reader.bufferedBytes() < ReplyReader::maxReplyBytes + piece.size());
        drain(reader, outcome);
    }
    finish(reader, outcome);
    return outcome;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "(1234 bytes)" at the last "(", read here by the standard library rather than by the parser.
std::optional<std::uint64_t> sizeByHand(std::string_view text) {
    const std::size_t open = text.rfind('(');
    if (open == std::string_view::npos)
        return std::nullopt;
    std::size_t end = open + 1;
    while (end < text.size() && isDigit(text[end]))
        ++end;
    const std::string digits(text.substr(open + 1, end - open - 1));
    if (digits.empty() || digits.size() > 19 || text.substr(end, 7) != " bytes)")
        return std::nullopt;
    return std::stoull(digits);
}

void checkNumbers(std::string_view text) {
    if (const std::optional<int> port = passivePort(text))
        FUZZ_CHECK(*port >= 1 && *port <= 65535);
    if (const std::optional<int> port = extendedPassivePort(text)) {
        FUZZ_CHECK(*port >= 1 && *port <= 65535);
        // Written out in the text, maybe after leading zeros.
        FUZZ_CHECK(text.find(std::to_string(*port)) != std::string_view::npos);
    }
    FUZZ_CHECK(announcedSize(text) == sizeByHand(text));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t repeat = 1;
    std::array<std::uint8_t, 4> sizes{0, 0, 0, 0};
    std::string_view body = input;
    if (size >= kHeader) {
        repeat = data[0] < 0xF0 ? 1 : 1 + std::size_t{data[0] - 0xEFu} * 4;
        sizes = {data[1], data[2], data[3], data[4]};
        body.remove_prefix(kHeader);
    }
    std::string stream;
    stream.reserve(body.size() * repeat);
    for (std::size_t i = 0; i < repeat; ++i)
        stream += body;

    const Outcome whole = readWhole(stream);
    const Outcome pieces = readInPieces(stream, sizes);
    FUZZ_CHECK(whole.replies.size() == pieces.replies.size());
    for (std::size_t i = 0; i < whole.replies.size(); ++i) {
        FUZZ_CHECK(whole.replies[i].code == pieces.replies[i].code);
        FUZZ_CHECK(whole.replies[i].text == pieces.replies[i].text);
    }
    FUZZ_CHECK(whole.broken == pieces.broken);
    FUZZ_CHECK(whole.partial == pieces.partial);
    FUZZ_CHECK(whole.buffered == pieces.buffered);

    // The texts of the replies too, where a lone CR has become a blank; a repeated stream
    // repeats them, and the first ones are enough.
    checkNumbers(input);
    for (std::size_t i = 0; i < whole.replies.size() && i < 64; ++i)
        checkNumbers(whole.replies[i].text);
    return 0;
}
