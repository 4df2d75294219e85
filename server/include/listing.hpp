#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendelin {

// One line of the server's directory listing.
struct RemoteFile {
    std::string name; // UTF-8; the bytes of the listing decoded from Windows-1252
    char type = '-';  // the first letter of the line: '-' a file, 'd' a directory, 'l' a link
    std::uint64_t size = 0;
    // Seconds since 1970 (UTC) of the listing's month, day and time or year; to the minute at
    // best. None when the line's time cannot be read.
    std::optional<std::int64_t> modified;

    bool operator==(const RemoteFile&) const = default;
};

struct Listing {
    // In the order the program works through them: the last line of the listing first.
    std::vector<RemoteFile> files;
    // Lines with content that name no file (a blank line and a leading "total" line are no
    // such lines): a listing of another form than the Unix long one has only these.
    std::size_t unreadableLines = 0;

    bool operator==(const Listing&) const = default;
};

// Reads the Unix long form that every common server sends: type and permissions, link count,
// owner, group (sometimes left out), size, month, day, time or year, name. The name is
// everything after the blank that follows the time or year, so it keeps its blanks; for a
// link, it ends before " -> ". A time without a year lies within the year before `now`
// (seconds since 1970), as `ls` shows it. Dates of the form "2026-01-02 12:34" are read as
// well; a line whose date has yet another form names the file after its eighth field, without
// a time.
Listing parseListing(std::string_view text, std::int64_t now);

} // namespace quendelin
