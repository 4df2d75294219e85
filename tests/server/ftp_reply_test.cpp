/*
 * Tests the FTP reply reader and the helpers that read numbers out of reply texts. ReplyReader is
 * fed bytes piece by piece and hands out whole replies through next(). Its broken(), hasPartial()
 * and bufferedBytes() states are checked under splits at any byte, multi-line replies, malformed
 * codes and a bound of 65,536 bytes on one reply. Table-driven suites then cover passivePort,
 * extendedPassivePort, announcedSize, sizeFact and modificationFact, each of which must return
 * nullopt for any text it cannot read exactly.
 */
#include "case_name.hpp"
#include "ftp_reply.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quendelin::ftp {

// Compares both fields, so EXPECT_EQ can compare single replies and vectors of them; it sits in
// the ftp namespace so argument-dependent lookup finds it.
bool operator==(const Reply& a, const Reply& b) {
    return a.code == b.code && a.text == b.text;
}

// Lets gtest show a mismatched reply as its code and quoted text.
void PrintTo(const Reply& reply, std::ostream* os) {
    *os << "{" << reply.code << " '" << reply.text << "'}";
}

namespace {

using namespace std::string_literals;

// What a reader made of a stream: the replies it gave, and the state it was left in.
struct Read {
    std::vector<Reply> replies;
    // broken() after the last piece: the stream held something that cannot be a reply.
    bool broken = false;
    // hasPartial() after the last piece: bytes are held that have not yet been taken as a reply.
    bool partial = false;
};

// Feeds `bytes` in pieces of `chunk` bytes (0: all at once), taking every reply that is
// whole after each piece, as a connection does after each recv().
Read readAll(const std::string& bytes, std::size_t chunk) {
    ReplyReader reader;
    Read read;
    // Chunk 0 turns the whole input into one piece; for empty input the loop never runs and
    // nothing is fed.
    const std::size_t step = chunk == 0 ? std::max<std::size_t>(bytes.size(), 1) : chunk;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        // substr clamps the last piece to what remains, so 18 bytes in steps of 5 give pieces of
        // 5, 5, 5 and 3.
        reader.feed(std::string_view(bytes).substr(at, step));
        // Drains every reply that this piece completed before the next piece is fed, so several
        // replies ending inside one piece all come out.
        while (std::optional<Reply> reply = reader.next())
            read.replies.push_back(*reply);
    }
    // The states are read once, after the last piece, so a row's flags describe the end of the
    // stream.
    read.broken = reader.broken();
    read.partial = reader.hasPartial();
    return read;
}

// One row: the input bytes, the replies expected in order, and the final broken and partial
// states, which default to false.
struct StreamCase {
    const char* what;
    std::string bytes;
    std::vector<Reply> replies;
    bool broken = false;
    bool partial = false;
};
QUENDELIN_PRINTS_AS_WHAT(StreamCase)

class ReplyStream : public ::testing::TestWithParam<StreamCase> {};

// Every row three ways: as one piece, a byte at a time, and in pieces of five bytes that split
// line ends and codes.
TEST_P(ReplyStream, GivesTheRepliesHoweverTheBytesArrive) {
    const StreamCase& row = GetParam();
    for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
        // The trace names the piece size, so a failure shows which of the three feeds went wrong.
        SCOPED_TRACE("fed in pieces of " + (chunk == 0 ? "all"s : std::to_string(chunk)));
        const Read read = readAll(row.bytes, chunk);
        EXPECT_EQ(read.replies, row.replies);
        EXPECT_EQ(read.broken, row.broken);
        EXPECT_EQ(read.partial, row.partial);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Replies, ReplyStream, ::testing::Values(
    StreamCase{"one line with CR LF", "220 Willkommen\r\n", {{220, "Willkommen"}}},
    StreamCase{"one line with a bare LF", "220 Willkommen\n", {{220, "Willkommen"}}},
    StreamCase{"the code alone", "226\r\n", {{226, ""}}},
    StreamCase{"the code and a blank", "226 \r\n", {{226, ""}}},
    StreamCase{"only the first blank separates", "257  \"/\" ist hier\r\n",
               {{257, " \"/\" ist hier"}}},
    StreamCase{"the lowest and the highest code", "100 a\r\n599 b\r\n", {{100, "a"}, {599, "b"}}},
    StreamCase{"the example of RFC 959: inner lines with other codes",
               "123-First line\r\nSecond line\r\n  234 A line beginning with numbers\r\n"
               "123 The last line\r\n",
               {{123, "The last line"}}},
    StreamCase{"inner lines with the same code and a minus",
               "211-Features:\r\n211-MDTM\r\n 211 SIZE\r\n211-UTF8\r\n211 End\r\n",
               {{211, "End"}}},
    StreamCase{"an inner line with another code and a blank",
               "250-a\r\n251 b\r\n250 c\r\n", {{250, "c"}}},
    StreamCase{"an inner line with the code glued to its text",
               "250-a\r\n250x\r\n2500 y\r\n250 c\r\n", {{250, "c"}}},
    StreamCase{"an inner empty line", "250-a\r\n\r\n250 c\r\n", {{250, "c"}}},
    StreamCase{"a multi-line reply ended by the code alone", "250-a\r\n250\r\n", {{250, ""}}},
    StreamCase{"a multi-line reply with bare LFs", "230-Hallo\n230-Gast\n230 Angemeldet\n",
               {{230, "Angemeldet"}}},
    StreamCase{"a CR inside a line is a blank", "550 kein\rZugriff\r\n", {{550, "kein Zugriff"}}},
    StreamCase{"a CR after the code separates", "226\rFertig\r\n", {{226, "Fertig"}}},
    StreamCase{"a CR after the code ends a multi-line reply",
               "226-a\r\n226\rFertig\r\n", {{226, "Fertig"}}},
    StreamCase{"several CRs before the LF", "226 Fertig\r\r\n", {{226, "Fertig"}}},
    StreamCase{"several replies in one piece",
               "150 Hier kommt es\r\n226 Fertig\r\n221 Tsch\xC3\xBCss\n",
               {{150, "Hier kommt es"}, {226, "Fertig"}, {221, "Tsch\xC3\xBCss"}}},
    StreamCase{"a NUL is text like any other", "220 a\0b\r\n"s, {{220, "a\0b"s}}},
    StreamCase{"nothing yet", "", {}},
    StreamCase{"a line without its end yet", "226 Ferti", {}, false, true},
    StreamCase{"a line ended by CR only, so far", "226 Fertig\r", {}, false, true},
    StreamCase{"the start of a code", "12", {}, false, true},
    StreamCase{"a reply, then a multi-line one not yet ended",
               "150 x\r\n226-a\r\n226-b\r\n", {{150, "x"}}, false, true},
    StreamCase{"letters", "abc\r\n", {}, true, true},
    StreamCase{"letters without a line end", "abc", {}, true, true},
    StreamCase{"two digits", "99 x\r\n", {}, true, true},
    StreamCase{"a code of 6xx", "600 x\r\n", {}, true, true},
    StreamCase{"a code of 0xx", "099 x\r\n", {}, true, true},
    StreamCase{"four digits", "1234 x\r\n", {}, true, true},
    StreamCase{"a code of two digits alone", "12\r\n", {}, true, true},
    StreamCase{"a digit that is a letter", "2a0 x\r\n", {}, true, true},
    StreamCase{"an empty line", "\r\n220 x\r\n", {}, true, true},
    StreamCase{"a blank before the code", " 220 x\r\n", {}, true, true},
    StreamCase{"the replies before a broken line still count",
               "220 ok\r\n331 Passwort\r\nHallo\r\n230 x\r\n",
               {{220, "ok"}, {331, "Passwort"}}, true, true}),
    testing::CaseName{});
// clang-format on

TEST(ReplyReader, TakesAFloodOfPreliminaryRepliesInOrder) {
    std::string flood;
    // Each "150 Bitte warten\r\n" is 18 bytes, and none of them may be merged into another or
    // dropped.
    for (int i = 0; i < 10'000; ++i)
        flood += "150 Bitte warten\r\n";
    flood += "226 Fertig\r\n";

    // All at once, and in pieces of 4 KiB that cut replies anywhere.
    for (const std::size_t chunk : {std::size_t{0}, std::size_t{4096}}) {
        // The 4,096-byte pieces are not a multiple of 18, so piece ends fall inside replies at
        // many different offsets.
        const Read read = readAll(flood, chunk);
        // The whole flood is about 180,000 bytes, far past the per-reply bound, so the bound must
        // count each reply and not the whole stream.
        ASSERT_EQ(read.replies.size(), 10'001u);
        for (std::size_t i = 0; i < 10'000; ++i)
            ASSERT_EQ(read.replies[i], (Reply{150, "Bitte warten"})) << i;
        EXPECT_EQ(read.replies.back(), (Reply{226, "Fertig"}));
        EXPECT_FALSE(read.partial);
        EXPECT_FALSE(read.broken);
    }
}

struct CapCase {
    const char* what;
    std::string bytes;
    // Expected broken() after the whole input; a broken row must also give no reply.
    bool broken;
    std::size_t textLength; // of the one reply, when not broken
};
QUENDELIN_PRINTS_AS_WHAT(CapCase)

class ReplyCap : public ::testing::TestWithParam<CapCase> {};

// A reply of 65,536 bytes counted from its code to its last LF is the longest there may be.
TEST_P(ReplyCap, HoldsAtTheBound) {
    const CapCase& row = GetParam();
    // Fed whole and in 1,000-byte pieces, so the bound holds whether a reply arrives at once or
    // grows over many feeds.
    for (const std::size_t chunk : {std::size_t{0}, std::size_t{1000}}) {
        SCOPED_TRACE("fed in pieces of " + (chunk == 0 ? "all"s : std::to_string(chunk)));
        // The first row counts 4 bytes of "200 ", 65,530 of text and 2 of CR LF, 65,536 in all,
        // and one more byte breaks it. The multi-line row counts 4 + 65,520 + 2 for its first line
        // plus 10 for "200 ende\r\n", also 65,536.
        const Read read = readAll(row.bytes, chunk);
        EXPECT_EQ(read.broken, row.broken);
        if (row.broken) {
            EXPECT_TRUE(read.replies.empty());
        } else {
            ASSERT_EQ(read.replies.size(), 1u);
            EXPECT_EQ(read.replies[0].code, 200);
            EXPECT_EQ(read.replies[0].text.size(), row.textLength);
            // A reply right at the bound leaves nothing behind once it has been taken.
            EXPECT_FALSE(read.partial);
        }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Bound, ReplyCap, ::testing::Values(
    CapCase{"one line of exactly 65536 bytes", "200 " + std::string(65530, 'x') + "\r\n", false, 65530},
    CapCase{"one line of 65537 bytes", "200 " + std::string(65531, 'x') + "\r\n", true, 0},
    CapCase{"a bare LF at exactly 65536 bytes", "200 " + std::string(65531, 'x') + "\n", false, 65531},
    CapCase{"a multi-line reply of exactly 65536 bytes",
            "200-" + std::string(65520, 'x') + "\r\n200 ende\r\n", false, 4},
    CapCase{"a multi-line reply of 65537 bytes",
            "200-" + std::string(65521, 'x') + "\r\n200 ende\r\n", true, 0},
    CapCase{"a multi-line reply of many short lines past the bound",
            [] { std::string s = "200-\r\n"; for (int i = 0; i < 20'000; ++i) s += "ab\r\n";
                 // The 20,000 lines of "ab\r\n" add 80,000 bytes. Every line is short, yet the
                 // reader must break, so the count covers the whole multi-line reply and not just
                 // one line.
                 return s + "200 ende\r\n"; }(), true, 0}),
    testing::CaseName{});
// clang-format on

TEST(ReplyReader, TwoRepliesAtTheBoundOneAfterTheOther) {
    // Each reply is exactly at the bound; two of them in one feed must not break, so the count
    // starts again at each reply.
    const std::string one = "200 " + std::string(65530, 'x') + "\r\n";
    const Read read = readAll(one + one, 0);
    EXPECT_EQ(read.replies.size(), 2u);
    EXPECT_FALSE(read.broken);
}

TEST(ReplyReader, AnEndlessLineBreaksItAtTheBoundWithoutALineEnd) {
    ReplyReader reader;
    // 4 + 65,531 = 65,535 bytes with no line end yet.
    reader.feed("200 " + std::string(65531, 'x'));
    EXPECT_FALSE(reader.next());
    EXPECT_FALSE(reader.broken()) << "65,535 bytes: the next one may still be the LF";
    EXPECT_TRUE(reader.hasPartial());
    EXPECT_EQ(reader.bufferedBytes(), 65535u);

    // The 65,536th byte is not an LF, so no reply can end within the bound any more and the reader
    // breaks.
    reader.feed("x");
    EXPECT_FALSE(reader.next());
    EXPECT_TRUE(reader.broken());
    EXPECT_EQ(reader.bufferedBytes(), 0u) << "nothing of a broken stream is kept";

    // More of it is not kept either, nor are replies read out of it.
    reader.feed(std::string(100'000, 'x') + "\r\n220 ok\r\n");
    // Once broken, the reader stays broken and keeps nothing, even when a well-formed reply
    // follows.
    EXPECT_FALSE(reader.next());
    EXPECT_TRUE(reader.broken());
    EXPECT_EQ(reader.bufferedBytes(), 0u);
}

TEST(ReplyReader, AnEndlessLineInPiecesIsNeverHeldLongerThanTheBoundAndOnePiece) {
    ReplyReader reader;
    // The four bytes of "200 " count toward the bound together with every piece.
    reader.feed("200 ");
    const std::string piece(4096, 'x');
    int pieces = 0;
    // The cap of 100 pieces ends the loop even if the reader never breaks, so a failing reader
    // cannot make the test feed for ever.
    while (!reader.broken() && pieces < 100) {
        reader.feed(piece);
        ++pieces;
        EXPECT_FALSE(reader.next());
        EXPECT_LT(reader.bufferedBytes(), ReplyReader::maxReplyBytes + piece.size());
    }
    // After 15 pieces the count is 61,444, still under the bound; the 16th piece raises it to
    // 65,540.
    EXPECT_TRUE(reader.broken());
    EXPECT_EQ(pieces, 16) << "4 + 16 * 4096 bytes is the first count at or past 65,536";
}

TEST(ReplyReader, HasPartialUntilAReplyIsWholeAndTaken) {
    ReplyReader reader;
    EXPECT_FALSE(reader.hasPartial());
    reader.feed("226 Fer");
    EXPECT_TRUE(reader.hasPartial());
    EXPECT_FALSE(reader.next());
    // The rest of the first reply and the start of the next arrive in one feed; next() returns
    // only the whole one.
    reader.feed("tig\r\n150 ");
    EXPECT_EQ(reader.next(), (Reply{226, "Fertig"}));
    EXPECT_TRUE(reader.hasPartial()) << "the start of the next reply";
    EXPECT_FALSE(reader.next());
    reader.feed("x\r\n");
    EXPECT_TRUE(reader.hasPartial()) << "whole, but not taken yet";
    EXPECT_EQ(reader.next(), (Reply{150, "x"}));
    EXPECT_FALSE(reader.hasPartial());
    // Taking the last reply leaves no bytes buffered.
    EXPECT_EQ(reader.bufferedBytes(), 0u);
}

TEST(ReplyReader, ClearForgetsABrokenStreamAndAReplyHalfRead) {
    ReplyReader reader;
    // Letters where a code should be break the stream.
    reader.feed("abc\r\n");
    EXPECT_FALSE(reader.next());
    ASSERT_TRUE(reader.broken());
    // clear() resets the broken state, so the bytes that follow are read as a fresh stream.
    reader.clear();
    EXPECT_FALSE(reader.broken());
    EXPECT_FALSE(reader.hasPartial());
    reader.feed("220 ok\r\n");
    EXPECT_EQ(reader.next(), (Reply{220, "ok"}));

    // The end of a multi-line reply that was cleared away begins nothing.
    reader.feed("250-a\r\n");
    EXPECT_FALSE(reader.next());
    reader.clear();
    reader.feed("250 b\r\n");
    EXPECT_EQ(reader.next(), (Reply{250, "b"}));
    // One reply and no leftover: the cleared "250-a" left no state that the following line could
    // close or extend.
    EXPECT_FALSE(reader.next());
    EXPECT_FALSE(reader.hasPartial());
}

// -- the numbers in replies --

struct PortCase {
    const char* what;
    std::string text;
    // The expected port, or nullopt when the text must be rejected.
    std::optional<int> port;
};
QUENDELIN_PRINTS_AS_WHAT(PortCase)

class PassivePort : public ::testing::TestWithParam<PortCase> {};

TEST_P(PassivePort, ReadsTheLastTwoOfSixNumbers) {
    // The port is the fifth number times 256 plus the sixth, so (127,0,0,1,4,1) gives 4 * 256 + 1
    // = 1025 and 195,80 gives 49,920 + 80 = 50000; any number outside 0 to 255, a sign, fewer than
    // six numbers or a resulting port of 0 gives nullopt.
    EXPECT_EQ(passivePort(GetParam().text), GetParam().port) << GetParam().text;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Texts, PassivePort, ::testing::Values(
    PortCase{"vsftpd", "Entering Passive Mode (127,0,0,1,4,1).", 1025},
    PortCase{"blanks after the commas", "Entering Passive Mode (127, 0, 0, 1, 195, 80)", 50000},
    PortCase{"no parentheses", "Entering Passive Mode 10,0,0,7,39,16", 10000},
    PortCase{"the highest port", "Entering Passive Mode (127,0,0,1,255,255)", 65535},
    PortCase{"the lowest port", "Entering Passive Mode (127,0,0,1,0,1)", 1},
    PortCase{"leading zeros", "(127,0,0,1,0000000000000000000000004,001)", 1025},
    PortCase{"a seventh number is not read", "(127,0,0,1,4,1,99999)", 1025},
    PortCase{"minus signs before the port", "Entering Passive Mode (127,0,0,1,-94,-100)", std::nullopt},
    PortCase{"a minus sign before one number of the address", "(127,0,-0,1,4,1)", std::nullopt},
    PortCase{"256 in the port", "(127,0,0,1,256,1)", std::nullopt},
    PortCase{"256 in the address", "(127,0,0,256,4,1)", std::nullopt},
    PortCase{"port 0", "Entering Passive Mode (127,0,0,1,0,0)", std::nullopt},
    PortCase{"five numbers", "Entering Passive Mode (127,0,0,1,4)", std::nullopt},
    PortCase{"an IPv6 address", "Entering Passive Mode (::1,4,1)", std::nullopt},
    PortCase{"no numbers", "Entering Passive Mode", std::nullopt},
    PortCase{"nothing", "", std::nullopt},
    PortCase{"a number past 64 bits", "(127,0,0,1,99999999999999999999999,1)", std::nullopt},
    PortCase{"a number past 64 bits that ends like a small one",
             "(127,0,0,1,18446744073709551617,1)", std::nullopt}),
    testing::CaseName{});
// clang-format on

class ExtendedPassivePort : public ::testing::TestWithParam<PortCase> {};

TEST_P(ExtendedPassivePort, ReadsThePortBetweenFourEqualDelimiters) {
    // The rows put the port inside parentheses, between the third and fourth of four equal
    // delimiter characters, so "(|||6446|)" and even "(11164461)" give 6446. Mixed delimiters, a
    // blank or DEL as the delimiter, an address between the delimiters, or a port outside 1 to
    // 65535 give nullopt.
    EXPECT_EQ(extendedPassivePort(GetParam().text), GetParam().port) << GetParam().text;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Texts, ExtendedPassivePort, ::testing::Values(
    PortCase{"the usual form", "Entering Extended Passive Mode (|||6446|)", 6446},
    PortCase{"the form alone", "(|||6446|)", 6446},
    PortCase{"text after it", "Entering Extended Passive Mode (|||6446|).", 6446},
    PortCase{"another delimiter", "Entering Extended Passive Mode (!!!6446!)", 6446},
    PortCase{"a digit as the delimiter", "(11164461)", 6446},
    PortCase{"a parenthesis as the delimiter", "()))6446))", 6446},
    PortCase{"leading zeros", "(|||06446|)", 6446},
    PortCase{"the highest port", "(|||65535|)", 65535},
    PortCase{"the lowest port", "(|||1|)", 1},
    PortCase{"an earlier parenthesis of other text", "EPSV ok (IPv6) (|||6446|)", 6446},
    PortCase{"mixed delimiters", "(|!|6446|)", std::nullopt},
    PortCase{"another last delimiter", "(|||6446!)", std::nullopt},
    PortCase{"port 0", "(|||0|)", std::nullopt},
    PortCase{"port 65536", "(|||65536|)", std::nullopt},
    PortCase{"a number past 64 bits", "(|||18446744073709551617|)", std::nullopt},
    PortCase{"no parentheses", "Entering Extended Passive Mode |||6446|", std::nullopt},
    PortCase{"no closing parenthesis", "(|||6446|", std::nullopt},
    PortCase{"a letter in the port", "(|||64a6|)", std::nullopt},
    PortCase{"a blank in the port", "(||| 6446|)", std::nullopt},
    PortCase{"a sign", "(|||+6446|)", std::nullopt},
    PortCase{"a minus sign", "(|||-6446|)", std::nullopt},
    PortCase{"no port", "(||||)", std::nullopt},
    PortCase{"numbers between the delimiters", "(|1|2|3|)", std::nullopt},
    PortCase{"an address given", "(|2|::1|6446|)", std::nullopt},
    PortCase{"a blank as the delimiter", "(   6446 )", std::nullopt},
    PortCase{"DEL as the delimiter", "(\x7f\x7f\x7f" "6446\x7f)", std::nullopt},
    PortCase{"a PASV reply", "Entering Passive Mode (127,0,0,1,4,1)", std::nullopt},
    PortCase{"nothing", "", std::nullopt}),
    testing::CaseName{});
// clang-format on

struct SizeCase {
    const char* what;
    std::string text;
    // The expected byte count, or nullopt when the text must be rejected.
    std::optional<std::uint64_t> size;
};
QUENDELIN_PRINTS_AS_WHAT(SizeCase)

class AnnouncedSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(AnnouncedSize, IsExactlyTheDigitsGiven) {
    // Only plain digits directly before " bytes)" in the last parenthesis pair count. A sign, a
    // blank, another unit or a size in an earlier pair gives nullopt, and so do 20 digits, even
    // 18446744073709551615, which fits in 64 bits.
    EXPECT_EQ(announcedSize(GetParam().text), GetParam().size) << GetParam().text;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Texts, AnnouncedSize, ::testing::Values(
    SizeCase{"vsftpd", "Opening BINARY mode data connection for Apfelstrudel.rezept (1234 bytes).", 1234},
    SizeCase{"an empty file", "Opening BINARY mode data connection for leer.rezept (0 bytes).", 0},
    SizeCase{"leading zeros", "Opening BINARY mode data connection for x (0012 bytes)", 12},
    SizeCase{"19 digits", "Opening BINARY mode data connection for x (9999999999999999999 bytes).",
             9'999'999'999'999'999'999ULL},
    SizeCase{"the size in the last of two parentheses",
             "Opening BINARY mode data connection for Suppe (scharf).rezept (1234 bytes).", 1234},
    SizeCase{"no size", "Opening BINARY mode data connection for Apfelstrudel.rezept.", std::nullopt},
    SizeCase{"no unit", "Opening BINARY mode data connection for x (1234).", std::nullopt},
    SizeCase{"another unit", "Opening BINARY mode data connection for x (1234 Bytes).", std::nullopt},
    SizeCase{"a minus sign", "Opening BINARY mode data connection for x (-5 bytes).", std::nullopt},
    SizeCase{"a plus sign", "Opening BINARY mode data connection for x (+5 bytes).", std::nullopt},
    SizeCase{"a blank before the digits", "Opening BINARY mode data connection for x ( 5 bytes).", std::nullopt},
    SizeCase{"a blank inside the digits", "Opening BINARY mode data connection for x (12 34 bytes).", std::nullopt},
    SizeCase{"no digits", "Opening BINARY mode data connection for x ( bytes).", std::nullopt},
    SizeCase{"20 digits that fit in 64 bits",
             "Opening BINARY mode data connection for x (18446744073709551615 bytes).", std::nullopt},
    SizeCase{"20 digits past 64 bits",
             "Opening BINARY mode data connection for x (99999999999999999999 bytes).", std::nullopt},
    SizeCase{"the size in the first of two parentheses",
             "Opening BINARY mode data connection for x (1234 bytes) (scharf).", std::nullopt},
    SizeCase{"nothing", "", std::nullopt}),
    testing::CaseName{});
// clang-format on

// The answers to SIZE and MDTM that decide whether a library copy of a link is current.
struct FactCase {
    const char* what;
    const char* text;
    // Signed, so one row type serves both the size and the time; nullopt where the text must be
    // rejected.
    std::optional<std::int64_t> value;
};
QUENDELIN_PRINTS_AS_WHAT(FactCase)

class SizeFact : public ::testing::TestWithParam<FactCase> {};

TEST_P(SizeFact, IsTheDigitsAlone) {
    // sizeFact returns an unsigned size; it is cast to signed to compare with the row, whose sizes
    // are all small.
    const std::optional<std::uint64_t> size = sizeFact(GetParam().text);
    EXPECT_EQ(size ? std::optional<std::int64_t>(static_cast<std::int64_t>(*size)) : std::nullopt,
              GetParam().value);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Texts, SizeFact, ::testing::Values(
    FactCase{"a size", "3100", 3100},
    FactCase{"an empty file", "0", 0},
    FactCase{"a trailing blank", "3100 ", 3100},
    FactCase{"words", "File not found", std::nullopt},
    FactCase{"a sign", "-1", std::nullopt},
    FactCase{"a blank inside", "31 00", std::nullopt},
    FactCase{"nothing", "", std::nullopt}),
    testing::CaseName{});
// clang-format on

class ModificationFact : public ::testing::TestWithParam<FactCase> {};

TEST_P(ModificationFact, IsSecondsSince1970InUtc) {
    // The text is read as YYYYMMDDHHMMSS in UTC, so 19700101000000 gives 0. A fraction or a
    // trailing blank is ignored, and second 60 counts as the second before, so 20161231235960
    // gives 1,483,228,799. Impossible dates, hour 24, years before 1970 or trailing letters give
    // nullopt.
    EXPECT_EQ(modificationFact(GetParam().text), GetParam().value);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Texts, ModificationFact, ::testing::Values(
    FactCase{"the start of 1970", "19700101000000", 0},
    FactCase{"a day in 2026", "20261213094512", 1'797'155'112},
    FactCase{"the leap day of 2024", "20240229120000", 1'709'208'000},
    FactCase{"with a fraction of a second", "20261213094512.123", 1'797'155'112},
    FactCase{"a trailing blank", "20261213094512 ", 1'797'155'112},
    FactCase{"a leap second counts as the second before", "20161231235960", 1'483'228'799},
    FactCase{"the leap day of a year without one", "20250229120000", std::nullopt},
    FactCase{"the 31st of April", "20260431120000", std::nullopt},
    FactCase{"month 13", "20261313094512", std::nullopt},
    FactCase{"hour 24", "20261213244512", std::nullopt},
    FactCase{"before 1970", "19691231235959", std::nullopt},
    FactCase{"too short", "2026121309451", std::nullopt},
    FactCase{"a dot without digits", "20261213094512.", std::nullopt},
    FactCase{"letters after it", "20261213094512 UTC", std::nullopt},
    FactCase{"nothing", "", std::nullopt}),
    testing::CaseName{});
// clang-format on

} // namespace
} // namespace quendelin::ftp
