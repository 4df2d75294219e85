#!/usr/bin/python3
"""A real FTP server for the tests: pyftpdlib on loopback, one account whose home is ROOT.

Usage: pyftpd.py --root DIR --user U --password P --port-file FILE [--port N]
                 [--listen ADDR] [--no-pasv]
                 [--tls-certificate PEM --tls-key PEM [--tls-refuse-prot]]

--listen names the address to listen on: 127.0.0.1 (the default) or ::1.
--no-pasv makes the server not know PASV at all ("500 Command "PASV" not understood."), as
a server set up for extended passive mode only does; EPSV works as ever.

With port 0 (the default) the system picks a free port; the port actually bound is written
to FILE once the server listens, so a test waits for that file and then connects.
Names travel as raw bytes both ways: Windows-1252 names from the client reach the disk
unchanged, and names on disk reach the client unchanged.
With --tls-certificate (a certificate chain) and --tls-key, it speaks FTP over TLS (AUTH TLS)
and requires it for the login and for every data connection (pyftpdlib's TLS_FTPHandler, which
needs pyOpenSSL). With --tls-refuse-prot as well it refuses PROT P (536) and sends the data in
plain text: TLS for the login only.
"""

import argparse
import logging
import os
import signal

from pyftpdlib import handlers
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import FTPServer


class ByteNameHandler(FTPHandler):
    # pyftpdlib decodes commands as UTF-8 and would replace the bytes of a Windows-1252
    # name; surrogateescape carries them through to the file system and back.
    unicode_errors = "surrogateescape"

    def push(self, s):
        handlers.asynchat.async_chat.push(self, s.encode("utf8", self.unicode_errors))


class EpsvOnlyHandler(ByteNameHandler):
    proto_cmds = {verb: info for verb, info in ByteNameHandler.proto_cmds.items()
                  if verb != "PASV"}


def tls_handler(certificate, key, refuse_prot):
    """ByteNameHandler's behaviour over TLS, required for the login and the data (or for the
    login only, with PROT P refused)."""
    from pyftpdlib.handlers import TLS_FTPHandler

    class ByteNameTlsHandler(TLS_FTPHandler):
        unicode_errors = ByteNameHandler.unicode_errors
        push = ByteNameHandler.push
        certfile = certificate
        keyfile = key
        tls_control_required = True
        tls_data_required = not refuse_prot

        def ftp_PROT(self, line):
            if refuse_prot and line.upper() == "P":
                self.respond("536 Requested PROT level not supported by mechanism.")
            else:
                TLS_FTPHandler.ftp_PROT(self, line)

    return ByteNameTlsHandler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--listen", default="127.0.0.1")
    parser.add_argument("--no-pasv", action="store_true")
    parser.add_argument("--tls-certificate")
    parser.add_argument("--tls-key")
    parser.add_argument("--tls-refuse-prot", action="store_true")
    args = parser.parse_args()
    if bool(args.tls_certificate) != bool(args.tls_key):
        parser.error("--tls-certificate and --tls-key go together")

    if args.tls_certificate and args.no_pasv:
        parser.error("--no-pasv and TLS do not go together here")
    handler = EpsvOnlyHandler if args.no_pasv else ByteNameHandler
    if args.tls_certificate:
        handler = tls_handler(os.path.abspath(args.tls_certificate),
                              os.path.abspath(args.tls_key), args.tls_refuse_prot)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, os.path.abspath(args.root), perm="elradfmwMT")
    handler.authorizer = authorizer
    handler.banner = "pyftpd ready"
    # A wrong password is answered at once; the tests have no brute force to slow down.
    handler.auth_failed_timeout = 0.05
    handler.permit_foreign_addresses = False
    handler.masquerade_address = None

    server = FTPServer((args.listen, args.port), handler)

    def stop(_signum, _frame):
        # serve_forever catches this, closes every connection and returns.
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    port = server.socket.getsockname()[1]
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    # The rename makes the port appear all at once, never half-written.
    os.replace(tmp, args.port_file)

    config_logging(level=logging.WARNING)
    server.serve_forever(timeout=0.5)


if __name__ == "__main__":
    main()
