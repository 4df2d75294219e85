#pragma once

// What the tests of whole exchanges (a refresh, a publication) check, written out once.

#include "library_refresh.hpp"
#include "outcome_name.hpp"
#include "recipe.hpp"
#include "recipe_publisher.hpp"
#include "server_fixtures.hpp"

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/stat.h>

namespace quendelin {

// A failed comparison shows the whole report, and an outcome by its name.
inline void PrintTo(const RefreshReport& r, std::ostream* os) {
    *os << "{connected " << r.connected << ", listed " << r.listed << ", entries " << r.entries
        << ", stored " << r.stored << ", failed " << r.failed << ", unchanged " << r.unchanged
        << ", cancelled " << r.cancelled << "}";
}

inline void PrintTo(PublishOutcome outcome, std::ostream* os) {
    *os << testing::outcomeName(outcome);
}

namespace testing {

using Clock = std::chrono::steady_clock;

// The counts a refresh reports, written out.
struct Counts {
    bool connected = true, listed = true;
    std::size_t entries = 0, stored = 0, failed = 0, unchanged = 0;
    bool cancelled = false;
};

inline void expectReport(const RefreshReport& report, const Counts& expected) {
    EXPECT_EQ(report.connected, expected.connected) << ::testing::PrintToString(report);
    EXPECT_EQ(report.listed, expected.listed) << ::testing::PrintToString(report);
    EXPECT_EQ(report.entries, expected.entries) << ::testing::PrintToString(report);
    EXPECT_EQ(report.stored, expected.stored) << ::testing::PrintToString(report);
    EXPECT_EQ(report.failed, expected.failed) << ::testing::PrintToString(report);
    EXPECT_EQ(report.unchanged, expected.unchanged) << ::testing::PrintToString(report);
    EXPECT_EQ(report.cancelled, expected.cancelled) << ::testing::PrintToString(report);
}

// Gives a file the modification time of `age` ago (to the second).
inline void setModified(const fs::path& file, std::chrono::seconds age) {
    const auto then = std::chrono::system_clock::now() - age;
    const timespec times[2] = {
        {0, UTIME_NOW}, {static_cast<time_t>(std::chrono::system_clock::to_time_t(then)), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

inline std::int64_t modifiedSecond(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_mtim.tv_sec) : -1;
}

// Bounds far beyond what any test here may take, so that a client that waits for one of them
// shows as a test that took too long, and never as one that passed by luck.
inline ServerAccount withLongBounds(ServerAccount account) {
    using namespace std::chrono_literals;
    account.connectTimeout = 120s;
    account.replyTimeout = 120s;
    account.stallTimeout = 120s;
    return account;
}

// What the tests allow an exchange that must not wait for a bound of withLongBounds().
inline constexpr std::chrono::seconds kPromptly{30};

// An observer that lets a refresh run, but ends it once it has run far longer than any test
// may: a client that would wait for ever then ends as "cancelled", which the tests refuse.
inline ExchangeObserver watchdog(std::chrono::seconds limit = std::chrono::seconds(90)) {
    const auto end = Clock::now() + limit;
    return [end](const ExchangeProgress&) { return Clock::now() < end; };
}

inline Recipe recipeTitled(std::string title) {
    return Recipe{std::move(title), "500 g Mehl\r\n3 Eier", "Verr\u00FChren.", "", "Hanne"};
}

// What one call of publish() did, with the notification counted and the refresh's report.
struct Publication {
    PublishOutcome outcome = PublishOutcome::NotConnected;
    int notified = 0;
    RefreshReport refreshed;
};

inline Publication publish(ServerSession& session, const ServerAccount& account, const Scene& scene,
                           const Recipe& recipe, const ExchangeObserver& observer = {}) {
    Publication result;
    result.outcome = RecipePublisher::publish(
        session, account, scene.library, scene.work, recipe, [&] { ++result.notified; }, observer,
        &result.refreshed);
    return result;
}

} // namespace testing
} // namespace quendelin
