#include "ftp_reply.hpp"

#include <algorithm>

namespace quendelin::ftp {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A lone CR inside a line is no line end (only LF is), but it is no text either.
bool isBlank(char c) {
    return c == ' ' || c == '\r';
}

// Whether `start`, the first bytes of a reply's first line (up to its LF, or all that has
// arrived of it), can still begin a reply: "1xx".."5xx", then a blank or "-".
bool canStartReply(std::string_view start) {
    for (std::size_t i = 0; i < start.size() && i < 4; ++i) {
        const char c = start[i];
        const bool fits = i == 0   ? c >= '1' && c <= '5'
                          : i < 3 ? isDigit(c)
                                  : isBlank(c) || c == '-';
        if (!fits)
            return false;
    }
    return true;
}

// A line without its LF and the CRs before it.
std::string_view withoutLineEnd(std::string_view line) {
    while (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

std::string textOf(std::string_view line) {
    std::string text(line.size() > 4 ? line.substr(4) : std::string_view());
    // Rare, and a text may be long: looked for first, by memchr.
    if (text.find('\r') != std::string::npos)
        std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

// A run of decimal digits, its value held at `ceiling` once it passes it: a server's number
// may be any length, and every caller refuses values that large anyway.
std::uint64_t valueOf(std::string_view digits, std::uint64_t ceiling) {
    std::uint64_t value = 0;
    for (const char c : digits)
        value = std::min(value * 10 + static_cast<std::uint64_t>(c - '0'), ceiling);
    return value;
}

std::size_t digitsAt(std::string_view text, std::size_t from) {
    std::size_t end = from;
    while (end < text.size() && isDigit(text[end]))
        ++end;
    return end - from;
}

std::optional<int> portOf(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    const std::uint64_t port = valueOf(digits, 65536);
    if (port < 1 || port > 65535)
        return std::nullopt;
    return static_cast<int>(port);
}

// "(<d><d><d><port><d>)" at `open`. A delimiter may itself be a digit: the port is then the
// digits between the third delimiter and the one before ")".
std::optional<int> extendedPortAt(std::string_view text, std::size_t open) {
    if (text.size() - open < 7)
        return std::nullopt;
    const char d = text[open + 1];
    if (d < 33 || d > 126 || text[open + 2] != d || text[open + 3] != d)
        return std::nullopt;
    const std::size_t from = open + 4;
    const std::size_t run = digitsAt(text, from);
    std::size_t portDigits = run;
    std::size_t close = from + run;
    if (isDigit(d)) {
        if (run == 0 || text[from + run - 1] != d)
            return std::nullopt;
        portDigits = run - 1;
    } else {
        if (close >= text.size() || text[close] != d)
            return std::nullopt;
        ++close;
    }
    if (close >= text.size() || text[close] != ')')
        return std::nullopt;
    return portOf(text.substr(from, portDigits));
}

} // namespace

void ReplyReader::feed(std::string_view bytes) {
    if (broken_)
        return;
    compact();
    input_.append(bytes);
}

// Once more has been taken than is left, the rest moves to the front: each byte moves at most
// as often as the amount before it halves, so the cost stays in proportion to the bytes fed.
void ReplyReader::compact() {
    if (begin_ == 0 || begin_ < input_.size() - begin_)
        return;
    input_.erase(0, begin_);
    line_ -= begin_;
    scan_ -= begin_;
    begin_ = 0;
}

void ReplyReader::breakDown() {
    broken_ = true;
    // Nothing of it will ever be read; it need not be kept.
    input_.clear();
    input_.shrink_to_fit();
    begin_ = 0;
    line_ = 0;
    scan_ = 0;
    code_ = 0;
}

std::optional<Reply> ReplyReader::next() {
    if (broken_)
        return std::nullopt;
    for (;;) {
        const std::size_t end = input_.find('\n', scan_);
        if (end == std::string::npos) {
            // The reply grows past the bound with its very next byte, or its first line (which
            // starts the reply while its code is not known) is already no reply's: neither
            // needs to wait for more.
            const std::string_view reply = std::string_view(input_).substr(begin_);
            if (reply.size() >= maxReplyBytes || (code_ == 0 && !canStartReply(reply))) {
                breakDown();
                return std::nullopt;
            }
            scan_ = input_.size();
            return std::nullopt;
        }
        if (end + 1 - begin_ > maxReplyBytes) {
            breakDown();
            return std::nullopt;
        }
        const std::string_view line =
            withoutLineEnd(std::string_view(input_).substr(line_, end - line_));
        line_ = end + 1;
        scan_ = line_;
        if (code_ == 0) {
            if (line.size() < 3 || !canStartReply(line)) {
                breakDown();
                return std::nullopt;
            }
            std::copy_n(line.begin(), 3, codeDigits_.begin());
            code_ = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
            if (line.size() > 3 && line[3] == '-')
                continue;
        } else if (!(line.size() >= 3 && std::equal(codeDigits_.begin(), codeDigits_.end(),
                                                    line.begin()) &&
                     (line.size() == 3 || isBlank(line[3])))) {
            continue;
        }

        Reply reply{code_, textOf(line)};
        begin_ = line_;
        code_ = 0;
        if (begin_ == input_.size()) {
            input_.clear();
            // A burst of replies read in one go need not stay allocated.
            if (input_.capacity() > 4 * maxReplyBytes)
                input_.shrink_to_fit();
            begin_ = 0;
            line_ = 0;
            scan_ = 0;
        }
        return reply;
    }
}

bool ReplyReader::broken() const {
    return broken_;
}

bool ReplyReader::hasPartial() const {
    return broken_ || input_.size() > begin_;
}

std::size_t ReplyReader::bufferedBytes() const {
    return input_.size() - begin_;
}

void ReplyReader::clear() {
    input_.clear();
    begin_ = 0;
    line_ = 0;
    scan_ = 0;
    code_ = 0;
    broken_ = false;
}

// "Entering Passive Mode (h1,h2,h3,h4,p1,p2)". The address is read only to find the port
// after it, and it is held to the same form: a reply that gets the numbers wrong is no
// reply to trust for the port either.
std::optional<int> passivePort(std::string_view text227) {
    std::array<std::uint64_t, 6> numbers{};
    std::size_t found = 0;
    for (std::size_t i = 0; i < text227.size() && found < numbers.size();) {
        if (!isDigit(text227[i])) {
            ++i;
            continue;
        }
        if (i > 0 && text227[i - 1] == '-')
            return std::nullopt;
        const std::size_t length = digitsAt(text227, i);
        numbers[found++] = valueOf(text227.substr(i, length), 256);
        i += length;
    }
    if (found < numbers.size() ||
        std::any_of(numbers.begin(), numbers.end(), [](std::uint64_t n) { return n > 255; }))
        return std::nullopt;
    const auto port = static_cast<int>(numbers[4] * 256 + numbers[5]);
    if (port == 0)
        return std::nullopt;
    return port;
}

std::optional<int> extendedPassivePort(std::string_view text229) {
    for (std::size_t open = text229.find('('); open != std::string_view::npos;
         open = text229.find('(', open + 1)) {
        if (const std::optional<int> port = extendedPortAt(text229, open))
            return port;
    }
    return std::nullopt;
}

// "150 Opening BINARY mode data connection for x (1234 bytes)." Many servers name the size of
// the file they are about to send; a transfer that ends short of it is not complete, whatever
// the closing reply says. Nineteen digits always fit in 64 bits; no recipe comes near.
std::optional<std::uint64_t> announcedSize(std::string_view text150) {
    constexpr std::size_t maxDigits = 19;
    constexpr std::string_view unit = " bytes)";
    const std::size_t open = text150.rfind('(');
    if (open == std::string_view::npos)
        return std::nullopt;
    const std::size_t length = digitsAt(text150, open + 1);
    if (length == 0 || length > maxDigits || text150.substr(open + 1 + length, unit.size()) != unit)
        return std::nullopt;
    return valueOf(text150.substr(open + 1, length), UINT64_MAX);
}

} // namespace quendelin::ftp

namespace quendelin::ftp {

std::optional<std::uint64_t> sizeFact(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), isDigit))
        return std::nullopt;
    std::uint64_t size = 0;
    for (const char c : text)
        size = size * 10 + static_cast<std::uint64_t>(c - '0');
    return size;
}

std::optional<std::int64_t> modificationFact(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (text.size() > 14) {
        // Only a fraction of a second may follow, and it changes nothing the listing knows.
        const std::string_view fraction = text.substr(14);
        if (fraction.size() < 2 || fraction[0] != '.' ||
            !std::all_of(fraction.begin() + 1, fraction.end(), isDigit))
            return std::nullopt;
        text = text.substr(0, 14);
    }
    if (text.size() != 14 || !std::all_of(text.begin(), text.end(), isDigit))
        return std::nullopt;
    const auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    const int year = number(0, 4), month = number(4, 2), day = number(6, 2);
    const int hour = number(8, 2), minute = number(10, 2), second = number(12, 2);
    static constexpr std::array<int, 12> daysIn = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > daysIn[month - 1] ||
        (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    // Days since 1970 of the proleptic Gregorian calendar (H. Hinnant's days_from_civil).
    const int y = month <= 2 ? year - 1 : year;
    const std::int64_t era = y / 400;
    const std::int64_t yearOfEra = y - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const std::int64_t days = era * 146097 + dayOfEra - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + std::min(second, 59);
}

} // namespace quendelin::ftp
