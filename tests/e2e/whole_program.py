#!/usr/bin/python3
"""The whole program, as a user meets it: the real binary in a real X server.

Starts Xvfb with a German keyboard, openbox, a pyftpdlib server on loopback whose "zeb" holds
a few recipes, and the program (built with that server and a library of our own compiled in)
in a working directory that holds "icons". Then, with the mouse and keyboard of xdotool:
checks the main window, refreshes the library, shows a recipe, reads the about dialog (F1),
writes and publishes a new recipe with umlauts (Ctrl+N), checks its bytes on the server, shows
it from the library, searches the library (Ctrl+F, two words), saves the shown recipe as a PDF
from the text's menu and reads it back, cancels a refresh (F5) from a slow server with
"Abbrechen", and closes the window during another one, expecting the program to end with
status 0 at once. Every window must open with its frame centred in the work area.

A session bus with the desktop's accessibility bus (AT-SPI) runs beside it, switched on as a
screen reader switches it on; the check reads the toolbar and the new-recipe dialog as a
screen reader does: names, descriptions and the keys of the toolbar's buttons.

What the read-only texts show is read back through the clipboard (Ctrl+A, Ctrl+C), so the
checks compare exact texts, not pixels. What the recipe list holds is read as a screen reader
reads it, through the accessibility tree (AT-SPI, on a session bus of the check's own). Every
wait polls with a bound; nothing waits for a fixed time.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import dbus

CRLF = b"\r\n"
SEPARATOR = "=" * 29

# Where the controls stand, in pixels from the top left of a window's client area.
LIBRARY_TOGGLE = (30, 35, 40, 40)
RECIPE_LIST = (30, 90, 200, 400)
VIEW_TOGGLE = (240, 90, 40, 40)
RECIPE_TEXT = (300, 90, 280, 400)
AUTHOR_LINE = (300, 60, 280, 20)
TITLE_FIELD = (130, 8, 200, 15)
AUTHOR_FIELD = (130, 25, 200, 15)
INGREDIENTS_FIELD = (50, 80, 250, 100)
ABOUT_TEXT = (20, 120, 280, 240)
OK_BUTTON = (100, 370, 100, 20)


class Failure(Exception):
    pass


def step(name):
    print(f"-- {name}", flush=True)


def check(condition, message):
    if not condition:
        raise Failure(message)


def recipe_file(title, ingredients, preparation, remarks, author):
    """The bytes the program writes for these five texts (lines joined by CR LF)."""
    body = b""
    for text in (title, ingredients, preparation, remarks, author):
        body += text.encode("cp1252") + CRLF + b"%" + CRLF
    return body


def view_lines(title, ingredients, preparation, remarks):
    """What RecipeText shows for a file the program writes: every section holds a line."""
    lines = ["", *title.split("\r\n"), SEPARATOR, "ZUTATEN:", ""]
    lines += ingredients.split("\r\n")
    lines += [SEPARATOR, "ZUBEREITUNG:", *preparation.split("\r\n")]
    lines += [SEPARATOR, "BEMERKUNGEN:", *remarks.split("\r\n")]
    return "\n".join(lines)


# The recipes on the server at the start: the example of the recipe file format, and one
# whose name on the wire holds the Windows-1252 bytes E4.
SERVER_RECIPES = {
    "Kartoffelsuppe": ("Kartoffelsuppe", "Kartoffeln 30kg\r\nMöhren 2", "Alles 20 Minuten kochen.",
                       "", "Oma"),
    "Käsespätzle": ("Käsespätzle", "Mehl 500g\r\nEier 5\r\nBergkäse 300g",
                    "Teig schlagen, ins Wasser schaben.\r\nMit Käse schichten.",
                    "Dazu grüner Salat.", "Jörg"),
}

# The recipe typed into the new-recipe dialog. Tab and a closing line break are typed too.
NEW_TITLE = "Grüne Soße"
HELD_UP_TITLE = "Wartesuppe"
NEW_AUTHOR = "Jürgen Öhler"
NEW_INGREDIENTS = ["Kräuter 300g", "Schmand 200g", "Eier 6"]
NEW_PREPARATION = ["Kräuter fein hacken, mit Schmand verrühren.", "Eier kochen.\tHalbieren."]
NEW_REMARKS = ["Für 4 Personen, dazu Salzkartoffeln.", ""]

# What a screen reader reads of the toolbar: its buttons, each with the key of its press action.
TOOLBAR_NAME = "Werkzeugleiste"
TOOLBAR_KEYS = {"Neues Rezept erstellen": "Ctrl+N", "Rezept-Bibliothek aktuallisieren": "F5",
                "Über Quendelin": "F1"}
# ... and of each multi-line field of the new-recipe dialog.
MULTI_LINE_FIELDS = ("Zutaten", "Zubereitung", "Bemerkungen")
MULTI_LINE_DESCRIPTION = ("Die Tabulatortaste fügt einen Tabulator ein. Strg+Tab geht zum "
                          "nächsten Feld, Strg+Umschalt+Tab zum vorigen.")


class Session:
    """Xvfb, openbox, the FTP server and the program, each in a process group of its own."""

    def __init__(self, scratch):
        self.scratch = scratch
        self.processes = []
        self.watched = []  # processes whose end, while we wait, is a failure
        self.env = dict(os.environ)
        self.env["QT_QPA_PLATFORM"] = "xcb"  # whatever the window tests, run offscreen, set
        # An openbox session names no desktop, so Qt's own file dialog opens, whatever desktop
        # the machine that runs the check has.
        for variable in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "QT_QPA_PLATFORMTHEME"):
            self.env.pop(variable, None)
        runtime = scratch / "runtime"
        runtime.mkdir(mode=0o700)
        self.env["XDG_RUNTIME_DIR"] = str(runtime)
        self.env["HOME"] = str(scratch / "home")  # openbox keeps its session files there
        (scratch / "home").mkdir()
        # Where "Als PDF speichern…" offers to save.
        self.documents = scratch / "home" / "Documents"
        self.documents.mkdir()

    # -- processes ------------------------------------------------------------------------

    def spawn(self, argv, log, **kwargs):
        out = open(self.scratch / log, "wb")
        process = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, env=self.env,
                                   start_new_session=True, **kwargs)
        out.close()
        self.processes.append(process)
        self.watched.append(process)
        return process

    def stop_all(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for process in reversed(self.processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()

    def run(self, *argv, timeout=20):
        return subprocess.run(argv, env=self.env, capture_output=True, timeout=timeout)

    def tool(self, *argv, timeout=20):
        result = self.run(*argv, timeout=timeout)
        check(result.returncode == 0,
              f"{' '.join(argv)} failed: {result.stderr.decode(errors='replace')}")
        return result.stdout.decode(errors="replace")

    def wait_for(self, what, probe, timeout=60.0, interval=0.05):
        deadline = time.monotonic() + timeout
        while True:
            value = probe()
            if value:
                return value
            for process in self.watched:
                if process.poll() is not None:
                    raise Failure(f"{process.args[0]} ended (status {process.returncode}) "
                                  f"while waiting for {what}")
            if time.monotonic() > deadline:
                raise Failure(f"gave up waiting for {what} after {timeout:.0f} s")
            time.sleep(interval)

    # -- the X server -----------------------------------------------------------------------

    def start_display(self):
        read_end, write_end = os.pipe()
        # -noreset: otherwise the server forgets the keyboard layout when its last client leaves.
        self.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                    "-nolisten", "tcp", "-noreset"], "xvfb.log", pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n"):
            check(time.monotonic() < deadline, "Xvfb did not report its display")
            chunk = os.read(read_end, 16)
            check(chunk, "Xvfb ended before it reported its display")
            number += chunk
        os.close(read_end)
        self.env["DISPLAY"] = ":" + number.decode().strip()
        # The recipe typed below holds ä, ö, ü, Ö and ß: with a German layout xdotool finds
        # them on their own keys instead of remapping keys behind the program's back.
        self.tool("setxkbmap", "de")
        self.spawn(["openbox", "--sm-disable"], "openbox.log")
        self.wait_for("the window manager", lambda: "window id" in self.run(
            "xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout.decode(errors="replace"))

    # -- the accessibility bus --------------------------------------------------------------

    def start_accessibility(self):
        """A session bus of our own; on it the desktop's accessibility bus, started by asking
        for its address, and switched on as a screen reader does it. Returns the tree's reader."""
        read_end, write_end = os.pipe()
        self.spawn(["dbus-daemon", "--session", "--nofork",
                    f"--address=unix:path={self.scratch / 'session-bus'}",
                    f"--print-address={write_end}"], "dbus.log", pass_fds=(write_end,))
        os.close(write_end)
        address = b""
        deadline = time.monotonic() + 30
        while not address.endswith(b"\n"):
            check(time.monotonic() < deadline, "dbus-daemon did not report its address")
            chunk = os.read(read_end, 256)
            check(chunk, "dbus-daemon ended before it reported its address")
            address += chunk
        os.close(read_end)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address.decode().strip()
        session_bus = dbus.bus.BusConnection(self.env["DBUS_SESSION_BUS_ADDRESS"])
        launcher = session_bus.get_object("org.a11y.Bus", "/org/a11y/bus")
        a11y_address = dbus.Interface(launcher, "org.a11y.Bus").GetAddress(timeout=30)
        dbus.Interface(launcher, dbus.PROPERTIES_IFACE).Set(
            "org.a11y.Status", "ScreenReaderEnabled", dbus.Boolean(True))
        return AccessibilityTree(dbus.bus.BusConnection(a11y_address))

    # -- windows ----------------------------------------------------------------------------

    def windows(self, title):
        pattern = "^" + title.replace(".", "\\.") + "$"
        result = self.run("xdotool", "search", "--onlyvisible", "--name", pattern)
        return [line for line in result.stdout.decode().split() if line]

    def wait_window(self, title, besides=()):
        return self.wait_for(f'a window "{title}"', lambda: next(
            (w for w in self.windows(title) if w not in besides), None))

    def popup_menus(self, process):
        """The visible menus of a process: windows that the window manager does not frame
        (override-redirect), bigger than Qt's helper windows."""
        result = self.run("xdotool", "search", "--onlyvisible", "--pid", str(process.pid))
        menus = []
        for window in result.stdout.decode().split():
            info = self.run("xwininfo", "-id", window).stdout.decode()
            fields = dict(line.strip().split(": ", 1) for line in info.splitlines()
                          if ": " in line)
            if (fields.get("Override Redirect State") == "yes"
                    and int(fields.get("Width", 0)) > 10 and int(fields.get("Height", 0)) > 10):
                menus.append(window)
        return menus

    def wait_gone(self, window, title):
        self.wait_for(f'"{title}" to close', lambda: window not in self.windows(title))

    def size(self, window):
        info = self.tool("xwininfo", "-id", window)
        fields = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
        return int(fields["Width"]), int(fields["Height"])

    def click(self, window, x, y):
        self.tool("xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1")

    def click_into(self, window, rect):
        x, y, w, h = rect
        self.click(window, x + w // 2, y + h // 2)

    def wait_active(self, window, what):
        self.wait_for(f"{what} to be active", lambda: self.run(
            "xdotool", "getactivewindow").stdout.decode().strip() == window, timeout=30)

    def activate(self, window):
        self.tool("xdotool", "windowactivate", "--sync", window)

    def keys(self, *names):
        self.tool("xdotool", "key", "--delay", "30", *names)

    def type(self, text):
        self.tool("xdotool", "type", "--delay", "30", text, timeout=60)

    def type_lines(self, lines):
        """Types lines with Return between them; a tab inside a line goes as the Tab key."""
        for index, line in enumerate(lines):
            if index:
                self.keys("Return")
            for part_index, part in enumerate(line.split("\t")):
                if part_index:
                    self.keys("Tab")
                if part:
                    self.type(part)

    def screenshot(self, window, name, frame=False):
        """Saves the window (with its title bar when frame is set) and returns the path."""
        target = window
        if frame:
            tree = self.tool("xwininfo", "-tree", "-id", window)
            target = next(line.split()[3] for line in tree.splitlines()
                          if line.strip().startswith("Parent window id:"))
        path = self.scratch / name
        self.tool("import", "-window", target, str(path))
        return path

    def colours(self, image, rect):
        """The number of distinct colours in that part of the picture."""
        x, y, w, h = rect
        return int(self.tool("convert", str(image), "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                             "-format", "%k", "info:"))

    # -- the clipboard -------------------------------------------------------------------------

    def clipboard(self):
        result = self.run("xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING", timeout=10)
        return result.stdout.decode("utf-8", errors="replace") if result.returncode == 0 else None

    def copied(self, *keys):
        """Presses the keys that copy something and returns what reached the clipboard."""
        marker = "nothing copied yet"
        # xclip keeps the marker until the program takes the clipboard over, then ends.
        subprocess.Popen(["xclip", "-i", "-selection", "clipboard"], env=self.env,
                         stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL).communicate(marker.encode(), timeout=10)
        self.wait_for("the clipboard marker", lambda: self.clipboard() == marker)
        self.keys(*keys)

        def copied_text():
            text = self.clipboard()
            return text if text not in (None, marker) else None

        return self.wait_for("the copied text", copied_text)

    def text_of(self, window, rect):
        self.click_into(window, rect)
        return self.copied("ctrl+a", "ctrl+c")

    def dismiss_message(self, owner, besides, what):
        """Waits for the message box over owner, presses Return on it, waits until it goes.

        Its text cannot be read back here (a message box copies its text only on Windows): the
        window tests check the texts; this check checks when the boxes come and what follows."""
        box = self.wait_window("Quendelin", besides=besides)
        transient = self.tool("xprop", "-id", box, "WM_TRANSIENT_FOR", "_NET_WM_STATE")
        check(f"window id # {int(owner):#x}" in transient and "_NET_WM_STATE_MODAL" in transient,
              f"the message box ({what}) is not modal over its window: {transient}")
        self.activate(box)
        self.keys("Return")
        self.wait_gone(box, "Quendelin")


class AccessibleNode:
    """One object of an application's accessibility tree, read over AT-SPI."""

    def __init__(self, bus, name, path):
        self.bus, self.name, self.path = bus, str(name), str(path)
        self.object = bus.get_object(self.name, self.path, introspect=False)

    def _property(self, interface, name):
        return self.object.Get(interface, name, dbus_interface=dbus.PROPERTIES_IFACE)

    def accessible_name(self):
        return str(self._property("org.a11y.atspi.Accessible", "Name"))

    def description(self):
        return str(self._property("org.a11y.atspi.Accessible", "Description"))

    def role(self):
        return str(self.object.GetRoleName(dbus_interface="org.a11y.atspi.Accessible"))

    def children(self):
        return [AccessibleNode(self.bus, name, path) for name, path in
                self.object.GetChildren(dbus_interface="org.a11y.atspi.Accessible")]

    def descendants(self):
        for child in self.children():
            yield child
            yield from child.descendants()

    def find(self, role, name):
        return next((node for node in self.descendants()
                     if node.role() == role and node.accessible_name() == name), None)

    def has_state(self, state):
        """Whether the object is in that state (AtspiStateType: 12 focused, 25 showing)."""
        words = self.object.GetState(dbus_interface="org.a11y.atspi.Accessible")
        return bool(int(words[state // 32]) >> (state % 32) & 1)

    def key_binding(self, action):
        """The key binding of the action of that name, as a screen reader asks for it."""
        count = int(self._property("org.a11y.atspi.Action", "NActions"))
        for index in range(count):
            if str(self.object.GetName(index, dbus_interface="org.a11y.atspi.Action")) == action:
                return str(self.object.GetKeyBinding(index, dbus_interface="org.a11y.atspi.Action"))
        return None


class AccessibilityTree:
    """The desktop's accessibility tree: the registry's applications, found by process."""

    def __init__(self, bus):
        self.bus = bus

    def application(self, pid):
        daemon = dbus.Interface(self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                                "org.freedesktop.DBus")
        registry = AccessibleNode(self.bus, "org.a11y.atspi.Registry",
                                  "/org/a11y/atspi/accessible/root")
        for application in registry.children():
            if int(daemon.GetConnectionUnixProcessID(application.name)) == pid:
                return application
        return None

    def probe(self, session, what, find, timeout=30):
        """Waits for find() to return something; the tree fills in while windows open."""
        def attempt():
            try:
                return find()
            except dbus.exceptions.DBusException:
                return None
        return session.wait_for(what, attempt, timeout=timeout)


def stop_process(session, process):
    """Ends one of the session's processes before the others, as an expected end."""
    session.watched.remove(process)
    os.killpg(process.pid, signal.SIGTERM)
    process.wait(timeout=10)


def toolbar_buttons(session, image):
    """The centres of the toolbar's buttons, found as the clusters of drawn columns in the strip
    above the topmost control (y < 35): the toolbar's metrics are the style's, not ours."""
    raw = session.run("convert", str(image), "-crop", "600x30+0+2", "+repage", "-depth", "8",
                      "rgb:-").stdout
    width, height = 600, 30

    def pixel(x, y):
        return raw[(y * width + x) * 3:(y * width + x) * 3 + 3]

    # The right end of each row is the toolbar's own background, gradient or not.
    drawn = [any(sum(abs(a - b) for a, b in zip(pixel(x, y), pixel(width - 2, y))) > 60
                 for y in range(height)) for x in range(width)]
    clusters, start = [], None
    for x, on in enumerate(drawn + [False]):
        if on and start is None:
            start = x
        elif not on and start is not None:
            if x - start >= 8:
                clusters.append((start + x) // 2)
            start = None
    return clusters


def prepare(args, scratch):
    server_home = scratch / "server"
    zeb = server_home / "zeb"
    zeb.mkdir(parents=True)
    for title, recipe in SERVER_RECIPES.items():
        (zeb / os.fsdecode(title.encode("cp1252") + b".rezept")).write_bytes(recipe_file(*recipe))
    library = Path(args.library)
    shutil.rmtree(library, ignore_errors=True)
    library.mkdir(parents=True)
    work = scratch / "work"
    work.mkdir()
    (work / "icons").symlink_to(Path(args.icons).resolve())
    return server_home, zeb, library, work


# _MOTIF_WM_HINTS functions: what a window asks its title bar to offer. Window managers differ
# in what they make of it (openbox draws all its buttons anyway), so the check reads the request.
MWM_FUNC_MINIMIZE, MWM_FUNC_MAXIMIZE, MWM_FUNC_CLOSE = 0x8, 0x10, 0x20


def title_bar_functions(session, window):
    hints = session.tool("xprop", "-id", window, "_MOTIF_WM_HINTS")
    check("=" in hints, f"no _MOTIF_WM_HINTS on {window}: {hints}")
    flags, functions = (int(v, 16) for v in hints.split("=", 1)[1].split(",")[:2])
    check(flags & 0x1 and not functions & 0x1, f"unexpected _MOTIF_WM_HINTS {hints}")
    return functions


def outer_frame(session, window):
    """The window manager's frame around a window: its ancestor right below the root."""
    root = session.tool("xwininfo", "-root").split("Window id: ", 1)[1].split()[0]
    while True:
        tree = session.tool("xwininfo", "-tree", "-id", window)
        parent = next(line.split()[3] for line in tree.splitlines()
                      if line.strip().startswith("Parent window id:"))
        if int(parent, 16) == int(root, 16):
            return window
        window = parent


def geometry(session, window):
    info = session.tool("xwininfo", "-id", window)
    fields = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
    return tuple(int(fields[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                           "Width", "Height"))


def check_centred(session, window, what):
    """The whole frame, border and title bar included, in the middle of the work area."""
    area = session.tool("xprop", "-root", "_NET_WORKAREA").split("=", 1)[1].split(",")
    ax, ay, aw, ah = (int(v) for v in area[:4])

    def off_centre():
        x, y, w, h = geometry(session, outer_frame(session, window))
        return (x + w / 2 - (ax + aw / 2), y + h / 2 - (ay + ah / 2))

    # The window is placed again once its frame is known; give it that moment.
    try:
        session.wait_for(f"{what} to be centred",
                         lambda: all(abs(d) <= 1 for d in off_centre()), timeout=5)
    except Failure:
        dx, dy = off_centre()
        frame = geometry(session, outer_frame(session, window))
        raise Failure(f"{what} is off the centre of the work area by {dx:+.1f}, {dy:+.1f} px "
                      f"(frame {frame}, work area {ax, ay, aw, ah})")


def dialog_checks(session, dialog, title, size):
    check(session.size(dialog) == size, f"{title}: client size {session.size(dialog)}")
    hints = session.tool("xprop", "-id", dialog, "WM_NORMAL_HINTS")
    check(f"minimum size: {size[0]} by {size[1]}" in hints
          and f"maximum size: {size[0]} by {size[1]}" in hints, f"{title} can be resized: {hints}")
    functions = title_bar_functions(session, dialog)
    check(functions & MWM_FUNC_CLOSE and not functions & (MWM_FUNC_MINIMIZE | MWM_FUNC_MAXIMIZE),
          f"{title}: the title bar should offer closing only ({functions:#x})")


def main_window_checks(session, main):
    check(session.size(main) == (600, 500), f"main window client size {session.size(main)}")
    title = session.tool("xdotool", "getwindowname", main).strip()
    check(title == "Quendelin", f"main window title {title!r}")
    hints = session.tool("xprop", "-id", main, "WM_NORMAL_HINTS")
    check("minimum size: 600 by 500" in hints and "maximum size: 600 by 500" in hints,
          f"the main window can be resized: {hints}")
    functions = title_bar_functions(session, main)
    check(functions & MWM_FUNC_CLOSE and functions & MWM_FUNC_MINIMIZE
          and not functions & MWM_FUNC_MAXIMIZE,
          f"the main window should offer close and minimise, not maximise ({functions:#x})")
    actions = session.tool("xprop", "-id", main, "_NET_WM_ALLOWED_ACTIONS")
    check("_NET_WM_ACTION_MAXIMIZE" not in actions, f"the main window can be maximised: {actions}")
    icon = session.tool("xprop", "-id", main, "_NET_WM_ICON")
    check("Icon (32 x 32)" in icon, "the main window shows no 32 x 32 icon of its own")


def show_recipe(session, main, prefix, expected, shot):
    """With the library open: selects the entry that begins with prefix, shows it, saves a
    screenshot and checks that RecipeText holds the expected text."""
    text = None
    for _ in range(3):
        session.activate(main)
        # A click selects the top entry and gives the list the keyboard; typing the start of a
        # name then selects that name. Should the typing come too slowly for the list's search
        # (on a very busy machine), another entry shows, and we try again.
        session.click(main, RECIPE_LIST[0] + 40, RECIPE_LIST[1] + 8)
        session.type(prefix)
        session.click_into(main, VIEW_TOGGLE)
        session.wait_for("the recipe text", lambda: session.colours(
            session.screenshot(main, "polling.png"), RECIPE_TEXT) > 8)
        path = session.screenshot(main, shot, frame=True)
        text = session.text_of(main, RECIPE_TEXT)
        if text == expected:
            return path
        session.click_into(main, VIEW_TOGGLE)
        session.wait_for("the recipe text to go", lambda: session.colours(
            session.screenshot(main, "polling.png"), RECIPE_TEXT) <= 4)
    raise Failure(f"RecipeText shows\n{text}\ninstead of\n{expected}")


def run(args, scratch):
    server_home, zeb, library, work = prepare(args, scratch)
    session = Session(scratch)
    try:
        port_file = scratch / "ftp.port"
        ftp = session.spawn([sys.executable, args.pyftpd, "--root", str(server_home), "--user",
                             args.user, "--password", args.password, "--port", str(args.port),
                             "--port-file", str(port_file)], "ftp.log")
        session.wait_for(f"the FTP server on port {args.port} (is the port taken?)",
                         port_file.exists, timeout=30)
        session.start_display()
        tree = session.start_accessibility()

        step("the main window")
        program = session.spawn([args.program], "program.log", cwd=work)
        main = session.wait_window("Quendelin")
        main_window_checks(session, main)
        check_centred(session, main, "the main window")

        step("the toolbar, as a screen reader reads it")
        application = tree.probe(session, "the program on the accessibility bus",
                                 lambda: tree.application(program.pid))
        toolbar = tree.probe(session, f'a tool bar named "{TOOLBAR_NAME}"',
                             lambda: application.find("tool bar", TOOLBAR_NAME))
        buttons_read = {node.accessible_name(): node.key_binding("Press")
                        for node in toolbar.children() if node.role() == "push button"}
        check(buttons_read == TOOLBAR_KEYS,
              f"the toolbar's buttons read {buttons_read} instead of {TOOLBAR_KEYS}")

        def three_buttons():
            # The toolbar is drawn once its three pictures show.
            found = toolbar_buttons(session, session.screenshot(main, "start.png"))
            return found if len(found) == 3 else None

        buttons = session.wait_for("the toolbar's three buttons", three_buttons)
        # The refresh button by the mouse; the other two by their keys below.
        refresh_button = (buttons[1], 18)

        step("refresh")
        # Refresh: every file of "zeb" arrives in the library, named in UTF-8.
        session.click(main, *refresh_button)
        session.dismiss_message(main, [main], "library refreshed")
        for title, recipe in SERVER_RECIPES.items():
            local = library / f"{title}.rezept"
            check(local.exists(), f"the refresh did not bring {local.name}")
            check(local.read_bytes() == recipe_file(*recipe), f"{local.name} arrived changed")

        step("show a recipe")
        # Library on, then the recipe with the umlaut in its name.
        session.click_into(main, LIBRARY_TOGGLE)
        session.wait_for("the library list", lambda: session.colours(
            session.screenshot(main, "polling.png"), RECIPE_LIST) > 8)
        title, ingredients, preparation, remarks, author = SERVER_RECIPES["Käsespätzle"]
        shown = show_recipe(session, main, "Kä",
                            view_lines(title, ingredients, preparation, remarks),
                            "recipe-shown.png")
        check(session.text_of(main, AUTHOR_LINE) == f"AUTOR: {author}", "wrong AuthorLine")

        step("about dialog")
        # The about dialog by its key, F1, with the focus in the recipe list: its seventeen
        # lines, and Ok brings the main window back.
        session.activate(main)
        session.click(main, RECIPE_LIST[0] + 20, RECIPE_LIST[1] + 10)
        session.keys("F1")
        about = session.wait_window("Über Quendelin")
        dialog_checks(session, about, "Über Quendelin", (300, 400))
        check_centred(session, about, "the about dialog")
        about_shot = session.screenshot(about, "about.png", frame=True)
        about_lines = session.text_of(about, ABOUT_TEXT).split("\n")
        check(len(about_lines) == 17 and about_lines[0] == "Quendelin"
              and about_lines[16] == " Version 1.2 on 09.02.2012",
              f"the about text is not the seventeen lines: {about_lines!r}")
        session.click_into(about, OK_BUTTON)
        session.wait_gone(about, "Über Quendelin")
        session.wait_active(main, "the main window after the about dialog")

        step("new recipe")
        # A new recipe by its key, Ctrl+N, typed with umlauts, a tab and a closing line break.
        session.activate(main)
        session.click_into(main, RECIPE_TEXT)
        session.keys("ctrl+n")
        dialog = session.wait_window("Neues Rezept...")
        dialog_checks(session, dialog, "Neues Rezept...", (500, 500))
        check_centred(session, dialog, "the new-recipe dialog")
        # Each multi-line field tells a screen reader how to leave it.
        for name in MULTI_LINE_FIELDS:
            field = tree.probe(session, f'the text field "{name}"',
                               lambda name=name: application.find("text", name))
            check(field.description() == MULTI_LINE_DESCRIPTION,
                  f'"{name}" is described as {field.description()!r}')
        session.activate(dialog)
        session.click_into(dialog, TITLE_FIELD)
        session.type(NEW_TITLE)
        session.click_into(dialog, AUTHOR_FIELD)
        session.type(NEW_AUTHOR)
        session.click_into(dialog, INGREDIENTS_FIELD)
        session.keys("ctrl+a")  # the example line goes, as its label asks
        session.type_lines(NEW_INGREDIENTS)
        # From here on by keyboard alone: Tab is typed into the text, Ctrl+Tab moves on, and
        # Ctrl+Shift+Tab back. Had a key landed elsewhere or typed a character, the recipe on
        # the server would differ, or Space would not reach "Fertig".
        session.keys("ctrl+Tab")
        session.type_lines(NEW_PREPARATION)
        session.keys("ctrl+Tab")
        session.type_lines(NEW_REMARKS)
        dialog_shot = session.screenshot(dialog, "new-recipe.png", frame=True)
        session.keys("ctrl+shift+Tab", "ctrl+Tab", "ctrl+Tab", "space")
        # Two boxes, "uploaded" and then "library refreshed"; a failure shows one, and the dialog
        # then stays open.
        session.dismiss_message(dialog, [main], "recipe uploaded")
        session.dismiss_message(dialog, [main], "library refreshed")
        session.wait_gone(dialog, "Neues Rezept...")
        session.wait_active(main, "the main window after the new-recipe dialog")

        new_recipe = (NEW_TITLE, "\r\n".join(NEW_INGREDIENTS), "\r\n".join(NEW_PREPARATION),
                      "\r\n".join(NEW_REMARKS), NEW_AUTHOR)
        expected = recipe_file(*new_recipe)
        on_server = zeb / os.fsdecode(NEW_TITLE.encode("cp1252") + b".rezept")
        check(on_server.exists(), f"no {NEW_TITLE}.rezept with a Windows-1252 name on the server: "
                                  f"{sorted(os.listdir(os.fsencode(zeb)))}")
        check(on_server.read_bytes() == expected,
              f"the server's file differs:\n{on_server.read_bytes()!r}\nexpected\n{expected!r}")
        in_work = work / f"{NEW_TITLE}.rezept"
        check(in_work.exists() and in_work.read_bytes() == expected,
              "the published file is not in the working directory as written")

        step("show the published recipe")
        # The new recipe shows once the library list is filled again.
        session.activate(main)
        session.click_into(main, LIBRARY_TOGGLE)
        session.wait_for("the library to close", lambda: session.colours(
            session.screenshot(main, "polling.png"), RECIPE_LIST) <= 4)
        session.click_into(main, LIBRARY_TOGGLE)
        session.wait_for("the library list", lambda: session.colours(
            session.screenshot(main, "polling.png"), RECIPE_LIST) > 8)
        published = show_recipe(session, main, "Grü", view_lines(*new_recipe[:4]),
                                "published-shown.png")
        check(session.text_of(main, AUTHOR_LINE) == f"AUTOR: {NEW_AUTHOR}", "wrong AuthorLine")

        step("search the library")
        # Ctrl+F from the recipe's text puts the keyboard into the search field; two words
        # leave just the recipe that holds both, the second typed without its umlaut.
        all_three = ["Käsespätzle.rezept", "Kartoffelsuppe.rezept", f"{NEW_TITLE}.rezept"]
        focused, showing = 12, 25

        def listed():
            try:
                recipes = application.find("list", "Rezepte")
                return [c.accessible_name() for c in recipes.children()] if recipes else None
            except dbus.exceptions.DBusException:  # the tree changes as the list does
                return None

        def search_field_is(state):
            try:
                field = application.find("text", "Suche")
                return field is not None and field.has_state(state)
            except dbus.exceptions.DBusException:
                return False

        session.wait_for("the library in the accessibility tree", lambda: listed() == all_three)
        session.activate(main)
        session.click_into(main, RECIPE_TEXT)
        session.keys("ctrl+f")
        session.wait_for("the search field to take the keyboard",
                         lambda: search_field_is(focused))
        check(search_field_is(showing), "the search field is not shown")
        session.type("eier")
        session.wait_for("the recipes with eggs",
                         lambda: listed() == ["Käsespätzle.rezept", f"{NEW_TITLE}.rezept"])
        session.type(" kraeuter")
        session.wait_for("just the recipe with eggs and herbs",
                         lambda: listed() == [f"{NEW_TITLE}.rezept"])
        search_shot = session.screenshot(main, "search.png", frame=True)
        session.keys("Escape")
        session.wait_for("the whole list again", lambda: listed() == all_three)

        step("save the recipe as PDF")
        # The shown recipe from RecipeText's menu: its last entry, "Als PDF speichern…", then the
        # file dialog's own suggestion, taken with Return.
        session.activate(main)
        x, y, w, h = RECIPE_TEXT
        session.tool("xdotool", "mousemove", "--window", main, str(x + w // 2), str(y + h // 2),
                     "click", "3")
        session.wait_for("the text's menu", lambda: session.popup_menus(program))
        session.keys("Up", "Return")
        save_dialog = session.wait_window("Als PDF speichern")
        session.activate(save_dialog)
        session.keys("Return")
        session.wait_gone(save_dialog, "Als PDF speichern")
        pdf = session.documents / f"{NEW_TITLE}.pdf"
        session.wait_for(f"{pdf.name} in the documents folder",
                         lambda: pdf.exists() and pdf.stat().st_size > 0)
        printed = subprocess.run(["pdftotext", "-enc", "UTF-8", str(pdf), "-"],
                                 capture_output=True, timeout=30)
        check(printed.returncode == 0, f"pdftotext failed: {printed.stderr!r}")
        # Its lines in order; where a tab stands the reader may see two lines, so the text is
        # compared with its blanks and line ends taken as one blank.
        page = " ".join(printed.stdout.decode().split())
        expected_page = " ".join(" ".join([
            NEW_TITLE, "Zutaten", *NEW_INGREDIENTS, "Zubereitung", *NEW_PREPARATION,
            "Bemerkungen", *NEW_REMARKS, f"Rezept von {NEW_AUTHOR}"]).split())
        check(page == expected_page, f"the PDF reads\n{page}\ninstead of\n{expected_page}")
        session.wait_active(main, "the main window after saving the PDF")

        step("cancel a slow refresh")
        # The same account on a server that answers a round trip late, with many more recipes:
        # the progress dialog comes, modal over the window, and "Abbrechen" (it has the focus)
        # ends the refresh. What arrived is whole; the rest has not come.
        stop_process(session, ftp)
        more = {f"Eintopf {n:02}": recipe_file(f"Eintopf {n:02}", "Bohnen 500g", "Kochen.", "",
                                                "Koch") for n in range(80)}
        for title, body in more.items():
            (zeb / f"{title}.rezept").write_bytes(body)
        slow_port_file = scratch / "slow-ftp.port"
        slow_server = [sys.executable, args.bad_ftpd, "--root", str(server_home), "--user",
                       args.user, "--password", args.password, "--port", str(args.port)]
        slow = session.spawn(slow_server + ["--port-file", str(slow_port_file), "--delay-ms",
                                            "150"], "slow-ftp.log")
        session.wait_for("the slow FTP server", slow_port_file.exists, timeout=30)
        session.activate(main)
        session.keys("F5")
        progress = session.wait_window("Quendelin", besides=[main])
        # Over the main window, but not modal: the program drops the input to the window
        # behind it itself, and the window manager's close request must still reach that one.
        state = session.tool("xprop", "-id", progress, "WM_TRANSIENT_FOR", "_NET_WM_STATE")
        check(f"window id # {int(main):#x}" in state and "_NET_WM_STATE_MODAL" not in state,
              f"the progress dialog is not a plain window over the main window: {state}")
        # Downloads land in hidden temp files and take their places together at the end.
        session.wait_for("a few recipes to arrive", lambda: sum(
            1 for n in os.listdir(library) if n.startswith(".quendelin-")) >= 3)
        session.activate(progress)
        session.keys("space")
        session.wait_gone(progress, "Quendelin")
        session.dismiss_message(main, [main], "refresh cancelled")
        arrived = [t for t in more if (library / f"{t}.rezept").exists()]
        check(1 <= len(arrived) < len(more), f"{len(arrived)} of {len(more)} recipes arrived")
        for title in arrived:
            check((library / f"{title}.rezept").read_bytes() == more[title],
                  f"{title}.rezept arrived changed")
        check(not [n for n in os.listdir(library) if n.endswith(".part")],
              "a part file was left in the library")

        step("cancel a publication that the server holds up")
        # A server that answers the name check with "wait", again and again, slowly enough that
        # the program's cap on such replies is still far: "Abbrechen" (it has the focus) ends
        # the publication at once; nothing was written or sent, and the dialog keeps what was
        # typed.
        stop_process(session, slow)
        flood_port_file = scratch / "flood-ftp.port"
        flood_commands = scratch / "flood-commands.log"
        flood = session.spawn(slow_server + ["--port-file", str(flood_port_file),
                                             "--commands-file", str(flood_commands),
                                             "--flood-1xx", "RETR", "--flood-ms", "3000"],
                              "flood-ftp.log")
        session.wait_for("the flooding FTP server", flood_port_file.exists, timeout=30)
        session.activate(main)
        session.click_into(main, RECIPE_TEXT)
        session.keys("ctrl+n")
        dialog = session.wait_window("Neues Rezept...")
        session.activate(dialog)
        session.click_into(dialog, TITLE_FIELD)
        session.type(HELD_UP_TITLE)
        # Title, author, the three texts, then "Fertig".
        session.keys(*["ctrl+Tab"] * 5, "space")
        progress = session.wait_window("Quendelin", besides=[main, dialog])
        session.activate(progress)
        asked = time.monotonic()
        session.keys("space")
        session.wait_gone(progress, "Quendelin")
        took = time.monotonic() - asked
        print(f"   the held-up publication ended {took:.2f} s after \"Abbrechen\"")
        check(took < 2.0, f"the publication took {took:.1f} s to end after \"Abbrechen\"")
        session.dismiss_message(dialog, [main, dialog], "no connection")
        check(session.text_of(dialog, TITLE_FIELD) == HELD_UP_TITLE,
              "the dialog lost its title")
        sent = flood_commands.read_bytes().decode("latin-1").splitlines()
        check(any(line.startswith("RETR ") for line in sent), f"no name check: {sent}")
        check(not any(line.startswith("STOR") for line in sent), f"an upload went out: {sent}")
        check(not (work / f"{HELD_UP_TITLE}.rezept").exists(), "a recipe file was written")
        session.tool("wmctrl", "-i", "-c", dialog)
        session.wait_gone(dialog, "Neues Rezept...")
        stop_process(session, flood)
        slow_port_file.unlink()
        session.spawn(slow_server + ["--port-file", str(slow_port_file), "--delay-ms", "150"],
                      "slow-ftp-2.log")
        session.wait_for("the slow FTP server again", slow_port_file.exists, timeout=30)

        step("close during a refresh")
        # Closing the window while a refresh runs ends the refresh and the program at once,
        # with status 0. The close request comes from the window manager, as from the title bar.
        session.activate(main)
        session.click(main, *refresh_button)
        progress = session.wait_window("Quendelin", besides=[main])
        session.watched.remove(program)
        asked = time.monotonic()
        session.tool("wmctrl", "-i", "-c", main)
        session.wait_for("the program to end", lambda: program.poll() is not None, timeout=30,
                         interval=0.02)
        took = time.monotonic() - asked
        check(program.returncode == 0, f"exit status {program.returncode}")
        check(took < 2.0, f"the program took {took:.1f} s to end")

        shots = (shown, about_shot, dialog_shot, published, search_shot)
        for path in shots:
            check(session.colours(path, (0, 0, 400, 300)) > 16, f"{path} is blank")
        print("screenshots:", *(p.name for p in shots), sep="\n  ")
    finally:
        session.stop_all()


OWN_NETWORK_MARK = "QUENDELIN_E2E_OWN_NETWORK"


def in_own_network():
    """Runs this script again in a new network namespace with only its loopback, up. As root
    that needs nothing more; otherwise a user namespace maps us to root inside it."""
    env = dict(os.environ, **{OWN_NETWORK_MARK: "1"})
    unshare = ["unshare", "--net"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
    inner = "ip link set lo up && exec \"$0\" \"$@\""
    return subprocess.run(unshare + ["sh", "-c", inner, sys.executable, *sys.argv],
                          env=env).returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True, help="the program built for this check")
    parser.add_argument("--icons", required=True, help="the folder of pictures")
    parser.add_argument("--pyftpd", required=True, help="tests/support/pyftpd.py")
    parser.add_argument("--bad-ftpd", required=True, help="tests/support/bad_ftpd.py")
    parser.add_argument("--library", required=True, help="the library compiled into the program")
    parser.add_argument("--port", type=int, required=True, help="the port compiled in")
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--keep", help="keep screenshots and logs in this folder")
    parser.add_argument("--own-network", action="store_true",
                        help="run in a network namespace of its own, where the compiled-in "
                             "port is free whatever else runs on the machine")
    args = parser.parse_args()
    if args.own_network and os.environ.get(OWN_NETWORK_MARK) is None:
        return in_own_network()
    args.program = str(Path(args.program).resolve())  # it starts in a working directory of its own

    scratch = Path(tempfile.mkdtemp(prefix="quendelin-e2e-"))
    ok = False
    try:
        run(args, scratch)
        ok = True
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        for log in ("program.log", "ftp.log", "slow-ftp.log", "openbox.log", "xvfb.log",
                    "dbus.log"):
            path = scratch / log
            if path.exists() and path.stat().st_size:
                print(f"--- {log}\n{path.read_text(errors='replace')[-3000:]}", file=sys.stderr)
    finally:
        if args.keep:
            keep = Path(args.keep)
            shutil.rmtree(keep, ignore_errors=True)
            shutil.copytree(scratch, keep, symlinks=True,
                            ignore=shutil.ignore_patterns("runtime", "home", "polling.png"))
            print(f"screenshots and logs kept in {keep}")
        shutil.rmtree(scratch, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
