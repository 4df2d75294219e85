#!/usr/bin/python3
"""A small FTP server that misbehaves on purpose, for what no good server does.

Usage: bad_ftpd.py --root DIR --user U --password P --port-file FILE
                   [--port N] [--listen ADDR] [--commands-file FILE] [fault options]

Without fault options it is a plain passive-mode server for DIR (the account's home):
USER PASS SYST PWD CWD CDUP TYPE EPSV PASV LIST NLST RETR STOR SIZE MDTM DELE MKD NOOP QUIT.
It listens on ADDR (127.0.0.1 unless --listen says otherwise, e.g. ::1), and so do its data
ports. EPSV answers "229 Entering Extended Passive Mode (|||port|)"; PASV over IPv6 answers
425, as servers do that know only IPv4 addresses in a 227 reply. LIST answers in the Unix long
form, with each file's modification time in UTC as ls shows it (a time within the last half
year, else the year), lists a symbolic link as "name -> target" with the link's own size, and
starts with a "total" line. RETR, SIZE and MDTM of a link answer for its target. MDTM answers
"213 YYYYMMDDhhmmss" in UTC. Names are raw bytes.

Fault options:
  --delay-ms N          hold back every reply, and the take-up of every data connection,
                        by N ms: a network round trip on loopback. A reply goes out N ms
                        after the command (or the end of an upload) that it answers; a
                        data connection is usable N ms after it was opened, and the
                        command waiting for it is answered N ms after that.
  --extra-name NAME     list NAME as a file too (repeatable); RETR of it delivers
                        "HOSTILE\\r\\n", whatever the name (names like "../x" or "a/b")
  --list-dots           list "." and ".." as directories
  --break-retr N        a RETR of a file longer than N bytes sends only its first N
                        bytes, then ...
  --break-how HOW       ... "reply": resets the data connection and answers 426 (default);
                        "hangup": resets the data connection and drops the control
                        connection; "stall": keeps the data connection open, silent;
                        "lie": closes the data connection and answers 226;
                        "451": closes the data connection and answers 451
                        (the RETR reply names the file's size, as vsftpd's does)
  --retr-reply TEXT     answer every RETR with TEXT (e.g. "450 Busy.") and send nothing
  --trickle-ms N        RETR sends its data one byte every N ms
  --endless-name NAME   list NAME as a file of 2 GiB; RETR of it announces that size and
                        sends zeros until the client closes the data connection
  --listing-file FILE   LIST sends the bytes of FILE instead of the directory's listing
  --break-list          LIST sends half the listing, then resets the data connection and
                        answers 426
  --refuse-list         answer LIST with 550
  --rename-stor         store an uploaded file under its name with leading blanks made "_"
                        (as some servers do), and still answer 226
  --no-size             answer SIZE with 502
  --max-logins N        greet a control connection beyond N open at once with 421 and close it
  --refuse-pasv         answer PASV with 425
  --refuse-epsv CODE    answer EPSV with CODE (500, 501, 502, ...), as servers do that do
                        not know it
  --pasv-signs          the 227 reply names the data port's two numbers with minus signs:
                        (127,0,0,1,-156,-64) for port 40000
  --silent-after VERB   stop answering a control connection once VERB arrived on it (VERB is
                        not answered either); CONNECT means no greeting at all
  --refuse-stor         answer STOR with 553
  --stor-reply TEXT     after an upload arrived, answer TEXT instead of "226 ..."; "none"
                        means no answer at all
  --pasv-address A.B.C.D  name this address in the PASV reply (the data port still listens
                        on the server's own address only)
  --auth-reply TEXT     answer AUTH with TEXT (without it: 502, no TLS here); after a reply
                        "234 ..." the server reads what comes and answers nothing, so a
                        client's TLS handshake stalls
  --flood-1xx VERB      before it acts on VERB, send a preliminary reply ("150 Please
                        wait.") every 100 ms, without end; CONNECT means "120 Service ready
                        in 1 minutes." lines before the greeting
  --flood-count N       ... only N of them, then go on as usual
  --flood-ms N          ... one every N ms instead of every 100 ms
  --extra-reply-after-226  send one more reply line right after each 226, in the same write:
                        a reply to no command
  --short-retr N        RETR sends only the first N bytes of a file, with a 150 reply that
                        names no size, and confirms with 226
  --retr-refuse NAME CODE  answer RETR of NAME with CODE (550, 530, 501, 553, 450, ...) and
                        send nothing (repeatable)
  --hang-extra-logins   a control connection opened while another one is open gets no
                        greeting, and nothing it sends is answered
  --drop-extra-after N  a control connection opened while another one is open carries N
                        transfers; in the next it sends half the file, then resets the data
                        and the control connection
  --busy-after-quit-ms N  for N ms after a QUIT, and while another control connection is
                        open, greet a new one with "421 There are too many connections from
                        your internet address." and close it (as vsftpd's max_per_ip=1 does
                        until it has let the old session go)
  --stor-exists-553     STOR of a name that exists answers "553 Could not create file." and
                        stores nothing

A control connection counts as open from its connect until its QUIT arrived or it ended.

--commands-file receives one line per command as it arrived (bytes unchanged, CR LF
removed), written before the reply, and "CONNECT" for each new control connection.
SIGTERM stops the server.
"""

import argparse
import os
import posixpath
import signal
import socket
import socketserver
import stat
import struct
import sys
import threading
import time

OPTS = None
LOG_LOCK = threading.Lock()
SESSIONS_LOCK = threading.Lock()
SESSIONS = 0
LAST_QUIT = None  # time.monotonic() of the last QUIT
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
ENDLESS_SIZE = 2 << 30


def log_command(line):
    if not OPTS.commands_file:
        return
    with LOG_LOCK:
        with open(OPTS.commands_file, "ab") as f:
            f.write(line + b"\n")
            f.flush()


def delay_s():
    return OPTS.delay_ms / 1000.0


def wait_until(moment):
    pause = moment - time.monotonic()
    if pause > 0:
        time.sleep(pause)


class Silent(Exception):
    pass


class Hangup(Exception):
    pass


class Session(socketserver.BaseRequestHandler):
    def setup(self):
        self.ctrl = self.request
        self.ctrl.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""
        self.user = None
        self.logged_in = False
        self.cwd = b"/"  # relative to the root, always starts with "/"
        self.pasv = None
        self.silent = False
        self.counted = False
        self.extra = False  # opened while another control connection was open
        self.transfers = 0
        # When the replies to the command in hand may go out: one round trip after their
        # cause arrived, as over a real network. Replies to one command share it, so "150"
        # and "226" of a transfer are not held back one after the other.
        self.due = time.monotonic() + delay_s()

    # --- control connection

    def reply(self, text):
        self.reply_bytes(text.encode("latin-1"))

    def reply_bytes(self, data):
        if self.silent:
            return
        wait_until(self.due)
        data += b"\r\n"
        if OPTS.extra_reply_after_226 and data.startswith(b"226"):
            data += b"250 Stray reply after the transfer.\r\n"
        self.ctrl.sendall(data)

    def flood(self, text):
        """Preliminary replies, OPTS.flood_count of them or without end."""
        sent = 0
        while OPTS.flood_count is None or sent < OPTS.flood_count:
            self.reply(text)
            sent += 1
            time.sleep(OPTS.flood_ms / 1000.0)

    def leave(self):
        """This control connection no longer counts as open."""
        global SESSIONS
        with SESSIONS_LOCK:
            if self.counted:
                SESSIONS -= 1
                self.counted = False

    def read_line(self):
        while b"\n" not in self.buf:
            chunk = self.ctrl.recv(4096)
            if not chunk:
                return None
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.rstrip(b"\r")

    def handle(self):
        global SESSIONS, LAST_QUIT
        log_command(b"CONNECT")
        with SESSIONS_LOCK:
            SESSIONS += 1
            self.counted = True
            self.extra = SESSIONS > 1
            crowded = OPTS.max_logins is not None and SESSIONS > OPTS.max_logins
            busy = OPTS.busy_after_quit_ms is not None and (
                self.extra or (LAST_QUIT is not None and
                               time.monotonic() - LAST_QUIT < OPTS.busy_after_quit_ms / 1000.0))
        try:
            if crowded:
                self.reply("421 Too many connections from your address.")
                return
            if busy:
                self.reply("421 There are too many connections from your internet address.")
                return
            if OPTS.silent_after == "CONNECT" or (OPTS.hang_extra_logins and self.extra):
                self.silent = True
            if OPTS.flood_1xx == "CONNECT":
                self.flood("120 Service ready in 1 minutes.")
            self.reply("220 bad_ftpd ready")
            while True:
                line = self.read_line()
                if line is None:
                    return
                log_command(line)
                self.due = time.monotonic() + delay_s()
                verb, _, arg = line.partition(b" ")
                verb = verb.upper().decode("latin-1")
                if OPTS.silent_after and verb == OPTS.silent_after.upper():
                    self.silent = True
                if self.silent:
                    continue
                if verb == "AUTH" and OPTS.auth_reply:
                    self.reply(OPTS.auth_reply)
                    if OPTS.auth_reply.startswith("234"):
                        # Takes the client's TLS hello and whatever follows, and answers none
                        # of it, until the client gives up.
                        while self.ctrl.recv(4096):
                            pass
                        return
                    continue
                if verb == "QUIT":
                    with SESSIONS_LOCK:
                        LAST_QUIT = time.monotonic()
                    self.leave()
                    self.reply("221 Goodbye.")
                    return
                if OPTS.flood_1xx and verb == OPTS.flood_1xx.upper():
                    self.flood("150 Please wait.")
                handler = getattr(self, "cmd_" + verb, None)
                if handler is None:
                    self.reply("502 Command not implemented.")
                elif not self.logged_in and verb not in ("USER", "PASS"):
                    self.reply("530 Log in with USER and PASS.")
                else:
                    handler(arg)
        except (Hangup, ConnectionError, OSError):
            pass
        finally:
            self.close_pasv()
            self.leave()

    # --- paths

    def real_path(self, name):
        """The file system path of a name relative to the current directory, or None when it
        leaves the root."""
        joined = posixpath.normpath(posixpath.join(self.cwd, name)) if name else self.cwd
        if not joined.startswith(b"/"):
            return None
        joined = b"/" + joined.lstrip(b"/")
        return os.path.join(os.fsencode(OPTS.root), joined.lstrip(b"/")), joined

    # --- login and state

    def cmd_USER(self, arg):
        self.user = arg
        self.logged_in = False
        self.reply("331 Password required.")

    def cmd_PASS(self, arg):
        if self.user == OPTS.user.encode() and arg == OPTS.password.encode():
            self.logged_in = True
            self.reply("230 Logged in.")
        else:
            self.reply("530 Login incorrect.")

    def cmd_SYST(self, arg):
        self.reply("215 UNIX Type: L8")

    def cmd_NOOP(self, arg):
        self.reply("200 NOOP ok.")

    def cmd_PWD(self, arg):
        self.reply_bytes(b'257 "' + self.cwd.replace(b'"', b'""') + b'" is the current directory.')

    def cmd_CWD(self, arg):
        resolved = self.real_path(arg)
        if resolved and os.path.isdir(resolved[0]):
            self.cwd = resolved[1]
            self.reply("250 Directory changed.")
        else:
            self.reply("550 No such directory.")

    def cmd_CDUP(self, arg):
        self.cmd_CWD(b"..")

    def cmd_TYPE(self, arg):
        if arg.upper() in (b"A", b"I", b"L 8", b"A N"):
            self.reply("200 Type set.")
        else:
            self.reply("504 Type not supported.")

    def cmd_MKD(self, arg):
        resolved = self.real_path(arg)
        try:
            os.mkdir(resolved[0])
            self.reply("257 Created.")
        except (OSError, TypeError):
            self.reply("550 Cannot create.")

    def cmd_DELE(self, arg):
        resolved = self.real_path(arg)
        try:
            os.unlink(resolved[0])
            self.reply("250 Deleted.")
        except (OSError, TypeError):
            self.reply("550 Cannot delete.")

    def cmd_SIZE(self, arg):
        if OPTS.no_size:
            self.reply("502 Command not implemented.")
            return
        resolved = self.real_path(arg)
        if resolved and os.path.isfile(resolved[0]):
            self.reply("213 %d" % os.path.getsize(resolved[0]))
        else:
            self.reply("550 No such file.")

    def cmd_MDTM(self, arg):
        resolved = self.real_path(arg)
        if resolved and os.path.isfile(resolved[0]):
            moment = time.gmtime(os.path.getmtime(resolved[0]))
            self.reply("213 " + time.strftime("%Y%m%d%H%M%S", moment))
        else:
            self.reply("550 Could not get file modification time.")

    # --- data connections

    def close_pasv(self):
        if self.pasv is not None:
            self.pasv.close()
            self.pasv = None

    def listen_passive(self):
        """A new listener for the data connection on the server's own address; its port."""
        self.close_pasv()
        self.pasv = socket.socket(self.ctrl.family, socket.SOCK_STREAM)
        self.pasv.bind((self.ctrl.getsockname()[0], 0))
        self.pasv.listen(1)
        return self.pasv.getsockname()[1]

    def cmd_EPSV(self, arg):
        if OPTS.refuse_epsv:
            texts = {500: "EPSV not understood.", 501: "Syntax error in parameters.",
                     502: "Command not implemented."}
            self.reply("%d %s" % (OPTS.refuse_epsv, texts.get(OPTS.refuse_epsv, "No EPSV.")))
            return
        self.reply("229 Entering Extended Passive Mode (|||%d|)" % self.listen_passive())

    def cmd_PORT(self, arg):
        self.reply("500 Passive mode only.")

    def cmd_PASV(self, arg):
        if OPTS.refuse_pasv:
            self.reply("425 Cannot open passive connection.")
            return
        if self.ctrl.family != socket.AF_INET:
            self.reply("425 You cannot use PASV on IPv6 connections. Use EPSV instead.")
            return
        port = self.listen_passive()
        address = (OPTS.pasv_address or "127.0.0.1").replace(".", ",")
        sign = "-" if OPTS.pasv_signs else ""
        self.reply("227 Entering Passive Mode (%s,%s%d,%s%d)."
                   % (address, sign, port >> 8, sign, port & 255))

    def take_data(self):
        """The client's data connection, or None (after a 425 reply)."""
        if self.pasv is None:
            self.reply("425 Use PASV first.")
            return None
        self.pasv.settimeout(10)
        try:
            conn, _ = self.pasv.accept()
        except OSError:
            self.reply("425 Data connection failed.")
            return None
        finally:
            self.close_pasv()
        # The connection is usable one round trip after it was opened, and a client that
        # waited for that sends its command and hears the answer one round trip later.
        taken_up = time.monotonic() + delay_s()
        wait_until(taken_up)
        self.due = max(self.due, taken_up + delay_s())
        return conn

    @staticmethod
    def ls_time(mtime):
        """The time column of ls -l, in UTC: the time of day for the last half year, else the
        year."""
        t = time.gmtime(mtime)
        if abs(time.time() - mtime) < 180 * 86400:
            return "%s %2d %02d:%02d" % (MONTHS[t.tm_mon - 1], t.tm_mday, t.tm_hour, t.tm_min)
        return "%s %2d  %d" % (MONTHS[t.tm_mon - 1], t.tm_mday, t.tm_year)

    def listing(self, path, names_only):
        if OPTS.listing_file and not names_only:
            with open(OPTS.listing_file, "rb") as f:
                return f.read()
        lines = []
        entries = sorted(os.listdir(path))
        if OPTS.list_dots:
            entries = [b".", b".."] + entries
        entries += [os.fsencode(n) for n in OPTS.extra_name]
        endless = [os.fsencode(n) for n in OPTS.endless_name]
        entries += endless
        for name in entries:
            if names_only:
                lines.append(name)
                continue
            full = os.path.join(path, name)
            shown = name
            try:
                st = os.lstat(full)
                if stat.S_ISLNK(st.st_mode):
                    kind = "l"
                    shown = name + b" -> " + os.readlink(full)
                else:
                    kind = "d" if stat.S_ISDIR(st.st_mode) else "-"
                size, mtime = st.st_size, st.st_mtime
            except OSError:
                kind, mtime = "-", time.time()
                size = ENDLESS_SIZE if name in endless else len(b"HOSTILE\r\n")
            head = "%srw-r--r--    1 owner    group    %8d %s " % (kind, size, self.ls_time(mtime))
            lines.append(head.encode() + shown)
        if not names_only:
            lines.insert(0, b"total %d" % len(lines))
        return b"".join(line + b"\r\n" for line in lines)

    def send_listing(self, arg, names_only):
        if OPTS.refuse_list and not names_only:
            self.close_pasv()
            self.reply("550 Permission denied.")
            return
        resolved = self.real_path(b"")
        conn = self.take_data()
        if conn is None:
            return
        self.reply("150 Here comes the directory listing.")
        data = self.listing(resolved[0], names_only)
        if OPTS.break_list and not names_only:
            conn.sendall(data[: len(data) // 2])
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()
            self.reply("426 Connection closed; transfer aborted.")
            return
        try:
            conn.sendall(data)
        finally:
            conn.close()
        self.reply("226 Directory send OK.")

    def cmd_LIST(self, arg):
        self.send_listing(arg, False)

    def cmd_NLST(self, arg):
        self.send_listing(arg, True)

    def cmd_RETR(self, arg):
        if OPTS.retr_reply:
            self.close_pasv()
            self.reply(OPTS.retr_reply)
            return
        for name, code in OPTS.retr_refuse:
            if arg == os.fsencode(name):
                texts = {550: "Failed to open file.", 530: "Not logged in.",
                         501: "Syntax error in parameters.", 553: "File name not allowed.",
                         450: "Requested file action not taken."}
                self.close_pasv()
                self.reply("%d %s" % (int(code), texts.get(int(code), "Refused.")))
                return
        if arg in [os.fsencode(n) for n in OPTS.endless_name]:
            self.send_endless()
            return
        if arg in [os.fsencode(n) for n in OPTS.extra_name]:
            data = b"HOSTILE\r\n"
        else:
            resolved = self.real_path(arg)
            if not resolved or not os.path.isfile(resolved[0]):
                self.close_pasv()
                self.reply("550 Failed to open file.")
                return
            with open(resolved[0], "rb") as f:
                data = f.read()
        conn = self.take_data()
        if conn is None:
            return
        if OPTS.short_retr is not None:
            self.reply("150 Opening BINARY mode data connection.")
            self.deliver(conn, [data[: OPTS.short_retr]])
            return
        if self.extra and OPTS.drop_extra_after is not None:
            if self.transfers >= OPTS.drop_extra_after:
                self.reply("150 Opening BINARY mode data connection (%d bytes)." % len(data))
                conn.sendall(data[: len(data) // 2])
                self.hang_up(conn)
            self.transfers += 1
        # Like vsftpd, name the size: a client can tell a short transfer by it.
        self.reply("150 Opening BINARY mode data connection (%d bytes)." % len(data))
        if OPTS.trickle_ms:
            self.deliver(conn, (data[i : i + 1] for i in range(len(data))),
                         OPTS.trickle_ms / 1000.0)
            return
        if OPTS.break_retr is None or len(data) <= OPTS.break_retr:
            self.deliver(conn, [data])
            return
        conn.sendall(data[: OPTS.break_retr])
        how = OPTS.break_how
        if how == "lie":
            conn.close()
            self.reply("226 Transfer complete.")
        elif how == "451":
            conn.close()
            self.reply("451 Local error in processing.")
        elif how == "stall":
            # Keep the data connection open and silent until the client gives up.
            conn.settimeout(60)
            try:
                conn.recv(1)
            except OSError:
                pass
            conn.close()
            self.reply("426 Transfer aborted.")
        elif how == "hangup":
            self.hang_up(conn)
        else:
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()
            self.reply("426 Connection closed; transfer aborted.")

    def hang_up(self, conn):
        """Resets the data and the control connection."""
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()
        self.ctrl.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        raise Hangup()

    def send_endless(self):
        conn = self.take_data()
        if conn is None:
            return
        self.reply("150 Opening BINARY mode data connection (%d bytes)." % ENDLESS_SIZE)
        block = bytes(1 << 20)
        self.deliver(conn, (block for _ in range(ENDLESS_SIZE // len(block))))

    def deliver(self, conn, pieces, pause=0.0):
        """Sends the pieces, closes the data connection and confirms with 226; a client that
        gave up before the end gets 426."""
        try:
            for piece in pieces:
                conn.sendall(piece)
                if pause:
                    time.sleep(pause)
        except OSError:
            conn.close()
            self.reply("426 Connection closed; transfer aborted.")
            return
        conn.close()
        self.reply("226 Transfer complete.")

    def cmd_STOR(self, arg):
        resolved = self.real_path(arg)
        exists = OPTS.stor_exists_553 and resolved and os.path.lexists(resolved[0])
        if OPTS.refuse_stor or not resolved or exists:
            self.close_pasv()
            self.reply("553 Could not create file.")
            return
        conn = self.take_data()
        if conn is None:
            return
        self.reply("150 Ok to send data.")
        chunks = []
        try:
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
        finally:
            conn.close()
        target = resolved[0]
        if OPTS.rename_stor:
            head, name = os.path.split(target)
            stripped = name.lstrip(b" ")
            target = os.path.join(head, b"_" * (len(name) - len(stripped)) + stripped)
        with open(target, "wb") as f:
            f.write(b"".join(chunks))
        # The closing reply answers the end of the data, which has just arrived.
        self.due = time.monotonic() + delay_s()
        if OPTS.stor_reply == "none":
            self.silent = True
        elif OPTS.stor_reply:
            self.reply(OPTS.stor_reply)
        else:
            self.reply("226 Transfer complete.")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class Server6(Server):
    address_family = socket.AF_INET6


def main():
    global OPTS
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--commands-file")
    parser.add_argument("--delay-ms", type=int, default=0)
    parser.add_argument("--extra-name", action="append", default=[])
    parser.add_argument("--list-dots", action="store_true")
    parser.add_argument("--break-retr", type=int)
    parser.add_argument("--break-how", choices=["reply", "hangup", "stall", "lie", "451"],
                        default="reply")
    parser.add_argument("--retr-reply")
    parser.add_argument("--trickle-ms", type=int)
    parser.add_argument("--endless-name", action="append", default=[])
    parser.add_argument("--listing-file")
    parser.add_argument("--break-list", action="store_true")
    parser.add_argument("--refuse-list", action="store_true")
    parser.add_argument("--rename-stor", action="store_true")
    parser.add_argument("--no-size", action="store_true")
    parser.add_argument("--max-logins", type=int)
    parser.add_argument("--refuse-pasv", action="store_true")
    parser.add_argument("--silent-after")
    parser.add_argument("--refuse-stor", action="store_true")
    parser.add_argument("--stor-reply")
    parser.add_argument("--pasv-address")
    parser.add_argument("--listen", default="127.0.0.1")
    parser.add_argument("--refuse-epsv", type=int)
    parser.add_argument("--pasv-signs", action="store_true")
    parser.add_argument("--flood-1xx")
    parser.add_argument("--flood-count", type=int)
    parser.add_argument("--flood-ms", type=int, default=100)
    parser.add_argument("--extra-reply-after-226", action="store_true")
    parser.add_argument("--short-retr", type=int)
    parser.add_argument("--retr-refuse", nargs=2, action="append", default=[],
                        metavar=("NAME", "CODE"))
    parser.add_argument("--hang-extra-logins", action="store_true")
    parser.add_argument("--drop-extra-after", type=int)
    parser.add_argument("--busy-after-quit-ms", type=int)
    parser.add_argument("--stor-exists-553", action="store_true")
    parser.add_argument("--auth-reply")
    OPTS = parser.parse_args()
    OPTS.root = os.path.abspath(OPTS.root)

    server_class = Server6 if ":" in OPTS.listen else Server
    server = server_class((OPTS.listen, OPTS.port), Session)

    def stop(_signum, _frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)

    port = server.server_address[1]
    tmp = OPTS.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.replace(tmp, OPTS.port_file)
    try:
        server.serve_forever(poll_interval=0.2)
    except SystemExit:
        pass
    server.server_close()
    sys.exit(0)


if __name__ == "__main__":
    main()
