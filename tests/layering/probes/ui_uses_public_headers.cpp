// Must compile: what the windows may use of every layer below them. It shows that the probes
// that must not compile fail for their include alone.
#include "server_account.hpp"
#include "library_refresh.hpp"
#include "main_window.hpp"
#include "recipe_file.hpp"
