#!/usr/bin/python3
"""Refresh and publication benchmark: our client against the mirror commands of lftp and wget.

The cases, each a table of its own with the peers side by side and the ratios to them:
  lo-empty      500 recipes into an empty library, on loopback (vsftpd, pyftpdlib)
  lo-uptodate   the same onto each client's own copy made just before (untimed)
  rtt-uptodate  the same over a simulated 50 ms round trip (bench/delay_proxy.py)
  rtt-four      four of them missing, over the simulated round trip
  rtt-empty     500 recipes into an empty library over the simulated round trip
  rtt-publish   one new recipe published onto a server holding 500, the refresh after it
                included, over the simulated round trip (ours alone: no peer publishes)
  rtt-tls-uptodate, rtt-tls-empty, rtt-tls-publish
                the same over FTP over TLS: vsftpd requiring TLS for the login and the data
                and the data connections to resume the control connection's session, with a
                certificate of a throw-away CA that every client is told to trust; the peer
                is lftp (ftp:ssl-force)
Over the simulated round trip the proxy's log gives, per client, the commands it sent, the
round trips it waited for and what it waited for.

Run it through bench/run, which builds the drivers first. Every run is bounded in time and
every server is stopped on the way out, also on Ctrl-C or SIGTERM.
"""

import argparse
import collections
import os
import random
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
SUPPORT_DIR = os.path.join(SOURCE_DIR, "tests", "support")
SERVER_PYTHON = "/usr/bin/python3"  # the one with pyftpdlib

USER = "bench"
PASSWORD = "rezepte42"
REMOTE_DIR = "zeb"
# The recipe that the publication case publishes; no generated name looks like it.
NEW_TITLE = "Neue Kartoffelsuppe für Gäste"

# ---------------------------------------------------------------------------------------
# The recipe directory

DISHES = [
    "Kartoffelsuppe", "Apfelkuchen", "Gemüseeintopf", "Käsespätzle", "Königsberger Klopse",
    "Rote Grütze", "Möhrensalat", "Brötchen", "Weißwurst", "Sauerbraten", "Zwiebelkuchen",
    "Grünkohl", "Bratäpfel", "Linsensuppe", "Schnitzel", "Rührei", "Frikadellen",
    "Pfannkuchen", "Quarkkeulchen", "Flammkuchen", "Obstsalat", "Süßspeise", "Dampfnudeln",
    "Maultaschen", "Erbsensuppe", "Hefezopf", "Spargel", "Forelle blau", "Bohneneintopf",
]
MANNER = [
    "nach Oma", "mit Speck", "für Gäste", "vom Blech", "ohne Ei", "schnell", "wie früher",
    "aus dem Ofen", "mit Soße", "für Kinder", "herzhaft", "süß", "klassisch", "à la Maison",
]
INGREDIENTS = [
    "Mehl", "Zucker", "Butter", "Eier", "Milch", "Salz", "Pfeffer", "Zwiebeln", "Möhren",
    "Kartoffeln", "Äpfel", "Sahne", "Quark", "Öl", "Knoblauch", "Petersilie", "Speck",
    "Brühe", "Muskat", "Käse", "Schmand", "Hefe", "Rosinen", "Walnüsse", "Senf",
]
UNITS = ["g", "kg", "ml", "l", "EL", "TL", "Stück", "Prise", "Bund", "Becher"]
STEPS = [
    "Den Backofen auf 180 °C vorheizen.",
    "Die Zwiebeln schälen und fein würfeln.",
    "Alles in einem großen Topf 20 Minuten köcheln lassen.",
    "Mit Salz, Pfeffer und einer Prise Muskat abschmecken.",
    "Den Teig eine halbe Stunde ruhen lassen.",
    "Die Kartoffeln in Salzwasser gar kochen und abgießen.",
    "Butter in der Pfanne schmelzen und goldbraun anbraten.",
    "Zum Schluss die gehackte Petersilie darüberstreuen.",
    "Die Soße durch ein Sieb gießen und nochmals aufkochen.",
    "Heiß servieren, dazu passt ein grüner Salat.",
]
REMARKS = [
    "Schmeckt aufgewärmt am nächsten Tag noch besser.",
    "Kostet für vier Personen etwa 6 €.",
    "Lässt sich gut einfrieren.",
    "",
    "Statt Sahne geht auch Schmand.",
]
AUTHORS = [
    "Oma Käthe", "Jürgen", "Großmutter Anneliese", "Bärbel", "Hans-Jörg", "Frau Müller",
]


def recipe_bytes(rng, title):
    """One recipe file of 300 to 800 bytes in the program's own layout, Windows-1252."""
    size = rng.randint(300, 800)
    ingredients = "\r\n".join(
        "%s %d %s" % (rng.choice(INGREDIENTS), rng.randint(1, 500), rng.choice(UNITS))
        for _ in range(rng.randint(3, 8))
    )
    remarks = rng.choice(REMARKS)
    author = rng.choice(AUTHORS)

    def render(preparation):
        sections = [title, ingredients, preparation, remarks, author]
        return "".join(s + "\r\n%\r\n" for s in sections).encode("cp1252")

    # The preparation takes up whatever the size asks for; cut or grown a sentence at a time,
    # then trimmed to the byte (every character is one byte in Windows-1252).
    steps = []
    while len(render("\r\n".join(steps))) < size:
        steps.append(rng.choice(STEPS))
    preparation = "\r\n".join(steps)
    over = len(render(preparation)) - size
    if over > 0:
        preparation = preparation[: len(preparation) - over].rstrip("\r")
        preparation += " " * (size - len(render(preparation)))
    data = render(preparation)
    assert 300 <= len(data) <= 800, len(data)
    return data


def make_recipe_dir(root, count, seed=1252):
    """Writes `count` recipe files into root/zeb; returns {name (str): bytes}.

    Names are Windows-1252 bytes on disk, as the shared server holds them; about half carry
    umlauts or ß, many carry blanks."""
    rng = random.Random(seed)
    directory = os.path.join(root, REMOTE_DIR)
    os.makedirs(directory)
    files = {}
    for i in range(count):
        title = "%s %s %03d" % (rng.choice(DISHES), rng.choice(MANNER), i)
        name = title + ".rezept"
        data = recipe_bytes(rng, title)
        with open(os.path.join(os.fsencode(directory), name.encode("cp1252")), "wb") as f:
            f.write(data)
        files[name] = data
    return files


# ---------------------------------------------------------------------------------------
# Processes: every one we start runs in a session of its own and is stopped by its group.

RUNNING = []


def _die_with_parent():
    # Should this script be killed outright (no finally runs then), its servers get SIGTERM
    # from the kernel rather than linger on their ports.
    try:
        import ctypes
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def spawn(argv, **kwargs):
    proc = subprocess.Popen(argv, start_new_session=True, preexec_fn=_die_with_parent, **kwargs)
    RUNNING.append(proc)
    return proc


def stop(proc, grace=3.0):
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()
    if proc in RUNNING:
        RUNNING.remove(proc)


def stop_all():
    for proc in list(RUNNING):
        stop(proc)


def wait_for_file(path, proc, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path) as f:
                text = f.read().strip()
            if text:
                return text
        if proc.poll() is not None:
            raise RuntimeError("%s exited with status %d before it was ready"
                               % (what, proc.returncode))
        time.sleep(0.02)
    raise RuntimeError("%s was not ready within %.0f s" % (what, timeout))


def wait_for_port(port, proc, timeout, what, host="127.0.0.1"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("%s exited with status %d before it listened"
                               % (what, proc.returncode))
        with socket.socket() as s:
            s.settimeout(0.5)
            try:
                s.connect((host, port))
                s.recv(64)  # the greeting: the server is really serving
                return
            except OSError:
                time.sleep(0.05)
    raise RuntimeError("%s did not listen on port %d within %.0f s" % (what, port, timeout))


def time_wait_sockets():
    """TCP connections of the machine in TIME-WAIT (state 06)."""
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f, None)
                count += sum(1 for line in f if line.split()[3] == "06")
        except (OSError, IndexError):
            pass
    return count


def let_time_wait_drain(limit=1000, down_to=None, bound=70.0):
    """Each file costs a data connection, and each closed one lingers in TIME-WAIT for a
    minute; tens of thousands of them slow down every later bind and connect, so one server
    would be measured on a cleaner machine than the next. With more than `limit` of them,
    waits (boundedly) until no more than `down_to` (default: `limit`) are left."""
    down_to = limit if down_to is None else down_to
    deadline = time.monotonic() + bound
    waiting = time_wait_sockets()
    if waiting <= limit:
        return
    print("  waiting for %d closed connections to leave TIME-WAIT" % (waiting - down_to),
          file=sys.stderr, flush=True)
    while waiting > down_to and time.monotonic() < deadline:
        time.sleep(1.0)
        waiting = time_wait_sockets()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---------------------------------------------------------------------------------------
# Servers


class PyFtpd:
    """tests/support/pyftpd.py; its account may always write."""

    label = "pyftpdlib"
    host = "127.0.0.1"
    tls_ca = None

    def __init__(self, root, work, writable=False):
        self.root, self.work = root, work

    def __enter__(self):
        port_file = os.path.join(self.work, "pyftpd.port")
        if os.path.exists(port_file):
            os.remove(port_file)  # a port left from an earlier server would be taken as ours
        self.log = open(os.path.join(self.work, "pyftpd.log"), "wb")
        self.proc = spawn(
            [SERVER_PYTHON, os.path.join(SUPPORT_DIR, "pyftpd.py"), "--root", self.root,
             "--user", USER, "--password", PASSWORD, "--port-file", port_file],
            stdout=self.log, stderr=subprocess.STDOUT)
        self.port = int(wait_for_file(port_file, self.proc, 15, "pyftpdlib"))
        self.user, self.password = USER, PASSWORD
        return self

    def __exit__(self, *exc):
        stop(self.proc)
        self.log.close()


class Vsftpd:
    """vsftpd as the server tests start it (tests/support/ftp_server.cpp): its anonymous
    account, with anon_root as home. It passes Windows-1252 name bytes through unchanged.
    Read-only unless `writable` (for the publication, which uploads)."""

    label = "vsftpd"
    host = "127.0.0.1"
    tls_ca = None

    def __init__(self, root, work, writable=False):
        self.root, self.work, self.writable = root, work, writable

    def config(self):
        """What the configuration says besides the port."""
        return ("listen_address=127.0.0.1\npasv_address=127.0.0.1\n"
                "xferlog_enable=NO\n")

    def __enter__(self):
        self.log = open(os.path.join(self.work, "vsftpd.log"), "wb")
        # The port is named in the configuration, so one grabbed in between makes vsftpd exit
        # at once; then try another.
        for _attempt in range(5):
            self.port = free_port()
            config = os.path.join(self.work, "vsftpd.conf")
            with open(config, "w") as f:
                f.write(
                    "listen=YES\nlisten_ipv6=NO\n"
                    "listen_port=%d\nbackground=NO\nrun_as_launching_user=YES\n"
                    "anonymous_enable=YES\nlocal_enable=NO\nanon_root=%s\n"
                    "%s"
                    "anon_world_readable_only=NO\n"
                    "pasv_enable=YES\n"
                    "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
                    "dirmessage_enable=NO\n%s"
                    % (self.port, os.path.abspath(self.root),
                       "write_enable=YES\nanon_upload_enable=YES\nanon_umask=022\n"
                       if self.writable else "write_enable=NO\n", self.config()))
            self.proc = spawn(["/usr/sbin/vsftpd", config], stdout=self.log,
                              stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
            try:
                wait_for_port(self.port, self.proc, 15, "vsftpd", self.host)
                break
            except RuntimeError:
                stop(self.proc)
        else:
            raise RuntimeError("vsftpd did not start; see %s" % self.log.name)
        self.user, self.password = "anonymous", PASSWORD
        return self

    def __exit__(self, *exc):
        stop(self.proc)
        self.log.close()


class VsftpdTls(Vsftpd):
    """vsftpd as above, with FTP over TLS required for the login and for every data
    connection, and every data connection required to resume the TLS session of its control
    connection (require_ssl_reuse), as the tests start it. The certificate comes from a
    throw-away CA (scripts/make-certificates) that the clients are told to trust.

    It listens on 127.0.0.2 and names that address and a range of passive ports of its own:
    the delay proxy cannot read TLS and rewrite the passive replies, so it listens on the same
    ports of 127.0.0.1 (see bench/delay_proxy.py)."""

    label = "vsftpd TLS"
    host = "127.0.0.2"

    def __init__(self, root, work, writable=False):
        super().__init__(root, work, writable)
        tls = os.path.join(work, "tls")
        subprocess.run([os.path.join(SOURCE_DIR, "scripts", "make-certificates"), tls,
                        "IP:127.0.0.1", "IP:127.0.0.2", "DNS:localhost"], check=True)
        self.tls_ca = os.path.join(tls, "ca.pem")
        self.certificate = os.path.join(tls, "server.pem")
        self.key = os.path.join(tls, "server.key")
        low = random.randrange(20000, 28000)
        self.data_ports = (low, low + 99)

    def config(self):
        return ("listen_address=%s\npasv_min_port=%d\npasv_max_port=%d\n"
                "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
                "force_anon_data_ssl=YES\nrequire_ssl_reuse=YES\nssl_ciphers=HIGH\n"
                "rsa_cert_file=%s\nrsa_private_key_file=%s\n"
                "xferlog_enable=YES\nxferlog_std_format=NO\ndebug_ssl=YES\n"
                "vsftpd_log_file=%s\n"
                % (self.host, self.data_ports[0], self.data_ports[1], self.certificate,
                   self.key, os.path.join(self.work, "vsftpd-tls.log")))


class BadFtpd:
    """tests/support/bad_ftpd.py in its delay mode, which answers each command one round trip
    after it arrived and takes up each data connection one round trip late. A cross-check of
    the delay proxy; its log has no times, so neither waits nor pauses show."""

    host = "127.0.0.1"
    tls_ca = None

    def __init__(self, root, rtt_ms, work):
        self.root, self.rtt_ms, self.work = root, rtt_ms, work
        self.label = "bad_ftpd %g ms" % rtt_ms

    def __enter__(self):
        port_file = os.path.join(self.work, "bad_ftpd.port")
        if os.path.exists(port_file):
            os.remove(port_file)
        self.commands = os.path.join(self.work, "bad_ftpd.commands")
        self.err = open(os.path.join(self.work, "bad_ftpd.log"), "wb")
        self.proc = spawn(
            [SERVER_PYTHON, os.path.join(SUPPORT_DIR, "bad_ftpd.py"), "--root", self.root,
             "--user", USER, "--password", PASSWORD, "--port-file", port_file,
             "--commands-file", self.commands, "--delay-ms", "%d" % self.rtt_ms],
            stdout=self.err, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.port = int(wait_for_file(port_file, self.proc, 15, "bad_ftpd"))
        self.user, self.password = USER, PASSWORD
        return self

    def log_size(self):
        return os.path.getsize(self.commands) if os.path.exists(self.commands) else 0

    def log_since(self, offset):
        """Its command log in the proxy's form, without times (so no waits show)."""
        with open(self.commands, encoding="latin-1") as f:
            f.seek(offset)
            lines, control = [], 0
            for line in f.read().splitlines():
                if line == "CONNECT":
                    control += 1
                    lines.append("0 c%d + control connection opened" % control)
                else:
                    lines.append("0 c%d > %s" % (control, line))
                    if line.upper().startswith(("PASV", "EPSV")):
                        lines.append("0 c%d.d + data connection opened" % control)
            return lines

    def __exit__(self, *exc):
        stop(self.proc)
        self.err.close()


SERVERS = {"vsftpd": Vsftpd, "pyftpdlib": PyFtpd}




# ---------------------------------------------------------------------------------------
# Clients: each one mirrors REMOTE_DIR into a directory of its own.


def ours_tls(server):
    """The driver's options: TLS required and the server's CA trusted, for a TLS server."""
    return ["--tls", "required", "--ca-file", server.tls_ca] if server.tls_ca else []


def ours_command(driver, server, dest, connections=None):
    argv = [driver] + ours_tls(server) + [server.host, str(server.port), server.user,
                                          server.password, REMOTE_DIR, dest]
    return argv + [str(connections)] if connections else argv


def lftp_tls(server):
    if not server.tls_ca:
        return ["set ftp:ssl-allow no"]
    # TLS for the login and the data, the server's certificate checked against its CA; the
    # data connections go to the control connection's peer, as ours do.
    return ["set ftp:ssl-force true", "set ftp:ssl-protect-data true",
            "set ssl:ca-file %s" % server.tls_ca, "set ssl:verify-certificate yes",
            "set ftp:ignore-pasv-address yes"]


def lftp_command(server, dest, parallel=1):
    script = "; ".join(lftp_tls(server) + [
        # Plain FTP (unless TLS, above) with passive data connections, as the program speaks
        # it; no retries, so a failure shows instead of being waited out.
        "set ftp:passive-mode on",
        "set ftp:prefer-epsv no",
        "set net:max-retries 1",
        "set net:timeout 20",
        "set mirror:parallel-transfer-count %d" % parallel,
        "open -u %s,%s -p %d %s" % (server.user, server.password, server.port, server.host),
        "mirror%s %s %s" % (" --parallel=%d" % parallel if parallel > 1 else "", REMOTE_DIR,
                            dest),
    ])
    return ["lftp", "-c", script]


def wget_command(server, dest):
    return [
        "wget", "-m", "-q", "-nH", "--cut-dirs=1", "-P", dest, "--tries=1", "--timeout=20",
        "--no-iri", "--restrict-file-names=nocontrol",
        "ftp://%s:%s@%s:%d/%s/" % (server.user, server.password, server.host, server.port,
                                   REMOTE_DIR),
    ]


def received(dest):
    """{relative name (bytes): size} of the regular files a client left, without wget's
    .listing files."""
    out = {}
    dest_b = os.fsencode(dest)
    for dirpath, _dirs, names in os.walk(dest_b):
        for name in names:
            if name == b".listing":
                continue
            path = os.path.join(dirpath, name)
            out[os.path.relpath(path, dest_b)] = os.path.getsize(path)
    return out


def snapshot(dest):
    """{name: (inode, ctime)} of the files a client left: a file written again, or replaced,
    shows as another pair, even when its time was set back to the listed one."""
    out = {}
    dest_b = os.fsencode(dest)
    for dirpath, _dirs, names in os.walk(dest_b):
        for name in names:
            if name != b".listing":
                info = os.stat(os.path.join(dirpath, name))
                out[os.path.join(dirpath, name)] = (info.st_ino, info.st_ctime_ns)
    return out


def check_ours(dest, files, extra=None):
    """Our refresh must leave each server file under its name in UTF-8, byte for byte."""
    dest_b = os.fsencode(dest)
    got = set(os.listdir(dest_b))
    want = {name.encode("utf-8") for name in files}
    if extra:
        want |= set(extra)
    if got != want:
        missing, extra_names = sorted(want - got), sorted(got - want)
        return "names differ: %d missing %s, %d unexpected %s" % (
            len(missing), missing[:3], len(extra_names), extra_names[:3])
    for name, data in files.items():
        with open(os.path.join(dest_b, name.encode("utf-8")), "rb") as f:
            if f.read() != data:
                return "content of %r differs" % name
    return None


def check_peer(dest, files):
    got = received(dest)
    if len(got) != len(files) or sum(got.values()) != sum(map(len, files.values())):
        return "%d files, %d bytes; expected %d files, %d bytes" % (
            len(got), sum(got.values()), len(files), sum(map(len, files.values())))
    return None


def parse_driver(out):
    """The drivers print "0.5123 entries=500 ..." (refresh) or "publish=1.2 published=0.6
    ..." (publication); an older refresh driver prints the seconds alone. Returns
    {key: value}, the refresh's seconds under "seconds"; None when unreadable."""
    fields = {}
    try:
        for i, word in enumerate(out.decode().split()):
            key, sep, value = word.partition("=")
            if not sep and i == 0:
                fields["seconds"] = float(word)
            elif sep:
                try:
                    fields[key] = float(value) if "." in value else int(value)
                except ValueError:
                    fields[key] = value
    except (UnicodeDecodeError, ValueError):
        return None
    return fields or None


def timed_run(argv, timeout, log):
    """Wall-clock seconds of the whole command, the CPU seconds it used, its stdout, and an
    error text or None."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    proc = spawn(argv, stdout=subprocess.PIPE, stderr=log, stdin=subprocess.DEVNULL)
    try:
        out, _ = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        stop(proc, grace=1.0)
        return None, None, b"", "timed out after %.0f s" % timeout
    took = time.monotonic() - start
    RUNNING.remove(proc)
    # Only the client has been reaped since `before`: the servers run on until the end.
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
    if proc.returncode != 0:
        return took, cpu, out, "exit status %d" % proc.returncode
    return took, cpu, out, None


# ---------------------------------------------------------------------------------------
# The simulated round trip


class DelayProxy:
    """bench/delay_proxy.py in front of a running server: every byte half a round trip late
    each way, every new connection taken up one and a half round trips late."""

    host = "127.0.0.1"

    def __init__(self, upstream, rtt_ms, work):
        self.upstream, self.rtt_ms, self.work = upstream, rtt_ms, work
        self.label = "%s + %g ms" % (upstream.label, rtt_ms)
        self.tls_ca = upstream.tls_ca

    def __enter__(self):
        port_file = os.path.join(self.work, "proxy.port")
        if os.path.exists(port_file):
            os.remove(port_file)
        self.log_path = os.path.join(self.work, "proxy.log")
        self.err = open(os.path.join(self.work, "proxy.err"), "wb")
        # Over TLS it cannot read the passive replies: it carries the server's own ports.
        opaque = []
        if self.tls_ca:
            opaque = ["--opaque", "--upstream-host", self.upstream.host, "--data-ports",
                      "%d-%d" % self.upstream.data_ports]
        self.proc = spawn(
            [SERVER_PYTHON, os.path.join(HERE, "delay_proxy.py"), "--upstream-port",
             str(self.upstream.port), "--rtt-ms", str(self.rtt_ms), "--port-file", port_file,
             "--log", self.log_path] + opaque,
            stdout=self.err, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.port = int(wait_for_file(port_file, self.proc, 15, "delay proxy"))
        self.user, self.password = self.upstream.user, self.upstream.password
        return self

    def log_size(self):
        return os.path.getsize(self.log_path) if os.path.exists(self.log_path) else 0

    def log_since(self, offset):
        with open(self.log_path, encoding="latin-1") as f:
            f.seek(offset)
            return f.read().splitlines()

    def __exit__(self, *exc):
        stop(self.proc)
        self.err.close()


def analyse(lines, files, rtt):
    """What one client did over the proxy: connections, commands, and what it waited for.

    The proxy stamps a command when the client sent it and a reply when the client got it.
    On each control connection the client's time falls into waits: a wait starts with the
    first command the client sends after a reply (or with the connection, for the greeting),
    takes in the commands it sends on without a reply in between (TYPE and PASV together are
    one wait), and ends with the last reply before the next such command. A reply that comes
    after the client closed its side was not waited for. What lies between the waits is the
    client's own time. A pause is such own time of 0.5 s or more.

    Over TLS the log has pieces of bytes instead of commands and replies ("[37 bytes]"): then
    a wait starts with the first piece the client sends after one it got, and ends with the
    last piece it gets before it sends again; the commands are not known ("opaque")."""
    conns = collections.OrderedDict()
    verbs = collections.Counter()
    datas = 0
    pasv_at, pasv_waits = {}, []
    last_reply, pauses = {}, []
    timed = False
    opaque = False
    for line in lines:
        parts = line.split(" ", 3)
        if len(parts) < 4:
            continue
        try:
            t = float(parts[0])
        except ValueError:
            continue
        conn, marker, text = parts[1], parts[2], parts[3]
        timed = timed or t > 0
        if ".d" in conn:
            if marker == "+":
                datas += 1
                control = conn.split(".")[0]
                if control in pasv_at:
                    pasv_waits.append(t - pasv_at.pop(control))
            continue
        c = conns.setdefault(conn, {"waits": [], "cur": None, "closed": None, "open": None,
                                    "last": None})
        if marker == "+":
            c["open"] = t
            c["cur"] = {"start": t, "label": ["connect"], "end": None}
        elif marker == ">":
            if text.startswith("["):
                opaque = True
                verb = "tls"
            else:
                verb = text.split(" ", 1)[0].upper()
                verbs[verb] += 1
            c["last"] = t
            if conn in last_reply:
                pauses.append(t - last_reply.pop(conn))
            cur = c["cur"]
            if cur is None or cur["end"] is not None:
                if cur is not None:
                    c["waits"].append(cur)
                c["cur"] = {"start": t, "label": [verb], "end": None}
            else:
                cur["label"].append(verb)
        elif marker == "<":
            final = text[:3].isdigit() and (len(text) == 3 or text[3] == " ")
            if c["closed"] is None and (final or text.startswith("[")):
                last_reply[conn] = t
                c["last"] = t
                if text.startswith(("227", "229")):
                    pasv_at[conn] = t
                if c["cur"] is not None:
                    c["cur"]["end"] = t
        elif marker == "x":
            c["closed"] = t
            c["last"] = t
    per_conn = []
    for name, c in conns.items():
        if c["cur"] is not None:
            c["waits"].append(c["cur"])
        per_conn.append((name, [("+".join(w["label"]), w["end"] - w["start"])
                                for w in c["waits"] if w["end"] is not None]))
    starts = [c["open"] for c in conns.values() if c["open"] is not None]
    ends = [c["last"] for c in conns.values() if c["last"] is not None]
    long_pauses = [p for p in pauses + pasv_waits if p >= 0.5]
    waits = [w for _n, ws in per_conn for w in ws]
    return {
        "timed": timed,
        "opaque": opaque,
        "controls": len(conns),
        "commands": None if opaque else sum(verbs.values()),
        "datas": datas,
        "verbs": collections.OrderedDict(verbs.most_common()),
        "per_conn": per_conn,
        "waits": len(waits),
        "waited_rt": sum(s for _l, s in waits) / rtt,
        "line_rt": (max(ends) - min(starts)) / rtt if starts and ends else 0.0,
        "files": files,
        "long_pauses": len(long_pauses),
        "long_pause_seconds": sum(long_pauses),
        "pasv_waits": pasv_waits,
    }


# ---------------------------------------------------------------------------------------
# The cases


Case = collections.namedtuple("Case", "name delayed library title tls", defaults=(False,))

CASES = collections.OrderedDict((c.name, c) for c in [
    Case("lo-empty", False, "empty", "into an empty library on loopback"),
    Case("lo-uptodate", False, "uptodate",
         "onto a library that is up to date, on loopback (each client mirrored once "
         "before, untimed; every run goes onto its own copy)"),
    Case("rtt-uptodate", True, "uptodate",
         "onto a library that is up to date, over a simulated round trip (each client "
         "mirrored once before, directly and untimed; every run goes onto its own copy)"),
    Case("rtt-four", True, "four",
         "onto a library that lacks four of them (removed before each run), over a simulated "
         "round trip: the control connections (logins) each client opens for a few files"),
    Case("rtt-empty", True, "empty", "into an empty library over a simulated round trip"),
    Case("rtt-publish", True, "publish",
         "one new recipe published onto a server holding them, over a simulated round trip: "
         "the whole publication, from pressing \"Fertig\" to the last message (upload, then "
         "the refresh of the library, which was up to date before)"),
    Case("rtt-tls-uptodate", True, "uptodate",
         "onto a library that is up to date, over TLS and a simulated round trip (each client "
         "mirrored once before, directly and untimed)", True),
    Case("rtt-tls-empty", True, "empty",
         "into an empty library over TLS and a simulated round trip", True),
    Case("rtt-tls-publish", True, "publish",
         "one new recipe published onto a server holding them, over TLS and a simulated round "
         "trip, the refresh after it included", True),
])

# (peer, at most this ratio, aim) or (None, under this many seconds, None); what counts is
# the whole process of each client, except for the publication, where it is the publish call.
GOALS = {
    "lo-empty": [("wget", 1.0, None)],
    "lo-uptodate": [("wget", 1.0, None)],
    "rtt-uptodate": [("wget", 0.9, None), (None, 1.0, None)],
    # What counts here is the column "conns" (one login); the time is for information.
    "rtt-four": [],
    "rtt-empty": [("lftp4", 1.0, 0.5)],
    "rtt-publish": [(None, 2.0, None)],
    "rtt-tls-uptodate": [("lftp", 1.0, None)],
    "rtt-tls-empty": [("lftp4", 1.0, None)],
    "rtt-tls-publish": [(None, 2.0, None)],
}

PEERS = ("lftp", "lftp4", "wget")


class Client:
    def __init__(self, name, command, ours):
        self.name, self.command, self.ours = name, command, ours

    def check(self, dest, files):
        return check_ours(dest, files) if self.ours else check_peer(dest, files)


def all_clients(driver, candidate, names):
    out = []
    if driver and "ours" in names:
        out.append(Client("ours", lambda s, d: ours_command(driver, s, d), True))
    if driver and "ours1" in names:
        out.append(Client("ours1", lambda s, d: ours_command(driver, s, d, 1), True))
    if candidate:
        out.append(Client("cand", lambda s, d: ours_command(candidate, s, d), True))
    if "lftp" in names:
        out.append(Client("lftp", lftp_command, False))
    if "lftp4" in names:
        out.append(Client("lftp4", lambda s, d: lftp_command(s, d, 4), False))
    if "wget" in names:
        out.append(Client("wget", wget_command, False))
    return out


def clients_of(case, clients):
    if case.tls:
        # wget's FTP over TLS is not the peer asked for; lftp is.
        clients = [c for c in clients if c.name != "wget"]
    if case.library in ("uptodate", "four"):
        # Nothing to fetch, so no further connections: lftp --parallel=4 and ours on one
        # connection do there what lftp and ours do.
        return [c for c in clients if c.name not in ("lftp4", "ours1")]
    return clients


Run = collections.namedtuple("Run", "took cpu inner error analysis info")


def first_mirror(client, direct, files, timeout, log, work):
    """An up-to-date case's copy of a client: mirrored once, directly and untimed. A
    directory, or a Run that says why not."""
    dest = tempfile.mkdtemp(prefix="%s-" % client.name, dir=work)
    _t, _c, _o, error = timed_run(client.command(direct, dest), timeout, log)
    if error is None:
        error = client.check(dest, files)
    if error is None:
        return dest
    shutil.rmtree(dest, ignore_errors=True)
    return Run(None, None, None, "first mirror: %s" % error, None, {})


def one_run(case, client, target, files, timeout, log, log_source, dest, rtt):
    """One timed run of a client into `dest`: empty, or its own up-to-date copy."""
    if case.library == "four":
        for name in sorted(os.listdir(dest))[:4]:
            os.remove(os.path.join(dest, name))
    before = snapshot(dest) if case.library in ("uptodate", "four") else None
    offset = log_source.log_size() if log_source else 0
    took, cpu, out, error = timed_run(client.command(target, dest), timeout, log)
    inner, info = None, {}
    if error is None:
        error = client.check(dest, files)
    if error is None and client.ours:
        info = parse_driver(out) or {}
        inner = info.get("seconds")
        if inner is None:
            error = "the driver printed %r" % out
    if error is None and before is not None:
        after = snapshot(dest)
        info["again"] = sum(1 for k, v in after.items() if before.get(k) != v)
    analysis = None
    if log_source:
        time.sleep(0.3)  # the proxy logs the last closes a moment later
        analysis = analyse(log_source.log_since(offset), len(files), rtt)
    return Run(took, cpu, inner, error, analysis, info)


def measure(case, target, direct, clients, files, runs, timeout, work, log_source, rtt):
    """Runs every client `runs` times against `target`, in turns; returns per client the list
    of its Runs. In an up-to-date case each client first mirrors once from `direct` (the
    server itself, not the proxy), untimed, and every timed run goes onto that copy, which
    each run leaves up to date for the next."""
    results = {c.name: [] for c in clients}
    copies = {}
    with open(os.path.join(work, "clients.err"), "ab") as log:
        try:
            for round_ in range(runs):
                # A different client goes first in each round, so none always runs on a cold
                # or a warm server.
                order = clients[round_ % len(clients):] + clients[:round_ % len(clients)]
                for client in order:
                    # A server (and the proxy) picks its passive ports from the half of the
                    # port range that bind() uses; with some 14000 of them in TIME-WAIT every
                    # client ran ten times slower (measured with wget against pyftpdlib). A
                    # loopback run leaves 500, so this rarely waits, and then once.
                    let_time_wait_drain(limit=12000, down_to=6000)
                    log.write(("--- %s, %s, %s, run %d\n"
                               % (case.name, target.label, client.name, round_ + 1)).encode())
                    log.flush()
                    if case.library in ("uptodate", "four"):
                        if client.name not in copies:
                            copies[client.name] = first_mirror(client, direct, files, timeout,
                                                               log, work)
                        dest = copies[client.name]
                        if isinstance(dest, Run):
                            run = dest
                        else:
                            run = one_run(case, client, target, files, timeout, log, log_source,
                                          dest, rtt)
                            if run.error is not None:
                                # What a failed run left is no up-to-date copy: mirror anew.
                                shutil.rmtree(copies.pop(client.name), ignore_errors=True)
                    else:
                        dest = tempfile.mkdtemp(prefix="%s-" % client.name, dir=work)
                        try:
                            run = one_run(case, client, target, files, timeout, log, log_source,
                                          dest, rtt)
                        finally:
                            shutil.rmtree(dest, ignore_errors=True)
                    results[client.name].append(run)
                    progress(case, target, client.name, round_, run)
        finally:
            for dest in copies.values():
                if not isinstance(dest, Run):
                    shutil.rmtree(dest, ignore_errors=True)
    return results


def measure_publish(case, target, direct, root, refresh_driver, publish_driver, files, runs,
                    timeout, work, log_source, rtt):
    """Publishes NEW_TITLE `runs` times; before each run the server holds `files` and the
    library is up to date with it, after each the new recipe is removed from both again."""
    library = tempfile.mkdtemp(prefix="library-", dir=work)
    runs_out = []
    name = NEW_TITLE + ".rezept"
    on_server = os.path.join(os.fsencode(root), REMOTE_DIR.encode(), name.encode("cp1252"))
    in_library = os.path.join(os.fsencode(library), name.encode("utf-8"))
    with open(os.path.join(work, "clients.err"), "ab") as log:
        # The library the user has, after the last refresh: fetched directly, untimed.
        _t, _c, _o, error = timed_run(ours_command(refresh_driver, direct, library), timeout, log)
        if error is None:
            error = check_ours(library, files)
        if error is not None:
            run = Run(None, None, None, "preparing the library: %s" % error, None, {})
            progress(case, target, "ours", 0, run)
            return {"ours": [run]}
        for round_ in range(runs):
            log.write(("--- %s, %s, run %d\n" % (case.name, target.label, round_ + 1)).encode())
            log.flush()
            work_dir = tempfile.mkdtemp(prefix="work-", dir=work)
            offset = log_source.log_size() if log_source else 0
            took, cpu, out, error = timed_run(
                [publish_driver] + ours_tls(target) +
                [target.host, str(target.port), target.user, target.password, REMOTE_DIR,
                 library, work_dir, NEW_TITLE], timeout, log)
            info = parse_driver(out) or {}
            if error is None and "publish" not in info:
                error = "the driver printed %r" % out
            if error is None:
                error = check_published(on_server, in_library, work_dir, name, library, files,
                                        info)
            analysis = None
            if log_source:
                time.sleep(0.3)
                analysis = analyse(log_source.log_since(offset), len(files), rtt)
            run = Run(took, cpu, info.get("publish"), error, analysis, info)
            runs_out.append(run)
            progress(case, target, "ours", round_, run)
            # The next run publishes onto the same server and library as this one.
            shutil.rmtree(work_dir, ignore_errors=True)
            for path in (on_server, in_library):
                try:
                    os.remove(path)
                except FileNotFoundError:
                    pass
            if os.path.exists(on_server) or os.path.exists(in_library):
                break
    return {"ours": runs_out}


def check_published(on_server, in_library, work_dir, name, library, files, info):
    if info.get("outcome") != "published-and-refreshed":
        return "outcome %s" % info.get("outcome")
    try:
        with open(os.path.join(os.fsencode(work_dir), name.encode("utf-8")), "rb") as f:
            written = f.read()
        with open(on_server, "rb") as f:
            uploaded = f.read()
        with open(in_library, "rb") as f:
            fetched = f.read()
    except OSError as e:
        return "the new recipe is missing: %s" % e
    if not (written == uploaded == fetched):
        return "the new recipe differs: written %d, on the server %d, in the library %d bytes" % (
            len(written), len(uploaded), len(fetched))
    if info.get("unchanged") != len(files) or info.get("entries") != len(files) + 1:
        return "the refresh after it: %d entries, %d unchanged" % (
            info.get("entries", -1), info.get("unchanged", -1))
    return check_ours(library, files, extra={name.encode("utf-8")})


def progress(case, target, name, round_, run):
    if run.error is not None:
        what = "FAILED (%s)" % run.error
    elif case.library == "publish":
        what = "%.3f s (the publish call; process %.3f s)" % (run.inner, run.took)
    else:
        what = "%.3f s" % run.took
    print("  %-12s %-20s %-5s run %d: %s" % (case.name, target.label, name, round_ + 1, what),
          file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------
# Reporting


def good_runs(runs):
    return [r for r in runs if r.error is None]


def median_of(runs, field="took"):
    ok = [getattr(r, field) for r in good_runs(runs) if getattr(r, field) is not None]
    return statistics.median(ok) if ok else None


def median_run(runs, field="took"):
    """The run whose time is the median (the lower one of an even count)."""
    ok = sorted((r for r in good_runs(runs) if getattr(r, field) is not None),
                key=lambda r: getattr(r, field))
    return ok[(len(ok) - 1) // 2] if ok else None


def ratio(a, b):
    return "%.2f" % (a / b) if a is not None and b else "-"


LEGEND = """\
Columns: median = median wall-clock seconds of the client's whole process; best = the fastest
run; cpu = CPU seconds of the client (median); /lftp, /lftp4, /wget = ratio of the medians (below
1 = faster than that peer; lftp4 = lftp mirror --parallel=4); again = files fetched or written
again although the library was up to date (most of any run). Publication: call = the publish
call (from "Fertig" to the last message), upload = until the upload was confirmed, process =
the driver process. Over the simulated line, from the proxy's log of the median run: conns =
control connections; cmds = commands sent; waits = times the client waited for the server; RT =
round trips waited, summed over the connections; line = round trips from the first connection
opened to the last one closed; /f = per file."""


def case_table(case, blocks, files, runs, rtt_ms):
    """The table of one case: a block of rows per server."""
    publish = case.library == "publish"
    field = "inner" if publish else "took"
    peers = [p for p in PEERS if any(p in results for _l, results in blocks)]
    runs_width = max(8, max((len(rs) * 7 - 1 for _l, r in blocks for rs in r.values()),
                            default=8))
    size = sum(map(len, files.values()))
    if publish:
        title = "%s: %d recipe files (%d bytes), %s; medians of %d runs" % (
            case.name, len(files), size, case.title, runs)
    else:
        title = "%s: %d recipe files (%d bytes, 300-800 each) %s; medians of %d run%s" % (
            case.name, len(files), size, case.title, runs, "s" if runs > 1 else "")
    if case.delayed:
        title += "; round trips of %g ms" % rtt_ms
    if publish:
        head = "%-20s %-5s %9s %7s %7s %7s  %-*s" % (
            "server", "client", "call", "best", "upload", "process", runs_width, "runs (s)")
    else:
        head = "%-20s %-5s %9s %7s %6s  %-*s" % (
            "server", "client", "median", "best", "cpu", runs_width, "runs (s)")
        head += "".join(" %6s" % ("/" + p) for p in peers)
        if case.library in ("uptodate", "four"):
            head += " %5s" % "again"
    if case.delayed:
        head += " %5s %6s %5s %7s %7s" % ("conns", "cmds", "waits", "RT", "line")
        if case.library == "empty":
            head += " %6s %6s %6s %6s" % ("cmds/f", "RT/f", "line/f", "data/f")
    lines = [title, "", head, "-" * len(head)]
    for label, results in blocks:
        medians = {name: median_of(rs) for name, rs in results.items()}
        for name, rs in results.items():
            good = good_runs(rs)
            med = median_of(rs, field)
            if publish:
                row = "%-20s %-5s %9s %7s %7s %7s  %-*s" % (
                    label, name, "%.3f s" % med if med is not None else "failed",
                    "%.3f" % min(r.inner for r in good) if good else "-",
                    "%.3f" % statistics.median(r.info["published"] for r in good)
                    if good else "-",
                    "%.3f" % medians[name] if medians[name] is not None else "-", runs_width,
                    " ".join("%6.3f" % r.inner if r.error is None else "  fail" for r in rs))
            else:
                cpu = median_of(rs, "cpu")
                row = "%-20s %-5s %9s %7s %6s  %-*s" % (
                    label, name, "%.3f s" % med if med is not None else "failed",
                    "%.3f" % min(r.took for r in good) if good else "-",
                    "%.3f" % cpu if cpu is not None else "-", runs_width,
                    " ".join("%6.3f" % r.took if r.error is None else "  fail" for r in rs))
                row += "".join(" %6s" % ratio(med, medians.get(p)) for p in peers)
                if case.library in ("uptodate", "four"):
                    again = [r.info.get("again") for r in good if r.info.get("again") is not None]
                    row += " %5s" % (max(again) if again else "-")
            mr = median_run(rs, field)
            a = mr.analysis if mr else None
            if case.delayed and a and a["timed"]:
                # Over TLS the commands cannot be counted.
                cmds = "%6d" % a["commands"] if a["commands"] is not None else "%6s" % "-"
                row += " %5d %s %5d %7.1f %7.1f" % (
                    a["controls"], cmds, a["waits"], a["waited_rt"], a["line_rt"])
                if case.library == "empty":
                    n = float(a["files"])
                    per_file = ("%6.2f" % (a["commands"] / n) if a["commands"] is not None
                                else "%6s" % "-")
                    row += " %s %6.2f %6.2f %6.2f" % (
                        per_file, a["waited_rt"] / n, a["line_rt"] / n, a["datas"] / n)
            elif case.delayed and a:
                row += " %5d %6d %5s %7s %7s" % (a["controls"], a["commands"], "-", "-", "-")
            lines.append(row)
        if not publish:
            for name in ("ours", "ours1", "cand"):
                inner = median_of(results.get(name, []), "inner")
                if inner is not None:
                    lines.append("%-20s %-5s %9s  (%s: median of the refresh alone, timed inside "
                                 "the driver)" % ("", "", "%.3f s" % inner, name))
    return lines


def wait_text(waits, rtt):
    """The waits in order, in round trips; a run of waits for the same command as one."""
    groups = []
    for label, seconds in waits:
        if groups and groups[-1][0] == label:
            groups[-1][1] += 1
            groups[-1][2] += seconds
        else:
            groups.append([label, 1, seconds])
    return ", ".join("%s %.1f" % (label, total / rtt) if count == 1 else
                     "%s x%d %.1f" % (label, count, total / rtt)
                     for label, count, total in groups)


def details(case, blocks, rtt):
    """What each client waited for over the simulated line, median run: for the up-to-date
    refresh and the publication every wait in round trips, for the download the commands and
    the waits per file."""
    out = []
    field = "inner" if case.library == "publish" else "took"
    for label, results in blocks:
        for name, rs in results.items():
            mr = median_run(rs, field)
            a = mr.analysis if mr else None
            if not a:
                continue
            head = "%-12s %-20s %-5s" % (case.name, label, name)
            if not a["timed"]:
                out.append("%s %d control connection(s); commands: %s" % (
                    head, a["controls"],
                    " ".join("%s %d" % (v, n) for v, n in a["verbs"].items())))
                continue
            if case.library != "empty":
                if a["commands"] is None:
                    out.append("%s over TLS: the waits only (a wait = the client's bytes, then "
                               "the server's)" % head)
                else:
                    cmds = " ".join("%s %d" % (v, n) for v, n in a["verbs"].items())
                    out.append("%s %d command(s): %s" % (head, a["commands"], cmds))
                for conn, waits in a["per_conn"]:
                    out.append("%s   %s waits (RT): %s = %.1f" % (
                        " " * len(head), conn, wait_text(waits, rtt),
                        sum(s for _l, s in waits) / rtt))
                continue
            files = float(a["files"])
            verbs = " ".join("%s %.2f" % (v, n / files) for v, n in a["verbs"].items()
                             if n / files >= 0.01)
            by_label = collections.OrderedDict()
            for _conn, waits in a["per_conn"]:
                for wl, seconds in waits:
                    count, total = by_label.get(wl, (0, 0.0))
                    by_label[wl] = (count + 1, total + seconds)
            # What comes once per file, and what once per connection or once at all.
            per_file = [(wl, c, s) for wl, (c, s) in by_label.items() if c >= files / 2]
            once = [(wl, c, s) for wl, (c, s) in by_label.items() if c < files / 2]
            waits = a["pasv_waits"]
            busy = a["waited_rt"] / a["line_rt"] if a["line_rt"] else 0.0
            out.append("%s %d control connection(s), busy %.1f on average; per file: %s; pauses "
                       ">= 0.5 s: %d (%.1f s)%s"
                       % (head, a["controls"], busy, verbs, a["long_pauses"],
                          a["long_pause_seconds"],
                          "; from PASV reply to data connection: mean %.1f ms, longest %.1f ms"
                          % (statistics.mean(waits) * 1000, max(waits) * 1000) if waits else ""))
            out.append("%s   waits a file brings (count a file x RT each): %s; the rest: %.1f RT "
                       "in all (%s)" % (
                           " " * len(head),
                           ", ".join("%s %.2f x %.2f" % (wl, c / files, s / c / rtt)
                                     for wl, c, s in per_file),
                           sum(s for _wl, _c, s in once) / rtt,
                           ", ".join("%s%s %.1f" % (wl, " x%d" % c if c > 1 else "", s / rtt)
                                     for wl, c, s in once)))
    return out


def verdicts(case, blocks):
    out = []
    field = "inner" if case.library == "publish" else "took"
    for label, results in blocks:
        medians = {name: median_of(rs, field) for name, rs in results.items()}
        for name in ("ours", "cand"):
            mine = medians.get(name)
            if name not in results:
                continue
            if mine is None:
                out.append("%-12s %-20s %s: no successful run: goal missed" % (
                    case.name, label, name))
                continue
            inner = median_of(results[name], "inner")
            for peer, bound, aim in GOALS[case.name]:
                if peer is None:
                    met = mine < bound
                    out.append("%-12s %-20s %s %.3f s, goal under %.1f s: %s" % (
                        case.name, label, name, mine, bound,
                        "met (%.0f %% below)" % (100 * (1 - mine / bound)) if met else
                        "MISSED by %.3f s" % (mine - bound)))
                    continue
                theirs = medians.get(peer)
                if theirs is None:
                    continue
                r = mine / theirs
                alone = ("; the refresh alone %.3f s = %.2f" % (inner, inner / theirs)
                         if field == "took" and inner is not None else "")
                out.append("%-12s %-20s %s %.3f s / %s %.3f s = %.2f, goal at most %.2f%s: %s%s"
                           % (case.name, label, name, mine, peer, theirs, r, bound,
                              " (aim %.2f)" % aim if aim else "",
                              "met" if r <= bound else "MISSED by %.0f %%" % (100 * (r / bound - 1)),
                              alone))
    return out


def cpu_ticks():
    """(all, steal) ticks of the machine so far; steal is time the host gave to others."""
    try:
        with open("/proc/stat") as f:
            fields = [int(x) for x in f.readline().split()[1:]]
        return sum(fields[:8]), fields[7] if len(fields) > 7 else 0
    except (OSError, ValueError, IndexError):
        return 0, 0


def machine():
    model = "unknown processor"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%d cores, %s, load average %.2f" % (os.cpu_count() or 0, model, os.getloadavg()[0])




def runs_of(case, args):
    if not case.delayed:
        return args.loopback_runs
    return args.delay_runs if case.library == "empty" else args.runs


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--driver",
                        help="the refresh_bench executable; without it only the peers run")
    parser.add_argument("--publish-driver",
                        help="the publish_bench executable; without it rtt-publish is skipped")
    parser.add_argument("--candidate",
                        help="a second build of refresh_bench (say, with a change to the server "
                        "layer), run alongside as 'cand' in the refresh cases")
    parser.add_argument("--cases", default=",".join(CASES),
                        help="which cases run, comma-separated (default %s)" % ",".join(CASES))
    parser.add_argument("--loopback-runs", type=int, default=5,
                        help="runs per client and server in lo-empty and lo-uptodate (default 5: "
                        "on loopback a run takes a fraction of a second, and what else the "
                        "machine does swings it twofold)")
    parser.add_argument("--runs", type=int, default=3,
                        help="runs per client and server in rtt-uptodate and rtt-publish "
                        "(default 3)")
    parser.add_argument("--delay-runs", type=int, default=1,
                        help="runs per client and server in rtt-empty (default 1: over the "
                        "simulated line a run repeats to about 1 %%, and one of a "
                        "one-connection peer takes one and a half to two minutes)")
    parser.add_argument("--files", type=int, default=500,
                        help="files on loopback (default 500)")
    parser.add_argument("--servers", default="vsftpd,pyftpdlib",
                        help="servers on loopback, comma-separated (default vsftpd,pyftpdlib); "
                        "empty skips the loopback cases")
    parser.add_argument("--rtt-ms", type=float, default=50,
                        help="simulated round trip in ms (default 50)")
    parser.add_argument("--delay-files", type=int, default=500,
                        help="files over the simulated round trip (default 500)")
    parser.add_argument("--delay-servers", default="vsftpd,pyftpdlib",
                        help="servers behind the simulated round trip (vsftpd, pyftpdlib; bad_ftpd "
                        "is the test server's own delay mode, without the proxy); empty skips "
                        "the rtt cases")
    parser.add_argument("--timeout", type=float, default=60,
                        help="bound of one loopback run in seconds (default 60)")
    parser.add_argument("--clients", default="ours,lftp,lftp4,wget",
                        help="which clients run (default ours,lftp,lftp4,wget; ours1 adds ours "
                        "on one connection); up-to-date cases leave out lftp4 and ours1, the "
                        "publication has ours alone")
    parser.add_argument("--keep", action="store_true", help="keep the work directory and logs")
    args = parser.parse_args()
    if min(args.runs, args.delay_runs, args.loopback_runs) < 1:
        parser.error("--loopback-runs, --runs and --delay-runs must be at least 1")
    cases = [c for c in args.cases.split(",") if c]
    for name in cases:
        if name not in CASES:
            parser.error("unknown case %r (known: %s)" % (name, ", ".join(CASES)))
    cases = [CASES[name] for name in CASES if name in cases]  # in the order of the tables
    for name in filter(None, args.servers.split(",") + args.delay_servers.split(",")):
        if name not in SERVERS and name != "bad_ftpd":
            parser.error("unknown server %r" % name)
    for driver in (args.driver, args.publish_driver, args.candidate):
        if driver and not os.access(driver, os.X_OK):
            parser.error("no driver at %s" % driver)
    names = args.clients.split(",")
    for name in names:
        if name not in ("ours", "ours1", "lftp", "lftp4", "wget"):
            parser.error("unknown client %r" % name)
    publishing = any(c.library == "publish" for c in cases)
    if publishing and not (args.publish_driver and args.driver and "ours" in names):
        print("rtt-publish needs both drivers and the client ours; left out", file=sys.stderr)
        cases = [c for c in cases if c.library != "publish"]

    def bail(signum, _frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, bail)
    signal.signal(signal.SIGHUP, bail)

    # Loopback figures swing with whatever else the machine does; say how busy it was.
    before = machine()
    ticks_before = cpu_ticks()
    started = time.monotonic()
    work = tempfile.mkdtemp(prefix="quendelin-bench-")
    clients = all_clients(args.driver, args.candidate, names)
    rtt = args.rtt_ms / 1000.0
    results = collections.OrderedDict((c.name, []) for c in cases)
    loopback_cases = [c for c in cases if not c.delayed]
    line_cases = [c for c in cases if c.delayed and c.library != "publish" and not c.tls]
    tls_cases = [c for c in cases if c.tls]
    files = delay_files = {}
    try:
        if loopback_cases and args.servers:
            root = os.path.join(work, "loopback")
            files = make_recipe_dir(root, args.files)
            for name in filter(None, args.servers.split(",")):
                server_work = tempfile.mkdtemp(prefix=name + "-", dir=work)
                let_time_wait_drain()
                with SERVERS[name](root, server_work) as server:
                    for case in loopback_cases:
                        results[case.name].append((server.label, measure(
                            case, server, server, clients_of(case, clients), files,
                            args.loopback_runs, args.timeout, server_work, None, rtt)))

        delay_servers = list(filter(None, args.delay_servers.split(",")))
        if ((line_cases or publishing) and delay_servers) or tls_cases:
            delay_root = os.path.join(work, "delayed")
            delay_files = make_recipe_dir(delay_root, args.delay_files)
        # Each file costs a few round trips, and a slow client may well take twice that.
        delay_timeout = args.timeout + 10 * args.delay_files * rtt
        for name in delay_servers:
            server_work = tempfile.mkdtemp(prefix=name + "-delayed-", dir=work)
            for case in line_cases:
                runs = runs_of(case, args)
                chosen = clients_of(case, clients)
                if name == "bad_ftpd":
                    with BadFtpd(delay_root, args.rtt_ms, server_work) as server:
                        results[case.name].append((server.label, measure(
                            case, server, server, chosen, delay_files, runs, delay_timeout,
                            server_work, server, rtt)))
                    continue
                with SERVERS[name](delay_root, server_work) as server, \
                        DelayProxy(server, args.rtt_ms, server_work) as proxy:
                    results[case.name].append((proxy.label, measure(
                        case, proxy, server, chosen, delay_files, runs, delay_timeout,
                        server_work, proxy, rtt)))
            for case in cases:
                if case.library != "publish" or case.tls:
                    continue
                # A server of its own that may be written to, on a copy of the directory.
                publish_work = tempfile.mkdtemp(prefix=name + "-publish-", dir=work)
                publish_root = os.path.join(publish_work, "root")
                make_recipe_dir(publish_root, args.delay_files)
                if name == "bad_ftpd":
                    with BadFtpd(publish_root, args.rtt_ms, publish_work) as server:
                        results[case.name].append((server.label, measure_publish(
                            case, server, server, publish_root, args.driver,
                            args.publish_driver, delay_files, args.runs, delay_timeout,
                            publish_work, server, rtt)))
                    continue
                with SERVERS[name](publish_root, publish_work, writable=True) as server, \
                        DelayProxy(server, args.rtt_ms, publish_work) as proxy:
                    results[case.name].append((proxy.label, measure_publish(
                        case, proxy, server, publish_root, args.driver, args.publish_driver,
                        delay_files, args.runs, delay_timeout, publish_work, proxy, rtt)))
        # Over TLS: vsftpd requiring it, behind the proxy in its opaque mode.
        for case in tls_cases:
            if case.library == "publish":
                publish_work = tempfile.mkdtemp(prefix="vsftpd-tls-publish-", dir=work)
                publish_root = os.path.join(publish_work, "root")
                make_recipe_dir(publish_root, args.delay_files)
                with VsftpdTls(publish_root, publish_work, writable=True) as server, \
                        DelayProxy(server, args.rtt_ms, publish_work) as proxy:
                    results[case.name].append((proxy.label, measure_publish(
                        case, proxy, server, publish_root, args.driver, args.publish_driver,
                        delay_files, args.runs, delay_timeout, publish_work, proxy, rtt)))
                continue
            server_work = tempfile.mkdtemp(prefix="vsftpd-tls-", dir=work)
            with VsftpdTls(delay_root, server_work) as server, \
                    DelayProxy(server, args.rtt_ms, server_work) as proxy:
                results[case.name].append((proxy.label, measure(
                    case, proxy, server, clients_of(case, clients), delay_files,
                    runs_of(case, args), delay_timeout, server_work, proxy, rtt)))
    except KeyboardInterrupt:
        print("interrupted", file=sys.stderr)
        return 130
    finally:
        stop_all()
        if args.keep:
            print("work directory kept: %s" % work, file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)

    out = [LEGEND, ""]
    for case in cases:
        blocks = results[case.name]
        if not blocks:
            continue
        runs = runs_of(case, args)
        out += case_table(case, blocks, delay_files if case.delayed else files, runs,
                          args.rtt_ms) + [""]
    detail_lines = []
    for case in cases:
        if case.delayed:
            detail_lines += details(case, results[case.name], rtt)
    if detail_lines:
        out += ["What each client waited for over the simulated line (median run; RT = round "
                "trips of %g ms):" % args.rtt_ms, ""] + detail_lines + [""]
    ticks_after = cpu_ticks()
    spent = ticks_after[0] - ticks_before[0]
    steal = 100.0 * (ticks_after[1] - ticks_before[1]) / spent if spent > 0 else 0.0
    out += ["Machine: %s at the start, %.2f at the end; CPU time stolen by the host during the "
            "run: %.0f%%; the run took %.1f minutes." % (
                before, os.getloadavg()[0], steal, (time.monotonic() - started) / 60)]
    v = [line for case in cases for line in verdicts(case, results[case.name])]
    if v:
        out += ["", "Goals:"] + v
    print("\n".join(out))
    failed = any(run.error is not None for blocks in results.values() for _l, r in blocks
                 for runs in r.values() for run in runs)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
