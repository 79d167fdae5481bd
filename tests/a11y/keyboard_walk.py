"""Drives the program over the accessibility bus by keyboard only, from an empty home: the
onboarding (Dexcom at a loopback service, the terms sheet), Settings (every tab: the unit, a
threshold, quiet hours, a test alert, launch at login), the Insights consent sheet and a
LibreLinkUp sign-in whose person is chosen and connected by keyboard. Every
announcement heard on the bus is recorded; with --orca, each must also be in Orca's speech.

    keyboard_walk.py PROGRAM [--orca LOG] [--report FILE]  (inside scripts/a11y-check.sh's session)
"""

import collections
import datetime
import os
import subprocess
import sys
import time

from a11ybus import Bus, CheckFailed, Orca, describe, find, key, load_scale, named, type_text, _safe
from gi.repository import Atspi

APP = "Quillby"
# QUILLBY_WALK_TRACE=1: the focus before each key, and the events of each measured change.
TRACE = bool(os.environ.get("QUILLBY_WALK_TRACE"))
# Orca speaks a picker's new value within this many seconds (scaled) of the key, however many
# rows the list it opens has; reading every row over the bus took a minute on a busy machine.
VALUE_SPOKEN = 5
# A page or step change is spoken (its name and the focused control) within this many seconds
# (scaled) of the key; on a quiet machine it takes under one. It sends at most PAGE_EVENTS events:
# told control by control, a Settings pane was over 60, and Orca fell seconds behind.
PAGE_SPOKEN = 5
PAGE_EVENTS = 20
# Signing out from Settings replaces the account summary by the sign-in form and tells the result
# (about 20 events); the status window, shown where no tray hosts the icon, shows its "Sign in
# required" row (about 12 more: 37 in all, under either theme, loaded or not; it rebuilt every row,
# 51 in all). Panes and windows not shown tell nothing: told, they made up to 138 events, and Orca
# dropped the focused user-name field unspoken.
SIGN_OUT_EVENTS = 60
# The loopback account's password and a wrong one: no character of either may reach the bus or
# Orca's speech (a password field tells stars).
PASSWORD = "dexpass"
WRONG_PASSWORD = "nopass"
# The loopback LibreLinkUp account, which shares two people.
LIBRE_EMAIL = "ada@example.com"
LIBRE_PASSWORD = "librepass"
AUTOSTART = os.path.join(os.environ.get("XDG_CONFIG_HOME") or os.path.join(os.environ["HOME"], ".config"),
                         "autostart", "quillby.desktop")


class Walk:
    def __init__(self, bus, app, orca=None):
        self.bus = bus
        self.app = app
        self.orca = orca
        self.spoken_from = 0  # Orca's speech lines before this index are accounted for
        self.controls_heard = 0  # controls Orca spoke on focus
        self.values_heard = 0  # combo box values Orca spoke on focus or on change
        self.steps = []  # [step, index of its first announcement, announcements expected]
        self.faults = []  # controls named otherwise than their label
        self.combo_changes = 0  # value changes announced by combo boxes
        self.value_delays = []  # (picker, seconds from the key to Orca speaking its new value)
        for kind in ("object:selection-changed", "object:property-change:accessible-name",
                      "object:property-change:accessible-value"):
            bus._listen(kind, self._on_combo_change)
        self.events = 0  # every object and window event the program sent on the bus
        self.event_kinds = []  # their kinds, for a report
        self.event_sources = []  # with QUILLBY_WALK_TRACE: (kind, source) of each
        self.inserted = []  # (source, text) of each text insertion
        self.text_changes = []  # (whether its source is a password field, text) of each text change
        bus._listen("object:", self._on_event)
        bus._listen("window:", self._on_event)
        bus._listen("object:text-changed:insert", self._on_inserted)
        bus._listen("object:text-changed:insert", self._on_text_changed)
        bus._listen("object:text-changed:delete", self._on_text_changed)
        self.page_changes = []  # (what, events sent, seconds from the key to Orca speaking it)

    def _on_event(self, event):
        # Only what the program tells: the events of another application (the notification
        # daemon's bubble of the test alert closing, at a moment that depends on the machine's
        # load: a window, a dozen children and their "defunct" states) are not the step's. The
        # "defunct" events that the client library makes itself, for objects another application
        # dropped from its cache (Qt drops none that way), carry no sender.
        if event.sender is None or event.sender != self.app:
            return
        self.events += 1
        self.event_kinds.append(event.type)
        if TRACE:
            self.event_sources.append((event.type, event.source))

    def _on_inserted(self, event):
        self.inserted.append((event.source, event.any_data if isinstance(event.any_data, str) else ""))

    def _on_text_changed(self, event):
        text = event.any_data if isinstance(event.any_data, str) else ""
        self.text_changes.append((_safe(event.source.get_role) == Atspi.Role.PASSWORD_TEXT, text))

    def _on_combo_change(self, event):
        if _safe(event.source.get_role) == Atspi.Role.COMBO_BOX:
            self.combo_changes += 1

    def step(self, title, action, expect=(), keeps_window=True, orca_hears=True):
        """Runs one user step; `expect` are the announcements it must produce, in order (and
        Orca must speak them, unless `orca_hears` is false). Unless the step closes its window,
        the focus must be on a control when it is over."""
        print("step: " + title, flush=True)
        if self.orca:
            # Orca has spoken what the last step did before this one starts, as a listener hears
            # it out: on a loaded machine it can be seconds behind (a window closing and another
            # taking the focus is a dozen events, each of which can take it a second), and what
            # this step expects it to speak would otherwise wait behind that.
            self.orca.wait_idle(self.bus)
        start = len(self.bus.announcements)
        action()
        self.bus.wait(lambda: len(self.bus.announcements) >= start + len(expect), 30,
                      "announcements %r after %s (heard %r)"
                      % (list(expect), title, self.bus.announcements[start:]))
        self.steps.append([title, start, list(expect), orca_hears])
        # Orca speaks each announcement before the walk goes on.
        if orca_hears:
            self.expect_spoken([text[:-3].rstrip() if text.endswith("...") else text for text in expect],
                               "the announcements of " + title, 30)
        if keeps_window:
            self.expect_focus_kept(title)

    def measure_change(self, what, keys, texts, seconds=PAGE_SPOKEN, most_events=PAGE_EVENTS):
        """Presses `keys`, which change the page or step shown, and measures the change: the events
        it sends on the bus (until they stop; at most `most_events`, None for no bound) and, with
        Orca, the time from the key until Orca has spoken each of `texts` (in any order, each in a
        line of its speech; a tuple is a choice: any of its texts)."""
        if self.orca:
            self.orca.wait_idle(self.bus)  # measured from an Orca with nothing left to speak
        events = self.events
        start = len(self.orca.spoken()) if self.orca else 0
        pressed = datetime.datetime.now()
        key(*keys)
        delay = None
        if self.orca:
            def all_said():
                lines = self.orca.spoken()[start:]
                return all(any(says_any(line, text) for line in lines) for text in texts)
            try:
                self.bus.wait(all_said, seconds, "Orca to speak %r for %s" % (list(texts), what))
            except CheckFailed as failure:
                raise CheckFailed("%s; it spoke %r" % (failure, self.orca.spoken()[start:]))
            # When Orca spoke each text, as its log says.
            timed = [(at, line) for at, line in spoken_at(self.orca) if at >= pressed]
            spoken = [min([at for at, line in timed if says_any(line, text)], default=None) for text in texts]
            if None in spoken:
                raise CheckFailed("Orca's log has no time for %r after %s" % (list(texts), what))
            delay = (max(spoken) - pressed).total_seconds()
        self.wait_events_quiet()
        sent = self.events - events
        self.page_changes.append((what, sent, delay))
        print("  %s: %d events%s" % (what, sent, "" if delay is None else ", spoken %.2f s after the key" % delay),
              flush=True)
        if TRACE:
            told = collections.Counter(
                "%s %s in %s" % (kind, describe(source), _safe(lambda: source.get_application().get_name(), "?"))
                for kind, source in self.event_sources[-sent:] if sent)
            for line, count in sorted(told.items()):
                print("    %dx %s" % (count, line), flush=True)
        if most_events is not None and sent > most_events:
            kinds = collections.Counter(self.event_kinds[-sent:])
            raise CheckFailed("%s sent %d events (at most %d): %s" % (what, sent, most_events, dict(kinds)))

    def wait_events_quiet(self, quiet=0.5, seconds=15):
        """Waits until no event has come on the bus for `quiet` seconds (scaled for the load)."""
        quiet *= load_scale()
        last = [self.events, time.monotonic()]

        def quiet_now():
            now = time.monotonic()
            if self.events != last[0]:
                last[0], last[1] = self.events, now
            return now - last[1] >= quiet
        try:
            self.bus.wait(quiet_now, seconds, "the events on the bus to stop")
        except CheckFailed:
            pass  # still coming: counted with what follows

    def expect_focus_kept(self, what):
        """The keyboard focus is on a shown control (none is lost after a step)."""
        def on_control():
            focus = combo_of(self.bus.focus)
            if focus is None:
                return False
            _safe(focus.clear_cache)
            states = _safe(focus.get_state_set)
            return (states is not None and states.contains(Atspi.StateType.FOCUSED)
                    and states.contains(Atspi.StateType.SHOWING))
        try:
            self.bus.wait(on_control, 15, "the focus on a control")
        except CheckFailed:
            raise CheckFailed("the focus is lost after %s (last on %s)" % (what, describe(self.bus.focus)))

    def heard(self):
        """(step, announcements heard from its start to the next step's start) for each step;
        each must be exactly what the step expects, so nothing is announced twice or late."""
        result = []
        for i, (title, start, expect, _) in enumerate(self.steps):
            end = self.steps[i + 1][1] if i + 1 < len(self.steps) else len(self.bus.announcements)
            heard = self.bus.announcements[start:end]
            if len(heard) != len(expect) or any(not match(h, e) for h, e in zip(heard, expect)):
                raise CheckFailed("%s: heard %r, expected %r" % (title, heard, expect))
            result.append((title, heard))
        return result

    def tab_to(self, predicate, what, keys=("Tab",), limit=40):
        """Moves the keyboard focus with `keys` until it is on what predicate accepts."""
        for _ in range(limit):
            self.bus.pump()
            if self.bus.focus is not None and predicate(self.bus.focus):
                return self.bus.focus
            self.move_focus(keys)
        raise CheckFailed("the keyboard never reached %s (focus on %s)" % (what, describe(self.bus.focus)))

    def move_focus(self, keys=("Tab",)):
        """Presses `keys`; with Orca, the control the focus lands on must be spoken."""
        before = self.bus.focus_events
        if TRACE:
            print("    focus: " + describe(self.bus.focus), flush=True)
        key(*keys)
        try:
            self.bus.wait(lambda: self.bus.focus_events > before, 5, "the focus to move")
        except CheckFailed:
            return  # focus did not move (one control only)
        if self.orca:
            self.settle_focus()
            self.expect_focus_spoken()

    def settle_focus(self):
        """Waits until no focus event has come for a moment (a step may move it twice)."""
        while True:
            count = self.bus.focus_events
            try:
                self.bus.wait(lambda: self.bus.focus_events > count, 0.15, "another focus event")
            except CheckFailed:
                return

    def expect_spoken(self, texts, what, seconds=15, unless=None):
        """Waits until Orca has spoken each of `texts`, in order, after what it spoke before
        (each in a line of its speech output). With `unless`, the wait also ends, with False,
        once unless() holds (what was to be spoken no longer is)."""
        if not self.orca:
            return True
        found = []
        dropped = []

        def spoken():
            if unless is not None and unless():
                dropped.append(True)
                return True
            lines = self.orca.spoken()
            at = self.spoken_from
            for text in texts:
                # A tuple is a choice: any of its texts.
                choices = text if isinstance(text, tuple) else (text,)
                while at < len(lines) and not any(says(lines[at], choice) for choice in choices):
                    at += 1
                if at == len(lines):
                    return False
                at += 1
            found.append(at)
            return True
        try:
            self.bus.wait(spoken, seconds, "Orca to speak %r for %s" % (list(texts), what))
        except CheckFailed as failure:
            raise CheckFailed("%s; it spoke %r" % (failure, self.orca.spoken()[self.spoken_from:][-20:]))
        if dropped:
            return False
        self.spoken_from = found[0]
        return True

    def expect_said(self, text, what, seconds=15):
        """With Orca: waits until a line of its speech since what it spoke before holds `text`."""
        if not self.orca:
            return
        start = self.spoken_from
        self.bus.wait(lambda: any(text in line for line in self.orca.spoken()[start:]), seconds,
                      "Orca to say %r for %s" % (text, what))

    def expect_focus_spoken(self):
        """With Orca: the focused control is spoken with its name, and a combo box with its value."""
        if not self.orca:
            return
        # A focus that moves on again before Orca spoke it (a step moving it twice, late on a
        # busy machine) need not be spoken: the control it moved to must.
        for _ in range(10):
            focus, events = self.bus.focus, self.bus.focus_events
            if self._expect_spoken_focus(focus, lambda: self.bus.focus_events > events and self.bus.focus != focus):
                return
        raise CheckFailed("the focus never rested long enough to be spoken (on %s)" % describe(self.bus.focus))

    def _expect_spoken_focus(self, focus, moved_on):
        role = _safe(focus.get_role)
        name = _safe(focus.get_name, "")
        if role in (Atspi.Role.LIST, Atspi.Role.FILLER, Atspi.Role.PANEL):
            return True  # a container passing the focus on to its current item
        if not name:
            raise CheckFailed("the focused %s has no name" % describe(focus))
        # Orca speaks a control by its label where one names it (its accessible name may add
        # the service: "Region" for "Dexcom region").
        texts = [tuple([name] + [label for label in labels_of(focus) if label])]
        if role == Atspi.Role.COMBO_BOX:
            value = combo_value(focus)
            if not value:
                raise CheckFailed("the focused combo box %r shows no value" % name)
            texts.append(value)
        elif role == Atspi.Role.TEXT and combo_value(focus):
            # A field is read with all of its text ("22:00", not "22:0").
            texts.append(combo_value(focus))
        if not self.expect_spoken(texts, "the focus on %s" % describe(focus), unless=moved_on):
            return False
        if role == Atspi.Role.COMBO_BOX:
            self.values_heard += 1
        self.controls_heard += 1
        return True

    def note_name(self, accessible, expected):
        """Records a control that a screen reader names otherwise than its label says."""
        name = _safe(accessible.get_name)
        if name != expected:
            self.faults.append("%s labelled %r is named %r" % (_safe(accessible.get_role_name), expected, name))
            print("  NAMING FAULT: " + self.faults[-1], flush=True)

    def window(self, name, seconds=30):
        """The application's top-level window named `name` once it shows."""
        found = []

        def look():
            for i in range(_safe(self.app.get_child_count, 0)):
                child = _safe(lambda: self.app.get_child_at_index(i))
                states = _safe(child.get_state_set) if child is not None else None
                if (child is not None and _safe(child.get_name) == name and states is not None
                        and states.contains(Atspi.StateType.SHOWING)):
                    found.append(child)
                    return True
            return False

        self.bus.wait(look, seconds, "the window %r" % name)
        return found[0]

    def dialog(self, name, seconds=30):
        """The showing dialog named `name` (a sheet on one of the windows)."""
        found = []

        def look():
            hit = find(self.app, named(Atspi.Role.DIALOG, name))
            if hit is not None:
                found.append(hit)
            return bool(found)

        self.bus.wait(look, seconds, "the dialog %r" % name)
        return found[0]

    def focus_in(self, root, seconds=15):
        """Waits until the keyboard focus is inside root."""
        def inside():
            node = self.bus.focus
            for _ in range(60):
                if node is None:
                    return False
                if node == root:
                    return True
                node = _safe(node.get_parent)
            return False
        self.bus.wait(inside, seconds, "the focus inside %s" % describe(root))

    def tab_around(self, root, limit=20):
        """Tabs once around the controls of root (a sheet): each stop is a shown, focused
        control inside it (with Orca, spoken), until the focus is back where it started."""
        start = self.bus.focus
        for _ in range(limit):
            self.move_focus()
            self.expect_focus_kept("Tab in %s" % describe(root))
            self.focus_in(root, 5)
            if self.bus.focus == start:
                return
        raise CheckFailed("Tab never came back to %s in %s" % (describe(start), describe(root)))

    def press(self, role, name, keys=("Return",)):
        self.tab_to(named(role, name), "%s %r" % (role.value_nick, name))
        key(*keys)
        if self.orca:
            self.orca.wait_idle(self.bus)


def spoken_at(orca):
    """(time, text) of each line of Orca's speech output, as its log tells."""
    today = datetime.date.today()
    result = []
    for stamp, text in orca.spoken_at():
        result.append((datetime.datetime.combine(today, datetime.datetime.strptime(stamp, "%H:%M:%S.%f").time()), text))
    return result


def says(line, text):
    """Whether a line of Orca's speech starts with `text` as a whole (then ends, or goes on
    after a full stop or a space: "Low threshold combo box.", "73 mg/dL.")."""
    return line.startswith(text) and (len(line) == len(text) or line[len(text)] in ". ")


def says_any(line, text):
    """says() for a text or a tuple of texts to choose from."""
    return any(says(line, choice) for choice in (text if isinstance(text, tuple) else (text,)))


def match(heard, expected):
    """An expected text ending in "..." stands for any text that starts with the rest."""
    return heard.startswith(expected[:-3]) if expected.endswith("...") else heard == expected


def labels_of(accessible):
    names = []
    relations = _safe(accessible.get_relation_set, []) or []
    for relation in relations:
        if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
            for i in range(relation.get_n_targets()):
                names.append(_safe(relation.get_target(i).get_name, ""))
    return names


def picker(label):
    """A combo box named `label`, or labelled by a label with that text."""
    def predicate(accessible):
        if _safe(accessible.get_role) != Atspi.Role.COMBO_BOX:
            return False
        return _safe(accessible.get_name) == label or label in labels_of(accessible)
    return predicate


def combo_of(focus):
    """A combo box whose row took the screen reader's focus to speak a new value stands for
    the box (which kept the keyboard focus)."""
    if focus is not None and _safe(focus.get_role) == Atspi.Role.LIST_ITEM:
        box = _safe(lambda: focus.get_parent().get_parent())
        if box is not None and _safe(box.get_role) == Atspi.Role.COMBO_BOX:
            return box
    return focus


def combo_value(combo):
    """The text a combo box or a field shows."""
    text = _safe(combo.get_text_iface)
    return _safe(lambda: text.get_text(0, -1), "") if text is not None else ""


def checked(accessible):
    states = _safe(accessible.get_state_set)
    return states is not None and states.contains(Atspi.StateType.CHECKED)


def main():
    program = sys.argv[1]
    orca_log = sys.argv[sys.argv.index("--orca") + 1] if "--orca" in sys.argv else None
    report = sys.argv[sys.argv.index("--report") + 1] if "--report" in sys.argv else None
    bus = Bus()
    orca = Orca(orca_log) if orca_log else None
    if orca:
        orca.wait_ready(bus)
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    child = subprocess.Popen([program], stdout=subprocess.PIPE, env=env, text=True)
    try:
        child.stdout.readline()
        app = bus.application(APP)
        walk = Walk(bus, app, orca)
        run(walk)
        heard = walk.heard()
        passwords_untold(walk, orca)
        if orca:
            spoken = [text for (_, texts), step in zip(heard, walk.steps) if step[3] for text in texts]
            orca.wait_spoken(bus, spoken)
            print("orca spoke every announcement, %d focused controls by name and %d combo box values"
                  % (walk.controls_heard, walk.values_heard))
            for name, delay in walk.value_delays:
                print("orca spoke the new value of %r %.2f s after the key" % (name, delay))
        for what, sent, delay in walk.page_changes:
            print("page change %s: %d events%s" % (what, sent, "" if delay is None else ", spoken after %.2f s" % delay))
        delays = sorted(delay for _, _, delay in walk.page_changes if delay is not None)
        if delays:
            print("page changes spoken after %.2f s (median), %.2f s (longest)" % (delays[len(delays) // 2], delays[-1]))
        lines = []
        for title, texts in heard:
            for text in texts:
                lines.append("%s\t%s" % (title, text))
        print("\n".join(["announcements heard:"] + ["  " + line for line in lines]))
        notes = ["naming fault: " + fault for fault in walk.faults]
        if notes:
            print("\n".join(notes))
        if report:
            with open(report, "w") as out:
                out.write("\n".join(lines + notes) + "\n")
    finally:
        child.terminate()
        try:
            child.wait(20)
        except subprocess.TimeoutExpired:
            child.kill()
        if orca:
            orca.stop()


def run(walk):
    R = Atspi.Role
    onboarding = walk.window("Onboarding")
    walk.focus_in(onboarding)
    # Each new step is told by its heading once; the set-up step's instructions follow its heading,
    # since its focus starts on the confirmation below them.
    def to_setup():
        walk.press(R.PUSH_BUTTON, "Continue")
        walk.expect_said("Send an invitation to yourself", "the set-up step's instructions", 30)
    walk.step("welcome: Continue", to_setup,
              expect=["Set up Share. To use Quillby, Share must be enabled in the Dexcom app. Step 1...."])

    def confirm_setup():
        box = walk.tab_to(named(R.CHECK_BOX, "I've completed the steps above"), "the set-up check box")
        # Return on the unchecked box does not go on, and says why.
        key("Return")
        walk.bus.wait(lambda: walk.bus.announcements[-1:] == ["Check this box to continue."], 15,
                      "Return on the unchecked box to say why it does not go on")
        key("space")
        walk.bus.wait(lambda: checked(box), 10, "the set-up check box to be checked")
        # Space toggles the box; Return, with the focus still on it, presses the default button.
        # The new step's heading and its focused field are spoken at once.
        walk.measure_change("set-up step to sign-in step (Return)", ("Return",),
                            ["Dexcom username", "Sign in to Dexcom"])
        walk.bus.wait(lambda: find(onboarding, named(R.TEXT, "Dexcom username")) is not None, 15,
                      "Return on the checked box to go on to the sign-in step")
    walk.step("set-up: Return unchecked, confirm and Continue", confirm_setup,
              expect=["Check this box to continue.", "Sign in to Dexcom"])

    def credentials(password):
        walk.tab_to(named(R.TEXT, "Dexcom username"), "the user-name field")
        key("ctrl+a")
        type_text("ada")
        walk.tab_to(named(R.PASSWORD_TEXT, "Dexcom password"), "the password field")
        key("ctrl+a")
        type_text(password)

    def wrong_password():
        credentials(WRONG_PASSWORD)
        walk.press(R.PUSH_BUTTON, "Sign in to Dexcom")
        terms = walk.dialog("Terms of use")
        walk.focus_in(terms)
        # The sheet's texts are read as it opens, each term with its body.
        for text in ("Not a medical device. Readings and alerts", "Provided as is. Quillby is free",
                     "Original work. Please respect the app's original artwork"):
            walk.expect_said(text, "the terms sheet opening")
        walk.tab_around(terms)
        walk.press(R.PUSH_BUTTON, "Agree")
    walk.step("sign-in: wrong password, Sign in, agree to the terms", wrong_password,
              expect=["Signing in to Dexcom", "Sign in failed: ..."])

    def sign_in():
        credentials(PASSWORD)
        walk.press(R.PUSH_BUTTON, "Sign in to Dexcom")
    walk.step("sign-in: right password, Sign in", sign_in,
              expect=["Signing in to Dexcom", "Signed in to Dexcom. Continue to finish setup."])

    walk.step("sign-in: Continue", lambda: walk.press(R.PUSH_BUTTON, "Continue"), keeps_window=False)

    # No tray host in this session: the status window carries the reading and the entries.
    status = walk.window(APP)
    walk.focus_in(status)
    walk.step("status window: Settings", lambda: walk.press(R.PUSH_BUTTON, "Settings"))
    settings = walk.window("Settings")
    walk.focus_in(settings)

    def in_sidebar(node):
        """The sidebar list or one of its rows (not a row of a combo box's list)."""
        if _safe(node.get_role) == R.LIST_ITEM:
            node = _safe(node.get_parent)
        return node is not None and _safe(node.get_role) == R.LIST and _safe(node.get_name) == "Settings navigation"

    def on_current_row():
        """The sidebar passes the focus on to its current row, which Orca speaks (move_focus
        heard it already when the row had the focus before the focus settled)."""
        if _safe(walk.bus.focus.get_role) == R.LIST_ITEM:
            return
        walk.bus.wait(lambda: _safe(walk.bus.focus.get_role) == R.LIST_ITEM, 10,
                      "the sidebar to give the focus to its current row")
        if walk.orca:
            walk.expect_focus_spoken()

    def open_tab(title):
        walk.tab_to(in_sidebar, "the Settings sidebar")
        on_current_row()
        row = named(R.LIST_ITEM, title + " settings")
        if row(walk.bus.focus):
            return
        # Home selects the first row (General); each row is heard before the next key, as a
        # listening user goes on (Orca skips a focus that a newer one has already replaced).
        if not named(R.LIST_ITEM, "General settings")(walk.bus.focus):
            walk.move_focus(("Home",))
        if title != "General":
            walk.tab_to(row, "the %s row" % title, keys=("Down",), limit=8)


    def walk_pane(title):
        """Tab from the sidebar through every control of the pane and back to the sidebar."""
        open_tab(title)
        visited = []
        for _ in range(40):
            walk.move_focus()
            if in_sidebar(walk.bus.focus):
                on_current_row()
                break
            visited.append(describe(walk.bus.focus))
        else:
            raise CheckFailed("Tab never came back to the sidebar from the %s pane" % title)
        if not visited:
            raise CheckFailed("the %s pane has no control Tab reaches" % title)
        print("  %s pane: %s" % (title, ", ".join(visited)), flush=True)
        return visited

    def toggle(name):
        box = walk.tab_to(named(R.CHECK_BOX, name), "the check box %r" % name)
        was = checked(box)
        key("space")
        walk.bus.wait(lambda: checked(box) != was, 10, "the check box %r to change" % name)

    def change(name, rows=None):
        """Down on the closed picker `name`: it shows the next value, and Orca speaks it within
        VALUE_SPOKEN seconds (scaled). With `rows`, the list it opens has at least that many rows,
        none of which is in the tree while it is closed (a screen reader would read them all)."""
        combo = walk.tab_to(picker(name), "the picker %r" % name)
        walk.note_name(combo, name)
        before = combo_value(combo)
        if not before:
            raise CheckFailed("the picker %r shows no value" % name)
        if rows is not None:
            _safe(combo.clear_cache)
            children = _safe(combo.get_child_count, -1)
            if children != 0:
                raise CheckFailed("the closed picker %r has %d children on the bus" % (name, children))
        announced = walk.combo_changes
        inserted = len(walk.inserted)
        pressed = time.monotonic()
        key("Down")
        walk.bus.wait(lambda: combo_value(combo) not in (None, "", before), 10, "the picker %r to change" % name)
        walk.bus.wait(lambda: walk.combo_changes > announced, 10, "the picker %r to announce its new value" % name)
        after = combo_value(combo)
        # Orca speaks a closed picker's new value from the text it is told was inserted.
        walk.bus.wait(lambda: any(source == combo and text == after for source, text in walk.inserted[inserted:]), 10,
                      "the picker %r to tell %r as inserted text (told %r)"
                      % (name, after, [text for _, text in walk.inserted[inserted:]]))
        walk.expect_spoken([after], "the new value of %r" % name, VALUE_SPOKEN if rows else 15)
        delay = time.monotonic() - pressed
        walk.values_heard += 1
        if rows is not None:
            walk.value_delays.append((name, delay))
        print("  %s: %s -> %s (spoken %.2f s after the key)" % (name, before, after, delay), flush=True)

    def general():
        walk_pane("General")
        open_tab("General")
        toggle("Launch at login")
        walk.bus.wait(lambda: os.path.exists(AUTOSTART), 15, "the autostart entry")
    walk.step("Settings, General: launch at login on", general)
    walk.step("Settings sidebar: Down and Up through the pages", lambda: sidebar_page_changes(walk, open_tab))

    def glucose():
        walk_pane("Glucose")
        open_tab("Glucose")
        # The long lists: 253 rows in mg/dL, 160 in mmol/L.
        change("High glucose threshold", rows=250)
        change("Measurement unit")
        change("Low glucose threshold", rows=150)
    walk.step("Settings, Glucose: high threshold, unit and low threshold", glucose)

    def alerts():
        walk_pane("Alerts")
        open_tab("Alerts")
        toggle("Quiet hours")
        # The times come up with quiet hours: each is read as it shows, and Tab leaves it quietly.
        heard_from = len(walk.orca.spoken()) if walk.orca else 0
        for name in ("Quiet hours start", "Quiet hours end"):
            field = walk.tab_to(named(R.TEXT, name), "the field %r" % name)
            print("  %s: reads %r" % (name, combo_value(field)), flush=True)
            if walk.orca:
                # Heard to the end (its text selected as Tab reached it) before Tab goes on: Orca
                # behind on a busy machine would read that selection only once it had gone again.
                walk.orca.wait_idle(walk.bus)
        walk.press(R.PUSH_BUTTON, "Send test alert")
        if walk.orca:
            said = [line for line in walk.orca.spoken()[heard_from:] if "unselected" in line.lower()]
            if said:
                raise CheckFailed("Tab out of a quiet-hours time field: Orca said %r" % said)
    walk.step("Settings, Alerts: quiet hours on, send a test alert", alerts, expect=["Test alert sent."])

    def insights():
        walk_pane("Insights")
        open_tab("Insights")
        walk.tab_to(named(R.CHECK_BOX, "Save glucose history on this computer"), "the history check box")
        key("space")
        sheet = walk.dialog("Save glucose history")
        walk.focus_in(sheet)
        # Shift+Tab leaves the privacy link.
        walk.tab_to(named(R.LINK, "Read privacy policy"), "the sheet's privacy link")
        walk.move_focus(("shift+Tab",))
        if named(R.LINK, "Read privacy policy")(walk.bus.focus):
            raise CheckFailed("Shift+Tab stayed on the consent sheet's privacy link")
        walk.press(R.PUSH_BUTTON, "Enable saving")
        box = find(settings, named(R.CHECK_BOX, "Save glucose history on this computer"))
        walk.bus.wait(lambda: box is not None and checked(box), 30, "history saving to be on")
        # The focus is back on the check box, not on the sidebar.
        walk.bus.wait(lambda: named(R.CHECK_BOX, "Save glucose history on this computer")(walk.bus.focus), 30,
                      "the focus back on the history check box (it is on %s)" % describe(walk.bus.focus))
    walk.step("Settings, Insights: consent sheet, enable saving", insights)

    def about():
        walk_pane("About & support")
        # Shift+Tab goes back through the links and leaves them.
        walk.tab_to(named(R.LINK, "Read terms of use"), "the terms link")
        for before in (named(R.LINK, "Read privacy policy"), named(R.PUSH_BUTTON, "View changelog")):
            walk.move_focus(("shift+Tab",))
            if not before(walk.bus.focus):
                raise CheckFailed("Shift+Tab from the About & support links went to %s" % describe(walk.bus.focus))
    walk.step("Settings, About & support", about)
    walk.step("Feedback: Submit feedback by Return, closing asks before typed text goes",
              lambda: feedback_keeps_typed_text(walk, settings, open_tab))

    def account():
        # The signed-in summary's values are Tab stops, each read with its title.
        visited = walk_pane("Account")
        for value in ("label 'Dexcom'", "label 'ada'"):
            if value not in visited:
                raise CheckFailed("Tab never reached the account summary's %s" % value)
        open_tab("Account")
        # History saving is on (the Insights step), so the sign-out's history work keeps the button
        # disabled a while: the result is spoken all the same, and the focus rests on the form's
        # user-name field, which Orca speaks (by its name or its label). The panes not shown,
        # which follow the history work, tell nothing: told, they made a flood in which Orca
        # dropped the focused field unspoken.
        walk.tab_to(named(R.PUSH_BUTTON, "Sign out of Dexcom"), "the sign-out button")
        walk.measure_change("sign out (Return)", ("Return",), ["Signed out of Dexcom", ("Dexcom username", "Username")],
                            most_events=SIGN_OUT_EVENTS)
        walk.bus.wait(lambda: named(R.TEXT, "Dexcom username")(walk.bus.focus), 15,
                      "the focus on the user-name field after signing out (it is on %s)" % describe(walk.bus.focus))
    walk.step("Settings, Account: sign out", account, expect=["Signed out of Dexcom"])
    walk.step("Settings sidebar, signed out: Down and Up keep the focus in the sidebar",
              lambda: sidebar_keeps_the_focus_signed_out(walk, open_tab, in_sidebar))

    def sign_in_again():
        credentials(PASSWORD)
        if walk.orca:
            walk.orca.wait_idle(walk.bus)  # the typing heard before Return, as a listener goes on
        key("Return")
    # Orca speaks both announcements, and the focus goes from the form to the first control of
    # the account summary that replaces it, which Orca speaks.
    heard_from = len(walk.orca.spoken()) if walk.orca else 0
    walk.step("Settings, Account: sign in again, Return in the password field", sign_in_again,
              expect=["Signing in to Dexcom", "Signed in to Dexcom"])
    walk.bus.wait(lambda: find(settings, named(R.PUSH_BUTTON, "Sign out of Dexcom")) is not None, 15,
                  "the account summary")
    walk.settle_focus()
    walk.focus_in(settings)
    focus = walk.bus.focus
    # The summary's first control (its values before it are text to read).
    if not named(R.PUSH_BUTTON, "Sign out of Dexcom")(focus):
        raise CheckFailed("the focus after signing in is on %s, not the summary's first control" % describe(focus))
    if walk.orca:
        walk.bus.wait(lambda: any(says(line, "Sign out of Dexcom") for line in walk.orca.spoken()[heard_from:]),
                      15, "Orca to speak the focus after signing in (it spoke %r)" % walk.orca.spoken()[heard_from:])
    print("  the focus after signing in: %s" % describe(focus), flush=True)
    walk.step("Settings, Account: sign out after signing in from Settings",
              lambda: sign_out_to_the_named_field(walk), expect=["Signed out of Dexcom"])

    librelinkup_person_by_return(walk, settings)


def passwords_untold(walk, orca):
    """No character of a password typed on the walk reached the bus or Orca: a password field's
    text changes carry stars only, no text change holds a password, and Orca's log neither holds
    one nor spells one out character by character."""
    passwords = (PASSWORD, WRONG_PASSWORD, LIBRE_PASSWORD)
    told = [text for is_password, text in walk.text_changes if is_password]
    if not told:
        raise CheckFailed("the password fields told no text change (typing them is told as stars)")
    unmasked = [text for text in told if text.strip("*")]
    if unmasked:
        raise CheckFailed("password fields told %r" % unmasked)
    carried = [text for _, text in walk.text_changes if any(password in text for password in passwords)]
    if carried:
        raise CheckFailed("text changes on the bus carried a password: %r" % carried)
    if orca:
        log = orca.log()
        spelt = "".join(line for line in orca.spoken() if len(line) == 1)
        for password in passwords:
            if password in log:
                raise CheckFailed("Orca's log holds the password %r" % password)
            runs = [password[i:i + 3] for i in range(len(password) - 2) if password[i:i + 3] in spelt]
            if runs:
                raise CheckFailed("Orca spoke %r of the password %r character by character" % (runs, password))
    print("passwords: %d text changes of password fields, all stars; none on the bus%s"
          % (len(told), ", in Orca's log or its speech" if orca else ""), flush=True)


def librelinkup_person_by_return(walk, settings):
    """Signed out of Dexcom (signing out first if need be), LibreLinkUp chosen and its credentials
    typed (the password reads a star per character, undo empties it and is announced, Left speaks
    a star), Return lists the two people and puts the focus on the person picker; Down twice
    chooses "Ada Lovelace" with the list closed, and Return on the closed picker connects (under
    GNOME's platform theme too, which lets Return open a list: then the list opened and nothing
    was sent)."""
    R = Atspi.Role

    def enabled(accessible):
        _safe(accessible.clear_cache)
        states = _safe(accessible.get_state_set)
        return states is not None and states.contains(Atspi.StateType.ENABLED)

    if find(settings, named(R.PUSH_BUTTON, "Sign out of Dexcom")) is not None:
        def sign_out():
            button = walk.tab_to(named(R.PUSH_BUTTON, "Sign out of Dexcom"), "the sign-out button")
            walk.bus.wait(lambda: enabled(button), 30, "the sign-out button to be enabled")
            key("Return")
            walk.bus.wait(lambda: find(settings, named(R.PASSWORD_TEXT, "Dexcom password")) is not None, 30,
                          "the sign-in form, signed out")
        walk.step("Settings, Account: sign out before LibreLinkUp", sign_out, expect=["Signed out of Dexcom"])

    def list_people():
        sensor = walk.tab_to(picker("Sensor"), "the Sensor picker")
        key("Down")
        walk.bus.wait(lambda: combo_value(sensor) == "FreeStyle Libre", 10, "the Sensor picker to show FreeStyle Libre")
        walk.tab_to(named(R.TEXT, "LibreLinkUp email address"), "the e-mail field")
        key("ctrl+a")
        type_text(LIBRE_EMAIL)
        field = walk.tab_to(named(R.PASSWORD_TEXT, "LibreLinkUp password"), "the LibreLinkUp password field")
        key("ctrl+a")
        type_text(LIBRE_PASSWORD)
        stars = "*" * len(LIBRE_PASSWORD)
        walk.bus.wait(lambda: combo_value(field) == stars, 10,
                      "the password field to read a star per character (it reads %r)" % combo_value(field))
        # Undo empties a password field, and says so (announced: Orca hides the keys typed there
        # from itself and cannot tell the undo); Left reads the character it passes as a star.
        key("ctrl+z")
        walk.bus.wait(lambda: combo_value(field) == "", 10, "undo to empty the password field")
        type_text(LIBRE_PASSWORD)
        walk.bus.wait(lambda: combo_value(field) == stars, 10, "the password typed again")
        if walk.orca:
            walk.orca.wait_idle(walk.bus)
            heard_from = len(walk.orca.spoken())
            key("Left")
            # Orca's log has the text it speaks ("*", said "star").
            walk.bus.wait(lambda: any(says(line, "*") or says(line.lower(), "star")
                                      for line in walk.orca.spoken()[heard_from:]), 15,
                          "Orca to read the character Left passes as a star (it spoke %r)"
                          % walk.orca.spoken()[heard_from:])
            walk.orca.wait_idle(walk.bus)
        key("Return")
        walk.bus.wait(lambda: picker("Person")(walk.bus.focus), 30,
                      "the focus on the person picker once the people are listed (it is on %s)" % describe(walk.bus.focus))
    walk.step("Settings, Account: signed out, LibreLinkUp, Return lists the people", list_people,
              expect=["Password cleared.", "Signing in to LibreLinkUp"])

    def connect():
        person = walk.bus.focus
        for _ in range(2):
            before = combo_value(person)
            key("Down")
            walk.bus.wait(lambda: combo_value(person) != before, 10, "Down to choose another person")
        if combo_value(person) != "Ada Lovelace":
            raise CheckFailed("Down twice on the person picker chose %r" % combo_value(person))
        if walk.orca:
            walk.orca.wait_idle(walk.bus)
        key("Return")
    walk.step("Settings, Account: Return on the closed person picker connects", connect,
              expect=["Signing in to LibreLinkUp", "Signed in to LibreLinkUp"])
    walk.bus.wait(lambda: find(settings, named(R.PUSH_BUTTON, "Sign out of LibreLinkUp")) is not None, 15,
                  "the LibreLinkUp account summary")
    print("  Return on the person picker connected to %r" % "Ada Lovelace", flush=True)


def sidebar_page_changes(walk, open_tab):
    """Down from the first row of the Settings sidebar to the last and Up back: each key shows
    another pane, which is measured (events sent, time until Orca speaks the row)."""
    open_tab("General")
    titles = ["General", "Glucose", "Insights", "Alerts", "Account", "About & support"]
    heard_from = len(walk.orca.spoken()) if walk.orca else 0
    for title in titles[1:]:
        walk.measure_change("sidebar Down to %s" % title, ("Down",), [title + " settings"])
    for title in reversed(titles[:-1]):
        walk.measure_change("sidebar Up to %s" % title, ("Up",), [title + " settings"])
    if walk.orca:
        # A row stays selected while its page shows (it was unselected and selected again).
        said = [line for line in walk.orca.spoken()[heard_from:] if "unselected" in line.lower()]
        if said:
            raise CheckFailed("moving through the sidebar, Orca said %r" % said)
    if not named(Atspi.Role.LIST_ITEM, "General settings")(walk.bus.focus):
        raise CheckFailed("Up through the sidebar ended on %s" % describe(walk.bus.focus))


def sidebar_keeps_the_focus_signed_out(walk, open_tab, in_sidebar):
    """Signed out, Down from the first row of the Settings sidebar to the last and Up back: each
    row is spoken and keeps the focus (the Account pane showing took it for its user-name field,
    and every later key went into that field unspoken). Ends on the Account row."""
    open_tab("General")
    titles = ["General", "Glucose", "Insights", "Alerts", "Account", "About & support"]
    moves = [("Down", title) for title in titles[1:]] + [("Up", title) for title in reversed(titles[:-1])]
    for keys, title in moves:
        walk.measure_change("signed out, sidebar %s to %s" % (keys, title), (keys,), [title + " settings"])
        row = named(Atspi.Role.LIST_ITEM, title + " settings")
        walk.bus.wait(lambda: row(walk.bus.focus), 5,
                      "the focus on the %s row after %s (it is on %s)" % (title, keys, describe(walk.bus.focus)))
        if not in_sidebar(walk.bus.focus):
            raise CheckFailed("%s to %s left the sidebar for %s" % (keys, title, describe(walk.bus.focus)))
    open_tab("Account")


def sign_out_to_the_named_field(walk):
    """Signed in from the Settings form (the user name typed there), Return on "Sign out of
    Dexcom": the result is spoken and so is the user-name field that takes the focus, by its name
    (the field still held the typed name and dropped it as it took the focus, and Orca took that
    for the focus without naming it)."""
    R = Atspi.Role
    walk.tab_to(named(R.PUSH_BUTTON, "Sign out of Dexcom"), "the sign-out button")
    walk.measure_change("sign out after signing in from Settings (Return)", ("Return",),
                        ["Signed out of Dexcom", ("Dexcom username", "Username")], most_events=SIGN_OUT_EVENTS)
    field = named(R.TEXT, "Dexcom username")
    walk.bus.wait(lambda: field(walk.bus.focus), 15,
                  "the focus on the user-name field after signing out (it is on %s)" % describe(walk.bus.focus))
    if combo_value(walk.bus.focus):
        raise CheckFailed("the user-name field reads %r after signing out" % combo_value(walk.bus.focus))


def close_button_of(title):
    """Clicks the close button of the window titled `title` in its title bar (openbox's theme
    puts it at the right end), as a person does with the mouse."""
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                         capture_output=True, text=True).stdout.split()
    if not ids:
        raise CheckFailed("no window %r on the display" % title)
    info = subprocess.run(["xwininfo", "-id", ids[0]], capture_output=True, text=True, check=True).stdout
    value = {line.split(":")[0].strip(): line.split(":")[1].strip() for line in info.splitlines() if ":" in line}
    x, y, width = int(value["Absolute upper-left X"]), int(value["Absolute upper-left Y"]), int(value["Width"])
    extents = subprocess.run(["xprop", "-id", ids[0], "_NET_FRAME_EXTENTS"], capture_output=True, text=True,
                             check=True).stdout
    left, right, top, bottom = [int(part) for part in extents.split("=")[1].split(",")]
    subprocess.run(["xdotool", "mousemove", str(x + width + right - top // 2 - 2), str(y - top // 2), "click", "1"],
                   check=True)


def feedback_keeps_typed_text(walk, settings, open_tab):
    """Return on "Submit feedback" opens the feedback window; with a name typed, Alt+F4 and the
    title bar's close button each ask before the text goes (Orca speaks the question), Return
    keeps it; Discard closes the window."""
    R = Atspi.Role
    open_tab("About & support")
    walk.press(R.PUSH_BUTTON, "Submit feedback")
    feedback = walk.window("Share feedback")
    walk.focus_in(feedback)
    field = walk.tab_to(named(R.TEXT, "Name (optional)"), "the feedback form's name field")
    type_text("Ada here")
    walk.bus.wait(lambda: combo_value(field) == "Ada here", 10, "the typed name")

    def question_shows():
        return find(walk.app, lambda node: _safe(node.get_name) == "Discard feedback?"
                    and _safe(node.get_role) in (R.DIALOG, R.ALERT)) is not None

    for way, close in (("Alt+F4", lambda: key("alt+F4")),
                       ("the title bar's close button", lambda: close_button_of("Share feedback"))):
        close()
        walk.bus.wait(question_shows, 15, "the question after %s with a name typed" % way)
        walk.expect_said("Discard your feedback?", "the question after " + way)
        key("Return")  # Keep Editing, the default answer
        walk.bus.wait(lambda: not question_shows(), 15, "the question to close after Return")
        walk.focus_in(feedback)
        if combo_value(field) != "Ada here":
            raise CheckFailed("after %s and Keep Editing the name reads %r" % (way, combo_value(field)))
        print("  %s asked, Return kept %r" % (way, combo_value(field)), flush=True)
    key("alt+F4")
    walk.bus.wait(question_shows, 15, "the question after Alt+F4")
    walk.tab_to(named(R.PUSH_BUTTON, "Discard"), "the Discard button")
    key("Return")

    def closed():
        _safe(walk.app.clear_cache)
        windows = [_safe(lambda: walk.app.get_child_at_index(i)) for i in range(_safe(walk.app.get_child_count, 0))]
        return not any(window is not None and _safe(window.get_name) == "Share feedback" for window in windows)
    walk.bus.wait(closed, 15, "Discard to close the feedback window")
    try:
        walk.focus_in(settings, 10)
    except CheckFailed:
        subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Settings$", "windowactivate", "--sync"],
                       check=True)
        walk.focus_in(settings)


if __name__ == "__main__":
    try:
        main()
    except CheckFailed as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        sys.exit(1)
