#pragma once

#include <cstddef>
#include <functional>

namespace quendelin {

// Where a refresh or a publication stands, for the window that shows it.
struct ExchangeProgress {
    enum class Step {
        Connecting, // connecting and logging in
        Publishing, // a publication's name check and upload
        Copying,    // a refresh copies the server's files
    };
    Step step = Step::Connecting;
    std::size_t done = 0;  // while copying: entries stored or found unchanged so far
    std::size_t total = 0; // while copying: the entries of the listing
    // Whether an answer of false is heeded now: not while a publication's upload runs, which
    // would leave half a recipe on the server.
    bool cancellable = true;
};

// Called on the thread that runs the exchange, between its waits and at least every tenth of
// a second. False ends a refresh as soon as it can (files already complete are kept), and a
// publication while nothing of it has been sent; during a publication's upload, the answer is
// not heeded (`cancellable` says when).
using ExchangeObserver = std::function<bool(const ExchangeProgress&)>;

} // namespace quendelin
