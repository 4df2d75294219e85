#pragma once

#include <QObject>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quendelin {

// Reads the texts of the library's recipes for the search on a thread of its own, so that
// opening the library never waits for hundreds of files. What it has read arrives on the
// window's thread a batch at a time, about every tenth of a second, through `deliver`.
class LibraryTexts : public QObject {
public:
    // Entry (index into the names) and its folded text.
    using Batch = std::vector<std::pair<std::size_t, std::string>>;

    explicit LibraryTexts(std::function<void(Batch)> deliver, QObject* parent = nullptr);
    ~LibraryTexts() override;

    // Starts reading `names` of `dir`, in their order, after stopping a reading that runs.
    // Once their texts together reach RecipeSearch::maxTextBytes, the rest are not read.
    void start(const std::filesystem::path& dir,
               std::shared_ptr<const std::vector<std::string>> names);
    // Ends the reading; nothing it read arrives any more. Waits for at most the file that is
    // being read (a regular file of at most RecipeSearch::maxFileBytes).
    void stop();

private:
    void run(const std::filesystem::path& dir, const std::vector<std::string>& names,
             unsigned generation);

    std::function<void(Batch)> deliver_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    // Batches of an earlier reading may still wait in the event queue; they carry their
    // reading's number and are dropped when it is not the current one.
    unsigned generation_ = 0;
};

} // namespace quendelin
