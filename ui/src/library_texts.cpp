/*
 * Reads recipe texts on one worker thread and posts them to the window thread in timed batches.
 * start stops any earlier reading, raises generation_ and runs run on a new thread. stop sets
 * stopping_, joins the thread, and then raises generation_ again.
 */
#include "library_texts.hpp"

#include "recipe_library.hpp"
#include "recipe_search.hpp"

#include <QMetaObject>
#include <chrono>

namespace quendelin {

LibraryTexts::LibraryTexts(std::function<void(Batch)> deliver, QObject* parent)
    : QObject(parent)
    , deliver_(std::move(deliver)) {}

LibraryTexts::~LibraryTexts() {
    stop();
}

void LibraryTexts::start(const std::filesystem::path& dir,
                         std::shared_ptr<const std::vector<std::string>> names) {
    stop();
    stopping_ = false;
    const unsigned generation = ++generation_;
    thread_ = std::thread([this, dir, names = std::move(names), generation] {
        run(dir, *names, generation);
    });
}

void LibraryTexts::stop() {
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    // Raised after the join, so even the last batch that thread posted fails the check on
    // delivery.
    ++generation_;
}

void LibraryTexts::run(const std::filesystem::path& dir, const std::vector<std::string>& names,
                       unsigned generation) {
    using Clock = std::chrono::steady_clock;
    constexpr auto batchTime = std::chrono::milliseconds(100);
    const auto post = [this, generation](Batch batch) {
        if (batch.empty())
            return;
        // Runs on the window's thread; `this` lives there and outlives every queued call of
        // its own (Qt drops them with it).
        QMetaObject::invokeMethod(
            this,
            [this, generation, batch = std::move(batch)]() mutable {
                if (generation == generation_)
                    deliver_(std::move(batch));
            },
            Qt::QueuedConnection);
    };

    Batch batch;
    std::size_t total = 0;
    Clock::time_point posted = Clock::now();
    for (std::size_t entry = 0; entry < names.size() && !stopping_; ++entry) {
        std::optional<std::string> text =
            RecipeSearch::readText(RecipeLibrary::pathOf(dir, names[entry]));
        if (!text)
            continue;
        total += text->size();
        // The file that pushes the total over the limit is dropped as well, and reading ends.
        if (total > RecipeSearch::maxTextBytes)
            break;
        batch.emplace_back(entry, std::move(*text));
        // Checked only after a text has been added, so unreadable files never cause a post.
        if (Clock::now() - posted >= batchTime) {
            post(std::move(batch));
            batch.clear();
            posted = Clock::now();
        }
    }
    // A stopped reading sends nothing more. Otherwise the rest is sent, and post skips it when it
    // is empty.
    if (!stopping_)
        post(std::move(batch));
}

} // namespace quendelin
