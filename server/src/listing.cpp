#include "listing.hpp"

#include "cp1252.hpp"

#include <algorithm>
#include <array>

namespace quendelin {
namespace {

struct Field {
    std::size_t begin, end;
};

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), isDigit);
}

int number(std::string_view digits) {
    int value = 0;
    for (const char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

// 1..12, or 0 when the text is no month of the listing.
int monthOf(std::string_view s) {
    static constexpr std::array<std::string_view, 12> names = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    if (s.size() != 3)
        return 0;
    std::string lower;
    for (const char c : s)
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const auto found = std::find(names.begin(), names.end(), lower);
    return found == names.end() ? 0 : static_cast<int>(found - names.begin()) + 1;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

std::int64_t yearOf(std::int64_t secondsSince1970) {
    // Walks from a year that is surely not too late; at most two steps.
    std::int64_t year = 1970 + secondsSince1970 / (366 * 86400);
    while (daysFromCivil(year + 1, 1, 1) * 86400 <= secondsSince1970)
        ++year;
    return year;
}

// "12:34" or "2:05": the minutes since midnight, or -1.
int minutesOf(std::string_view s) {
    const std::size_t colon = s.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || s.size() - colon != 3)
        return -1;
    const std::string_view hours = s.substr(0, colon);
    const std::string_view minutes = s.substr(colon + 1);
    if (!allDigits(hours) || !allDigits(minutes) || number(hours) > 23 || number(minutes) > 59)
        return -1;
    return number(hours) * 60 + number(minutes);
}

// The three fields month, day, and time or year, starting at `month`; nothing when they are
// not such fields. A time and a year both make a date that can be read.
bool readDate(std::string_view line, const std::vector<Field>& fields, std::size_t month,
              std::int64_t now, std::optional<std::int64_t>& modified) {
    const auto text = [&](std::size_t i) {
        return line.substr(fields[i].begin, fields[i].end - fields[i].begin);
    };
    const int monthNumber = monthOf(text(month));
    const std::string_view day = text(month + 1);
    const std::string_view timeOrYear = text(month + 2);
    if (monthNumber == 0 || day.size() > 2 || !allDigits(day) || number(day) < 1 ||
        number(day) > 31)
        return false;
    const int minutes = minutesOf(timeOrYear);
    if (minutes >= 0) {
        // Without a year: this year, unless that lies ahead (a day of slack for the server's
        // time zone), then last year.
        std::int64_t year = yearOf(now);
        std::int64_t at = daysFromCivil(year, monthNumber, number(day)) * 86400 + minutes * 60;
        if (at > now + 86400)
            at = daysFromCivil(--year, monthNumber, number(day)) * 86400 + minutes * 60;
        modified = at;
        return true;
    }
    if (timeOrYear.size() == 4 && allDigits(timeOrYear)) {
        modified = daysFromCivil(number(timeOrYear), monthNumber, number(day)) * 86400;
        return true;
    }
    return false;
}

// "2026-01-02 12:34", as some servers list with ISO dates.
bool readIsoDate(std::string_view line, const std::vector<Field>& fields, std::size_t date,
                 std::optional<std::int64_t>& modified) {
    const std::string_view day =
        line.substr(fields[date].begin, fields[date].end - fields[date].begin);
    const std::string_view time =
        line.substr(fields[date + 1].begin, fields[date + 1].end - fields[date + 1].begin);
    const int minutes = minutesOf(time);
    if (day.size() != 10 || day[4] != '-' || day[7] != '-' || !allDigits(day.substr(0, 4)) ||
        !allDigits(day.substr(5, 2)) || !allDigits(day.substr(8, 2)) || minutes < 0)
        return false;
    const int month = number(day.substr(5, 2));
    const int dayOfMonth = number(day.substr(8, 2));
    if (month < 1 || month > 12 || dayOfMonth < 1 || dayOfMonth > 31)
        return false;
    modified = daysFromCivil(number(day.substr(0, 4)), month, dayOfMonth) * 86400 + minutes * 60;
    return true;
}

std::uint64_t sizeOf(std::string_view digits) {
    std::uint64_t value = 0;
    for (const char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

// The name is what follows the blank after the field that ends at `fieldEnd`; any further blank
// is the name's own. For a link it ends before " -> ".
bool nameAfter(std::string_view line, std::size_t fieldEnd, std::string_view size,
               std::optional<std::int64_t> modified, RemoteFile& file) {
    const std::size_t nameStart = fieldEnd + 1;
    if (nameStart >= line.size())
        return false;
    std::string_view name = line.substr(nameStart);
    if (line[0] == 'l') {
        const std::size_t arrow = name.find(" -> ");
        if (arrow != std::string_view::npos)
            name = name.substr(0, arrow);
    }
    if (name.empty())
        return false;
    file.name = Cp1252::toUtf8(name);
    file.type = line[0];
    file.size = sizeOf(size);
    file.modified = modified;
    return true;
}

bool readLine(std::string_view line, std::int64_t now, RemoteFile& file) {
    // The fields up to the name; the name itself is taken from the line as it stands.
    std::vector<Field> fields;
    for (std::size_t pos = 0; pos < line.size() && fields.size() < 12;) {
        while (pos < line.size() && isBlank(line[pos]))
            ++pos;
        const std::size_t begin = pos;
        while (pos < line.size() && !isBlank(line[pos]))
            ++pos;
        if (pos > begin)
            fields.push_back({begin, pos});
    }
    // Type and permissions: "-rw-r--r--", maybe followed by "+", "@" or ".".
    if (fields.empty() || fields[0].end - fields[0].begin < 10 ||
        std::string_view("-dlbcps").find(line[0]) == std::string_view::npos)
        return false;

    // The size stands right before the date; the owner, and sometimes the group, before it.
    for (std::size_t date = 3; date + 1 < fields.size(); ++date) {
        const std::string_view size =
            line.substr(fields[date - 1].begin, fields[date - 1].end - fields[date - 1].begin);
        if (!allDigits(size))
            continue;
        std::optional<std::int64_t> modified;
        if (date + 2 < fields.size() && readDate(line, fields, date, now, modified))
            return nameAfter(line, fields[date + 2].end, size, modified, file);
        if (readIsoDate(line, fields, date, modified))
            return nameAfter(line, fields[date + 1].end, size, modified, file);
    }
    // A date of another form: the name after the eighth field, as in the classic long form, and
    // no time, so that the file is always fetched.
    if (fields.size() > 8) {
        const std::string_view size = line.substr(fields[4].begin, fields[4].end - fields[4].begin);
        return nameAfter(line, fields[7].end, allDigits(size) ? size : "0", std::nullopt, file);
    }
    return false;
}

} // namespace

Listing parseListing(std::string_view text, std::int64_t now) {
    Listing listing;
    bool first = true;
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        const std::string_view line = text.substr(0, end);
        std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end != std::string_view::npos && text[end] == '\r' && next < text.size() &&
            text[next] == '\n')
            ++next;
        text.remove_prefix(next);

        if (std::all_of(line.begin(), line.end(), isBlank))
            continue;
        const bool total = first && line.starts_with("total");
        first = false;
        if (total)
            continue;
        RemoteFile file;
        if (readLine(line, now, file))
            listing.files.push_back(std::move(file));
        else
            ++listing.unreadableLines;
    }
    // The program works through the listing from its last line to its first.
    std::reverse(listing.files.begin(), listing.files.end());
    return listing;
}

} // namespace quendelin
