#include "library_refresh.hpp"

#include "atomic_file.hpp"
#include "recipe_library.hpp"
#include "remote_name.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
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

// Whether the library file still holds what the last refresh stored for this listing line: a
// download gives the file the listed time, to the second, and any change since gives it
// another (a write within that very second shows in the nanoseconds). A listing whose time
// cannot be read tells nothing.
bool holdsAlready(const fs::path& file, const RemoteFile& remote) {
    struct stat info {};
    return remote.modified && ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           static_cast<std::uint64_t>(info.st_size) == remote.size &&
           static_cast<std::int64_t>(info.st_mtim.tv_sec) == *remote.modified &&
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
    std::optional<std::int64_t> modified;
};

// The downloads of one refresh, shared by the connections that carry them out.
class Downloads {
public:
    Downloads(std::vector<Job> jobs, fs::path libraryDir, const std::atomic<bool>& stop)
        : jobs_(std::move(jobs))
        , libraryDir_(std::move(libraryDir))
        , stop_(stop) {}

    // Takes jobs until there are none left, the connection breaks or the refresh stops.
    void carryOut(ServerSession& session) {
        while (!stop_ && session.isOpen()) {
            const std::optional<Job> job = next();
            if (!job)
                return;
            const Fetched fetched = session.fetch(job->name, libraryDir_);
            const std::lock_guard lock(mutex_);
            switch (fetched.status) {
            case Fetched::Status::Delivered:
                setModified(fetched.temp, job->modified);
                delivered_.push_back(
                    {job->order, {fetched.temp, RecipeLibrary::pathOf(libraryDir_, job->name)}});
                ++finished_;
                break;
            case Fetched::Status::Refused:
                break;
            case Fetched::Status::Failed:
            case Fetched::Status::NotStored:
                // A transfer cut short by the user's cancel is no failure of the server's.
                if (!stop_)
                    ++failed_;
                break;
            }
        }
    }

    std::size_t finished() const { return finished_; }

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
            report.failed += jobs_.size() - taken_;
    }

private:
    std::optional<Job> next() {
        const std::lock_guard lock(mutex_);
        if (taken_ == jobs_.size())
            return std::nullopt;
        return jobs_[taken_++];
    }

    const std::vector<Job> jobs_;
    const fs::path libraryDir_;
    const std::atomic<bool>& stop_;
    std::mutex mutex_;
    std::size_t taken_ = 0;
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
    if (!session.connect(account, keepGoing))
        return report;
    report.connected = true;
    // Without "zeb" the login directory is copied, as it always was.
    const bool inDirectory = session.changeDirectory(account.directory);
    const bool listed = session.list();
    const Listing& listing = session.listing();
    // A listing of another form yields lines but no names: it was not understood.
    report.listed = listed && !(listing.files.empty() && listing.unreadableLines > 0);
    if (!report.listed)
        return report;

    std::vector<Job> jobs;
    for (const RemoteFile& file : listing.files) {
        // Hostile names ("..", "a/b", control characters) are never fetched.
        if (!RemoteName::isPlainFileName(file.name))
            continue;
        ++report.entries;
        if (holdsAlready(RecipeLibrary::pathOf(libraryDir, file.name), file)) {
            ++report.stored;
            ++report.unchanged;
            continue;
        }
        jobs.push_back({jobs.size(), file.name, file.modified});
    }
    progress = {ExchangeProgress::Step::Copying, report.unchanged, report.entries};

    Downloads work(jobs, libraryDir, stop);
    downloads = &work;
    std::atomic<int> helpersRunning = 0;
    {
        std::vector<std::jthread> helpers;
        const auto wanted = static_cast<std::size_t>(std::max(account.connections, 1) - 1);
        const std::size_t extra = jobs.size() > 1 ? std::min(wanted, jobs.size() - 1) : 0;
        for (std::size_t i = 0; i < extra; ++i) {
            try {
                ++helpersRunning;
                helpers.emplace_back([&] {
                    ServerSession helper;
                    if (helper.connect(account, [&] { return !stop; }) &&
                        (!inDirectory || helper.changeDirectory(account.directory)))
                        work.carryOut(helper);
                    helper.close();
                    --helpersRunning;
                });
            } catch (const std::system_error&) {
                --helpersRunning; // fewer connections, same refresh
            }
        }
        work.carryOut(session);
        // The other connections finish their files; the observer still hears how far they got.
        while (helpersRunning > 0) {
            keepGoing();
            std::this_thread::sleep_for(20ms);
        }
    }
    work.commit(report);
    if (stop)
        session.close();
    return report;
}

} // namespace quendelin::LibraryRefresh
