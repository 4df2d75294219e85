#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The FTP control channel's text, without a socket: replies out of bytes, and the numbers
// some replies carry. Everything here reads what a server wrote, so nothing here trusts it.
namespace quendelin::ftp {

struct Reply {
    int code = 0;     // 100..599
    std::string text; // the reply's last line after the code and its separator; no CR or LF
    int kind() const { return code / 100; }
};

// Turns the bytes of a control connection into replies (RFC 959, 4.2): "123 text" is a
// reply of one line; "123-text" opens one that ends at the first later line that starts
// with the same code and a blank (lines in between may hold anything, digits included). A
// line that is the code alone ("123") ends a reply too, with an empty text.
// Lines end in LF, with or without CR before it; a CR anywhere else in a line counts as a
// blank, so that no reply's text ever holds a line break.
class ReplyReader {
public:
    // No reply may grow longer than this (its bytes from the code to its last LF): a server
    // that sends more is not an FTP server.
    static constexpr std::size_t maxReplyBytes = 64 * 1024;

    // Appends received bytes. Once broken(), bytes are dropped rather than kept.
    void feed(std::string_view bytes);

    // The next whole reply in the bytes fed so far, taken out of them; nothing while the
    // bytes hold no whole reply yet, or once broken(). Replies come out in the order they
    // were sent, and the same whichever way the bytes were split into feed() calls.
    std::optional<Reply> next();

    // The bytes cannot be replies: a first line that is not three digits 1xx..5xx followed by
    // a blank, a "-" or the line's end, or a reply (or a line) past maxReplyBytes. Stays
    // broken until clear(). Known as soon as the bytes show it: a first line that starts
    // wrong does not have to end first, nor does an endless one have to fill the memory.
    bool broken() const;

    // Bytes fed but not yet taken as a reply (the start of a reply still arriving). A broken
    // reader has them too, until clear().
    bool hasPartial() const;

    // How many bytes the reader holds: replies not taken yet and the start of one still
    // arriving. Once next() has said there is nothing more, less than maxReplyBytes.
    std::size_t bufferedBytes() const;

    // Forgets every byte fed, and the broken state.
    void clear();

private:
    void breakDown();
    void compact();

    std::string input_;
    // input_ before begin_ is taken already; it is dropped now and then rather than on every
    // reply, so that a flood of small replies costs no more than their bytes.
    std::size_t begin_ = 0;
    // The start of the reply's line that has not ended yet, and how far it has been searched
    // for its LF: each byte is looked at once, however the reply trickles in.
    std::size_t line_ = 0;
    std::size_t scan_ = 0;
    // The code of the reply at begin_ once its first line is whole; 0 before that.
    int code_ = 0;
    std::array<char, 3> codeDigits_{};
    bool broken_ = false;
};

// The port of a 227 reply's text: of the first six runs of digits, the last two, p1*256+p2.
// Nothing unless there are six runs, each 0..255, no minus sign directly before any of them,
// and the port is 1..65535. (The four numbers of the address are not used by the caller.)
std::optional<int> passivePort(std::string_view text227);

// The port of a 229 reply's text (RFC 2428): "(<d><d><d><port><d>)" where <d> is one
// printable character 33..126 (usually "|"), the same all four times; port 1..65535 in
// decimal digits only. Nothing otherwise. The first such group in the text counts.
std::optional<int> extendedPassivePort(std::string_view text229);

// The size a 150 reply announces, "... (1234 bytes)." (the last parenthesis of the text):
// exactly the digits given, no sign, no blanks inside, at most 19 digits. Nothing otherwise.
std::optional<std::uint64_t> announcedSize(std::string_view text150);

} // namespace quendelin::ftp

namespace quendelin::ftp {

// The size in a 213 reply to SIZE: decimal digits only, trailing blanks allowed.
std::optional<std::uint64_t> sizeFact(std::string_view text213);

// The time in a 213 reply to MDTM (RFC 3659): "YYYYMMDDHHMMSS", optionally followed by a
// fraction of a second, always UTC; seconds since 1970. Nothing for any other form, and for
// dates that do not exist.
std::optional<std::int64_t> modificationFact(std::string_view text213);

} // namespace quendelin::ftp
