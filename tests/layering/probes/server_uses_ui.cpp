// Must not compile: the server exchange sees nothing of the windows above it.
#include "main_window.hpp"
