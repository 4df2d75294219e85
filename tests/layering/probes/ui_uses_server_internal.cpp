// Must not compile: the windows see the server's public headers only, not its FTP connection.
#include "ftp_connection.hpp"
