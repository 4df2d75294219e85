#pragma once

#include "server_account.hpp"

#include <filesystem>
#include <string_view>

// The values compiled into the program: the recipe library and the server account. Nothing
// reads them from a file, the environment or the command line. Each build of the program
// links one library of these values: the real ones, or those of the end-to-end check.
namespace quendelin::BuiltIn {

// The shared server, with the recipe directory "zeb".
ServerAccount account();

// The library directory for the user who runs the program: resolveHome() of the compiled-in
// path.
std::filesystem::path libraryDir();

// A path that starts with "~/" lies in the home directory of the user running the program,
// as the password database names it (never an environment variable); any other path is taken
// as it is. Empty when that user has no home directory.
std::filesystem::path resolveHome(std::string_view path);

} // namespace quendelin::BuiltIn
