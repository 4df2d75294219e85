#include "ftp_reply.hpp"

#include <algorithm>
#include <array>

namespace quendelin::ftp {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "123 text", "123-text" or "123": the code, or 0 when the line opens no reply.
int codeOf(std::string_view line) {
    if (line.size() < 3 || line[0] < '1' || line[0] > '5' || !isDigit(line[1]) || !isDigit(line[2]))
        return 0;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-')
        return 0;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

} // namespace

void ReplyReader::feed(std::string_view bytes) {
    if (!broken_)
        input_.append(bytes);
}

std::optional<Reply> ReplyReader::next() {
    if (broken_)
        return std::nullopt;
    int code = 0;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = input_.find('\n', begin);
        if (end == std::string::npos) {
            // Still arriving; but no reply, finished or not, grows past the bound.
            if (input_.size() > maxReplyBytes)
                broken_ = true;
            return std::nullopt;
        }
        if (end + 1 > maxReplyBytes) {
            broken_ = true;
            return std::nullopt;
        }
        std::string_view line(input_.data() + begin, end - begin);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        begin = end + 1;
        if (code == 0) {
            code = codeOf(line);
            if (code == 0) {
                broken_ = true;
                return std::nullopt;
            }
            if (line.size() > 3 && line[3] == '-')
                continue;
        } else if (codeOf(line) != code || (line.size() > 3 && line[3] == '-')) {
            continue; // a line inside a reply of several lines: anything may stand there
        }
        Reply reply;
        reply.code = code;
        reply.text = std::string(line.size() > 4 ? line.substr(4) : std::string_view());
        // A CR alone is no line end, but it has no place in a line's text either.
        std::replace(reply.text.begin(), reply.text.end(), '\r', ' ');
        input_.erase(0, begin);
        return reply;
    }
}

bool ReplyReader::broken() const {
    return broken_;
}

bool ReplyReader::hasPartial() const {
    return !input_.empty();
}

void ReplyReader::clear() {
    input_.clear();
    broken_ = false;
}

std::optional<int> passivePort(std::string_view text) {
    std::array<long, 6> numbers{};
    std::size_t found = 0;
    for (std::size_t i = 0; i < text.size() && found < numbers.size();) {
        if (!isDigit(text[i])) {
            ++i;
            continue;
        }
        // "-94" is no port number, whatever the digits after the sign say.
        if (i > 0 && text[i - 1] == '-')
            return std::nullopt;
        long value = 0;
        for (; i < text.size() && isDigit(text[i]); ++i)
            value = std::min(value * 10 + (text[i] - '0'), 100000L);
        if (value > 255)
            return std::nullopt;
        numbers[found++] = value;
    }
    if (found < numbers.size())
        return std::nullopt;
    const auto port = static_cast<int>(numbers[4] * 256 + numbers[5]);
    return port > 0 ? std::optional<int>(port) : std::nullopt;
}

std::optional<int> extendedPassivePort(std::string_view text) {
    const std::size_t open = text.find('(');
    if (open == std::string_view::npos)
        return std::nullopt;
    const std::size_t close = text.find(')', open);
    if (close == std::string_view::npos)
        return std::nullopt;
    const std::string_view inside = text.substr(open + 1, close - open - 1);
    if (inside.size() < 5)
        return std::nullopt;
    const char d = inside[0];
    if (d < 33 || d > 126 || isDigit(d) || inside[1] != d || inside[2] != d || inside.back() != d)
        return std::nullopt;
    const std::string_view digits = inside.substr(3, inside.size() - 4);
    if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), isDigit))
        return std::nullopt;
    int port = 0;
    for (const char c : digits)
        port = port * 10 + (c - '0');
    return port >= 1 && port <= 65535 ? std::optional<int>(port) : std::nullopt;
}

std::optional<std::uint64_t> announcedSize(std::string_view text) {
    const std::size_t open = text.rfind('(');
    if (open == std::string_view::npos)
        return std::nullopt;
    const std::size_t unit = text.find(" bytes)", open);
    if (unit == std::string_view::npos || unit == open + 1 || unit - open - 1 > 19)
        return std::nullopt;
    std::uint64_t size = 0;
    for (std::size_t i = open + 1; i < unit; ++i) {
        if (!isDigit(text[i]))
            return std::nullopt;
        size = size * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    return size;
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
