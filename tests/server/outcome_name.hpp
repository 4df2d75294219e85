/*
 * Maps each PublishOutcome to its enumerator's name as text, so test failure messages show the
 * outcome by name and not as a number.
 */
#pragma once

#include "recipe_publisher.hpp"

namespace quendelin::testing {

// A publication's outcome by name, for failure messages.
inline const char* outcomeName(PublishOutcome outcome) {
    switch (outcome) {
    case PublishOutcome::NotConnected:
        return "NotConnected";
    case PublishOutcome::NotSecure:
        return "NotSecure";
    case PublishOutcome::NameTaken:
        return "NameTaken";
    case PublishOutcome::NotSaved:
        return "NotSaved";
    case PublishOutcome::NotWritten:
        return "NotWritten";
    case PublishOutcome::NotUploaded:
        return "NotUploaded";
    case PublishOutcome::PublishedAndRefreshed:
        return "PublishedAndRefreshed";
    case PublishOutcome::PublishedNotRefreshed:
        return "PublishedNotRefreshed";
    }
    // Reached only by a value outside the listed enumerators, such as one cast from an integer.
    return "?";
}

} // namespace quendelin::testing
