// Must not compile: the recipe store sees nothing of the server exchange above it.
#include "server_session.hpp"
