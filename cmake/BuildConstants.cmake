# The program takes no settings at run time: the library directory and the server account
# are compiled in (built_in/). A deployment and the demo set them here.
set(QUENDELIN_LIBRARY_DIR "~/.local/share/quendelin/library" CACHE STRING
    "Recipe library directory: absolute, or ~/ for the home directory of the user running it")
set(QUENDELIN_FTP_HOST "ftp.quendelin.de" CACHE STRING "Host name of the shared recipe server")
set(QUENDELIN_FTP_PORT "21" CACHE STRING "FTP port of the shared recipe server")
set(QUENDELIN_FTP_USER "quendelin" CACHE STRING "Account name on the recipe server")
set(QUENDELIN_FTP_PASSWORD "rezepte42" CACHE STRING "Password of that account")
set(QUENDELIN_FTP_CONNECTIONS "4" CACHE STRING
    "Control connections that the downloads of one refresh may use at most (1: one connection)")
set(QUENDELIN_FTP_TLS "when-offered" CACHE STRING
    "FTP over TLS: when-offered (plain text with a server that refuses AUTH TLS), required, off")
set_property(CACHE QUENDELIN_FTP_TLS PROPERTY STRINGS when-offered required off)
set(QUENDELIN_FTP_CA_FILE "" CACHE FILEPATH
    "CA certificates (PEM) compiled in for checking the server's certificate; empty: the system's trust store")
