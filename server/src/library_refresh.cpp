#include "library_refresh.hpp"

#include "atomic_file.hpp"
#include "recipe_library.hpp"
#include "file_name.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>

namespace quendelin::LibraryRefresh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// No refresh runs this long, so no running refresh still uses a temp file this old.
constexpr auto kLeftoverAge = std::chrono::seconds(1h);

// An extra connection costs a login, about as many round trips as a file or two; it pays only
// for a few files at least, and every login of the one shared account counts against the
// server's limits for the whole community.
constexpr std::size_t kFilesPerConnection = 4;

// Whether the library file still holds what the last refresh stored for this file: a
// download gives the file the server's time, to the second, and any change since gives it
// another (a write within that very second shows in the nanoseconds). A file whose time
// cannot be known tells nothing.
bool holdsAlready(const fs::path& file, std::optional<std::uint64_t> size,
                  std::optional<std::int64_t> modified) {
    struct stat info {};
    return size && modified && ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           static_cast<std::uint64_t>(info.st_size) == *size &&
           static_cast<std::int64_t>(info.st_mtim.tv_sec) == *modified &&
           info.st_mtim.tv_nsec == 0;
}

void setModified(const fs::path& file, std::optional<std::int64_t> modified) {
    if (!modified)
        return;
    const timespec times[2] = {{0, UTIME_NOW}, {static_cast<time_t>(*modified), 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

struct Job {
    std::size_t order; // in the listing, which decides which file wins a name listed twice
    std::string name;
    std::optional<std::uint64_t> size; // what a whole copy holds, when known exactly
    std::optional<std::int64_t> modified;
    bool retried = false;
};

// The downloads of one refresh, shared by the connections that carry them out.
class Downloads {
public:
    Downloads(const std::vector<Job>& jobs, fs::path libraryDir, const std::atomic<bool>& stop)
        : waiting_(jobs.begin(), jobs.end())
        , libraryDir_(std::move(libraryDir))
        , stop_(stop) {}

    // Takes jobs until there are none left, the connection breaks or the refresh stops.
    void carryOut(ServerSession& session) {
        while (!stop_ && session.isOpen()) {
            std::optional<Job> job = take();
            if (!job)
                return;
            const Fetched fetched = session.fetch(job->name, libraryDir_, job->size);
            const std::lock_guard lock(mutex_);
            --inFlight_;
            switch (fetched.status) {
            case Fetched::Status::Delivered:
                setModified(fetched.temp, job->modified);
                delivered_.push_back(
                    {job->order, {fetched.temp, RecipeLibrary::pathOf(libraryDir_, job->name)}});
                ++finished_;
                break;
            case Fetched::Status::Failed:
                // A connection that broke says nothing about the file: another connection
                // may still bring it, once.
                if (!stop_ && !session.isOpen() && !job->retried) {
                    job->retried = true;
                    waiting_.push_back(std::move(*job));
                    break;
                }
                [[fallthrough]];
            case Fetched::Status::Missing:
            case Fetched::Status::Refused:
            case Fetched::Status::NotStored:
                // A transfer cut short by the user's cancel is no failure of the server's.
                if (!stop_)
                    ++failed_;
                break;
            }
        }
    }

    std::size_t finished() const { return finished_; }

    // No file waits for a connection and none is on its way: a connection that is still
    // logging in has nothing left to do.
    bool idle() const {
        const std::lock_guard lock(mutex_);
        return waiting_.empty() && inFlight_ == 0;
    }

    bool waiting() const {
        const std::lock_guard lock(mutex_);
        return !waiting_.empty();
    }

    // Puts the delivered files in place, in listing order; counts what could not be placed,
    // and, unless the refresh was cancelled, what no connection was left to fetch.
    void commit(RefreshReport& report) {
        std::sort(delivered_.begin(), delivered_.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<AtomicFile::Staged> staged;
        for (const auto& [order, file] : delivered_)
            staged.push_back(file);
        for (const bool placed : AtomicFile::commit(staged))
            ++(placed ? report.stored : report.failed);
        report.failed += failed_;
        if (!stop_)
            report.failed += waiting_.size();
    }

private:
    std::optional<Job> take() {
        const std::lock_guard lock(mutex_);
        if (waiting_.empty())
            return std::nullopt;
        Job job = std::move(waiting_.front());
        waiting_.pop_front();
        ++inFlight_;
        return job;
    }

    std::deque<Job> waiting_;
    const fs::path libraryDir_;
    const std::atomic<bool>& stop_;
    mutable std::mutex mutex_;
    std::size_t inFlight_ = 0;
    std::size_t failed_ = 0;
    std::atomic<std::size_t> finished_ = 0;
    std::vector<std::pair<std::size_t, AtomicFile::Staged>> delivered_;
};

} // namespace

RefreshReport run(ServerSession& session, const ServerAccount& account, const fs::path& libraryDir,
                  const ExchangeObserver& observer) {
    RefreshReport report;
    std::atomic<bool> stop = false;
    ExchangeProgress progress;
    const Downloads* downloads = nullptr;
    // The session's own connection asks this between its waits; the extra connections only
    // look at `stop`, so that the observer is called on the caller's thread alone.
    const auto keepGoing = [&] {
        if (stop)
            return false;
        if (downloads != nullptr)
            progress.done = report.unchanged + downloads->finished();
        if (observer && !observer(progress)) {
            report.cancelled = true;
            stop = true;
        }
        return !stop.load();
    };

    AtomicFile::removeLeftovers(libraryDir, kLeftoverAge);
    const ForgetKeepGoing forget{session};
    if (!session.connect(account, keepGoing)) {
        report.insecure = session.insecure();
        return report;
    }
    report.connected = true;
    // Without "zeb" the login directory is copied, as it always was.
    const bool inDirectory = session.changeDirectory(account.directory);
    const bool listed = session.list();
    const Listing listing = session.listing();
    // A listing of another form yields lines but no names: it was not understood.
    report.listed = listed && !(listing.files.empty() && listing.unreadableLines > 0);
    if (!report.listed)
        return report;

    std::vector<Job> jobs;
    for (const RemoteFile& file : listing.files) {
        // Hostile names ("..", "a/b", control characters) are never fetched, and neither is
        // a name of the shape of our own temp files, which the library would take for a
        // leftover. Directories are no recipes, and neither is anything but a file or a link.
        if (!FileName::isPlain(file.name) || AtomicFile::isTempName(file.name) ||
            (file.type != '-' && file.type != 'l'))
            continue;
        ++report.entries;
        Job job{jobs.size(), file.name, file.size, file.modified};
        if (file.type == 'l') {
            // The listing gives the link's own size and time, not its target's; the server
            // tells those by the link's name, and the download delivers the target's bytes.
            const ServerSession::Facts facts = session.facts(file.name);
            job.size = facts.size;
            job.modified = facts.modified;
        }
        if (holdsAlready(RecipeLibrary::pathOf(libraryDir, file.name), job.size, job.modified)) {
            ++report.stored;
            ++report.unchanged;
            continue;
        }
        jobs.push_back(std::move(job));
    }
    if (stop) {
        session.close();
        return report;
    }
    progress = {ExchangeProgress::Step::Copying, report.unchanged, report.entries};

    Downloads work(jobs, libraryDir, stop);
    downloads = &work;
    std::atomic<int> helpersRunning = 0;
    {
        std::vector<std::jthread> helpers;
        const auto wanted = static_cast<std::size_t>(std::max(account.connections, 1) - 1);
        const std::size_t extra =
            jobs.empty() ? 0 : std::min(wanted, (jobs.size() - 1) / kFilesPerConnection);
        for (std::size_t i = 0; i < extra; ++i) {
            try {
                ++helpersRunning;
                helpers.emplace_back([&] {
                    ServerSession helper;
                    // A login that has not answered by the time the work is done is given up:
                    // the refresh never waits for a connection it no longer needs.
                    const auto needed = [&] { return !stop && !work.idle(); };
                    if (helper.connect(account, needed, WhenBusy::GiveUp) &&
                        (!inDirectory || helper.changeDirectory(account.directory)))
                        work.carryOut(helper);
                    helper.close();
                    --helpersRunning;
                });
            } catch (const std::system_error&) {
                --helpersRunning; // fewer connections, same refresh
            }
        }
        // The other connections finish their files, and may hand back a file whose connection
        // broke; the observer still hears how far they got.
        for (;;) {
            work.carryOut(session);
            if (helpersRunning == 0 && !(work.waiting() && session.isOpen() && !stop))
                break;
            if (!work.waiting() || !session.isOpen()) {
                keepGoing();
                std::this_thread::sleep_for(20ms);
            }
        }
    }
    // The last count, once every connection is done: the window shows where the work ended.
    progress.done = report.unchanged + work.finished();
    if (observer && !stop)
        observer(progress);
    work.commit(report);
    if (stop)
        session.close();
    return report;
}

} // namespace quendelin::LibraryRefresh
