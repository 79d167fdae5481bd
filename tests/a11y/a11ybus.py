"""What the accessibility-bus checks share: a listener on the AT-SPI bus that records every
announcement (an object of the notification role that starts showing) and where the keyboard
focus is, waits that end on bus events within generous bounds, keys sent through the X server,
and an Orca run whose debug log shows what it would speak. Run with Debian's /usr/bin/python3.

Every wait ends on what it waits for: a bus event, a line of Orca's log, a change of focus. Its
bound only says when to give up, and it grows with the machine's load:
  - QUILLBY_TEST_TIMEOUT_SCALE multiplies every bound (a slow or sanitizer machine);
  - the load average of the last minute over the CPU count multiplies it again, read as each wait
    starts (a CPU hog on every core doubles it at least), up to LOAD_SCALE_LIMIT;
  - the clock of a wait stands still while Orca works through events it has queued (its log tells
    each one queued, taken and done): on a loaded machine Orca can be seconds behind the program,
    and what it is to speak comes after that backlog. A wait gives up at the latest after
    BACKLOG_LIMIT times its bound, so an Orca that never catches up still fails the check."""

import os
import re
import subprocess
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

# Bounds grow on slow or loaded machines, as the C++ tests' bounds do.
SCALE = float(os.environ.get("QUILLBY_TEST_TIMEOUT_SCALE", "1"))
LOAD_SCALE_LIMIT = 8
BACKLOG_LIMIT = 4


def load_scale():
    """How much slower than an idle machine this one is likely to answer now: the runnable
    processes per CPU over the last minute, at least 1."""
    try:
        load = os.getloadavg()[0]
    except OSError:
        return 1.0
    return min(LOAD_SCALE_LIMIT, max(1.0, load / (os.cpu_count() or 1)))


def scaled(seconds):
    """A bound of `seconds` on an idle machine, for this machine as it is now."""
    return seconds * SCALE * load_scale()


class CheckFailed(Exception):
    pass


def _safe(call, default=None):
    try:
        return call()
    except GLib.Error:
        return default


class Bus:
    def __init__(self):
        Atspi.init()
        self.announcements = []
        self.focus = None  # the focused accessible
        self.focus_events = 0
        self.orca = None  # the Orca whose backlog stops the clock of a wait
        self._listeners = []
        self.events = 0  # every object and window event on the bus
        self._listen("object:state-changed:showing", self._on_showing)
        self._listen("object:state-changed:focused", self._on_focused)
        self._listen("object:", self._on_event)
        self._listen("window:", self._on_event)

    def _listen(self, kind, callback):
        listener = Atspi.EventListener.new(callback)
        listener.register(kind)
        self._listeners.append(listener)

    def _on_event(self, event):
        self.events += 1

    def _on_showing(self, event):
        if not event.detail1:
            return
        source = event.source
        if _safe(source.get_role) != Atspi.Role.NOTIFICATION:
            return
        name = _safe(source.get_name, "")
        self.announcements.append(name)
        print("  heard: %s" % name, flush=True)

    def _on_focused(self, event):
        if event.detail1:
            self.focus = event.source
            self.focus_events += 1

    def pump(self):
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)

    def wait(self, predicate, seconds, what):
        """Runs the bus until predicate() holds, checking it after each event and at least every
        20 ms (Orca's log and the files a step writes tell no bus event). Fails once `seconds`
        (scaled for the load) have passed while Orca had nothing queued, or after BACKLOG_LIMIT
        times that in all."""
        bound = scaled(seconds)
        now = time.monotonic()
        ceiling = now + bound * BACKLOG_LIMIT
        counted = 0.0
        while True:
            self.pump()
            if predicate():
                return
            before, now = now, time.monotonic()
            if self.orca is None or not self.orca.working():
                counted += now - before
            if counted > bound or now > ceiling:
                backlog = "" if self.orca is None else " (Orca: %s)" % self.orca.state()
                raise CheckFailed("timed out waiting for %s after %.1f s%s" % (what, counted, backlog))
            self._sleep(0.02)

    def _sleep(self, seconds):
        """Blocks until an event comes on the bus or `seconds` pass."""
        context = GLib.MainContext.default()
        fired = []
        source = GLib.timeout_add(int(seconds * 1000), lambda: fired.append(True) and False)
        context.iteration(True)
        if not fired:
            GLib.source_remove(source)

    def application(self, name, seconds=30):
        """The application registered on the bus under `name`, once it is there."""
        found = []

        def look():
            desktop = Atspi.get_desktop(0)
            for i in range(_safe(desktop.get_child_count, 0)):
                app = _safe(lambda: desktop.get_child_at_index(i))
                if app is not None and _safe(app.get_name) == name:
                    found.append(app)
                    return True
            return False

        self.wait(look, seconds, "application %s on the bus" % name)
        return found[0]

    def wait_for_announcements(self, texts, seconds=20):
        start = len(self.announcements)
        self.wait(lambda: len(self.announcements) >= start + len(texts), seconds,
                  "announcements %r (heard %r)" % (texts, self.announcements[start:]))
        return self.announcements[start:]


def describe(accessible):
    if accessible is None:
        return "<nothing>"
    return "%s %r" % (_safe(accessible.get_role_name, "?"), _safe(accessible.get_name, "?"))


def find(root, predicate, depth=0):
    """The first showing descendant of root (root included) for which predicate holds."""
    if root is None or depth > 40:
        return None
    if predicate(root):
        return root
    for i in range(_safe(root.get_child_count, 0)):
        child = _safe(lambda: root.get_child_at_index(i))
        if child is None:
            continue
        states = _safe(child.get_state_set)
        if states is not None and not states.contains(Atspi.StateType.SHOWING):
            continue
        hit = find(child, predicate, depth + 1)
        if hit is not None:
            return hit
    return None


def named(role, name):
    def predicate(accessible):
        return _safe(accessible.get_role) == role and _safe(accessible.get_name) == name
    return predicate


def key(*keys):
    """Presses keys (xdotool names: Tab, Return, space, ctrl+w) on the focused window."""
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "30", text], check=True)


ORCA_PROCESS_NAME = "quillby-orca"


class Orca:
    """Orca with its debug log, speaking through speech-dispatcher's dummy output module."""

    def __init__(self, log_path):
        self.log_path = log_path
        # What the log has told so far, read a new piece at a time (by the end of a walk it is
        # megabytes: read whole at each look, the check took a CPU from Orca).
        self._read_to = 0
        self._spoken = []  # (time of day or None, text) of each line of speech output
        self._queued = 0  # events Orca has queued and not yet taken
        self._processing = False  # between the start and the end of an event's processing
        home = os.environ["HOME"]
        config = os.path.join(home, ".config", "speech-dispatcher")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "speechd.conf"), "w") as conf:
            conf.write('AddModule "dummy" "sd_dummy" ""\nDefaultModule dummy\nAudioOutputMethod "libao"\n')
        # Orca itself (orca --debug-file=LOG), with its log written line by line so a check can
        # wait for what it spoke. It is an Orca of this session alone: Orca's start-up looks for
        # other processes named "orca" of the same user, in every session on the machine, and
        # refuses to start beside them (or, told to replace them, kills them). This one skips that
        # look and runs under a name of its own, so it neither stops a person's screen reader
        # nor is stopped by one started elsewhere.
        launcher = (
            "import builtins, ctypes, sys\n"
            "log = sys.argv[1]\n"
            "real_open = builtins.open\n"
            "def open_log(file, mode='r', *args, **kwargs):\n"
            "    if file == log and 'w' in mode:\n"
            "        return real_open(file, mode, 1)\n"
            "    return real_open(file, mode, *args, **kwargs)\n"
            "builtins.open = open_log\n"
            "def own_name(name):\n"
            "    sys.argv[0] = name\n"
            "    ctypes.CDLL('libc.so.6').prctl(15, ctypes.c_char_p(PROCESS_NAME), 0, 0, 0)\n"
            "    return True\n"
            "launcher = {'__name__': 'quillby_orca', '__file__': '/usr/bin/orca'}\n"
            "with real_open('/usr/bin/orca', encoding='utf-8') as source:\n"
            "    exec(compile(source.read(), '/usr/bin/orca', 'exec'), launcher)\n"
            "launcher['otherOrcas'] = lambda: []\n"
            "launcher['setProcessName'] = own_name\n"
            "sys.argv = ['orca', '--debug-file=' + log]\n"
            "sys.exit(launcher['main']())\n").replace("PROCESS_NAME", repr(ORCA_PROCESS_NAME.encode()))
        self.process = subprocess.Popen(["/usr/bin/python3", "-c", launcher, log_path],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    _SPEECH = re.compile(r"(?:^(\d\d:\d\d:\d\d\.\d+) - )?.*?SPEECH OUTPUT: '(.*)' ?\[?\{")
    _PRUNED = re.compile(r"EVENT MANAGER: \d+ events pruned\. New size: (\d+)")

    def _update(self):
        """Reads the lines Orca has added to its log since the last look (whole lines only)."""
        try:
            with open(self.log_path, "rb") as f:
                f.seek(self._read_to)
                data = f.read()
        except FileNotFoundError:
            return
        end = data.rfind(b"\n")
        if end < 0:
            return
        self._read_to += end + 1
        for line in data[: end + 1].decode("utf-8", errors="replace").splitlines():
            if "SPEECH OUTPUT: '" in line:
                said = self._SPEECH.search(line)
                if said:
                    self._spoken.append((said.group(1), said.group(2)))
            elif "EVENT MANAGER: Queueing " in line:
                self._queued += 1
            elif "EVENT MANAGER: Dequeued " in line:
                self._queued = max(0, self._queued - 1)
            elif "events pruned" in line:
                pruned = self._PRUNED.search(line)
                if pruned:
                    self._queued = int(pruned.group(1))
            elif line.startswith("vvvvv PROCESS "):
                self._processing = True
            elif line.startswith("^^^^^ PROCESS "):
                self._processing = False

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def working(self):
        """Whether Orca has events queued or is processing one, as its log tells so far."""
        self._update()
        return self._queued > 0 or self._processing

    def state(self):
        self._update()
        return "%d events queued%s, %d lines spoken" % (
            self._queued, ", one in processing" if self._processing else "", len(self._spoken))

    def wait_ready(self, bus, seconds=60):
        """Orca listens once it has registered its window events with the bus's registry (its
        debug log is written in blocks, so it cannot tell)."""
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                    GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
        a11y = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

        def registered():
            reply = a11y.call_sync("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                   "org.a11y.atspi.Registry", "GetRegisteredEvents", None, None,
                                   Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
            return any(event.lower().startswith("window:activate") for _, event in reply)

        bus.wait(registered, seconds, "Orca to listen on the bus")
        a11y.close_sync(None)
        # Under its own name, so that no Orca of another session, started to replace the others, can stop it.
        with open("/proc/%d/comm" % self.process.pid, encoding="utf-8") as comm:
            name = comm.read().strip()
        if name != ORCA_PROCESS_NAME:
            raise CheckFailed("Orca runs as %r, not as %r" % (name, ORCA_PROCESS_NAME))
        bus.orca = self

    def spoken(self):
        # One line each: SPEECH OUTPUT: 'text'{voice} (or [{voice}]); the text may hold quotes of its own.
        self._update()
        return [text for _, text in self._spoken]

    def spoken_at(self):
        """(time of day as HH:MM:SS.ffffff, text) of each line of speech output that has one."""
        self._update()
        return [(stamp, text) for stamp, text in self._spoken if stamp]

    def wait_spoken(self, bus, texts, seconds=60):
        """Waits until Orca has spoken each text as often as it is listed (one line of its
        speech output each; Orca ends a text without final punctuation with a full stop)."""
        def said(line):
            return line[:-1] if line.endswith(".") and line[:-1] in texts else line

        def all_spoken():
            spoken = [said(line) for line in self.spoken()]
            return all(spoken.count(text) >= texts.count(text) for text in texts)
        try:
            bus.wait(all_spoken, seconds, "Orca to speak %r" % list(texts))
        except CheckFailed as failure:
            raise CheckFailed("%s; it spoke %r" % (failure, self.spoken()))
        return self.spoken()

    def wait_idle(self, bus, seconds=20):
        """Waits until Orca has worked through the events of what just happened, as a listener
        waits to hear the result before going on: nothing is queued or in processing, and that
        still holds once the bus has brought no new event for a moment (an event on its way to
        Orca comes to the check's listener at the same time)."""
        calm = [None, -1]

        def idle():
            if self.working():
                calm[0] = None
                return False
            now = time.monotonic()
            if calm[0] is None or bus.events != calm[1]:
                calm[0], calm[1] = now, bus.events
            return now - calm[0] >= 0.2 * load_scale()
        try:
            bus.wait(idle, seconds, "Orca to be idle")
        except CheckFailed:
            pass  # still busy: the checks that follow say what it missed

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
