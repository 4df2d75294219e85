#include "built_in.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace quendelin {
namespace {

// The home directory as the password database names it for the user running the test.
std::filesystem::path homeOfThisUser() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr ? std::filesystem::path(entry->pw_dir) : std::filesystem::path();
}

TEST(BuiltIn, ATildeMeansTheHomeDirectoryOfThePasswordDatabase) {
    ASSERT_FALSE(homeOfThisUser().empty());
    // Whatever the environment says: the program reads no variable.
    ASSERT_EQ(::setenv("HOME", "/somewhere/else", 1), 0);
    EXPECT_EQ(BuiltIn::resolveHome("~/.local/share/quendelin/library"),
              homeOfThisUser() / ".local/share/quendelin/library");
    EXPECT_EQ(BuiltIn::resolveHome("/srv/rezepte"), std::filesystem::path("/srv/rezepte"));
    // Only "~/" is the home; a name after the tilde would be another user's.
    EXPECT_EQ(BuiltIn::resolveHome("~anna/rezepte"), std::filesystem::path("~anna/rezepte"));
}

TEST(BuiltIn, TheAccountHasTheRecipeDirectoryAndAConnectionCount) {
    const ServerAccount account = BuiltIn::account();
    EXPECT_EQ(account.directory, "zeb");
    EXPECT_GE(account.connections, 1);
    EXPECT_FALSE(account.host.empty());
}

} // namespace
} // namespace quendelin
