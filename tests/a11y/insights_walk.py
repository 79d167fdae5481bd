"""The Insights window with a screen reader, by keyboard only: the collecting card is read as the
window opens (its title, how long collection still takes) and Tab reaches its progress; the
report opens on the period shown (read as a radio button), Tab goes on to the chart with every
stop spoken by its name, and Right, Left, Home and End move the chart's quarter hour, each one
spoken with its values. Runs quillby_insights_probe twice (collecting, report) under Orca.

    insights_walk.py PROBE --orca LOG    (inside scripts/a11y-check.sh's session)
"""

import os
import subprocess
import sys

from a11ybus import Bus, CheckFailed, Orca, describe, find, key, _safe
from gi.repository import Atspi

APP = "quillby-insights-probe"
CHART = "Ambulatory glucose profile, from midnight to midnight"


def start(probe, state):
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    child = subprocess.Popen([probe, state], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
    if child.stdout.readline().strip() != "ready":
        raise CheckFailed("the probe did not start (%s)" % state)
    return child


def stop(child):
    child.stdin.close()
    try:
        child.wait(20)
    except subprocess.TimeoutExpired:
        child.kill()


def window(bus, app, name, seconds=30):
    found = []

    def look():
        for i in range(_safe(app.get_child_count, 0)):
            child = _safe(lambda: app.get_child_at_index(i))
            states = _safe(child.get_state_set) if child is not None else None
            if (child is not None and _safe(child.get_name) == name and states is not None
                    and states.contains(Atspi.StateType.SHOWING)):
                found.append(child)
                return True
        return False

    bus.wait(look, seconds, "the window %r" % name)
    return found[0]


def activate(title):
    """Activates the window as a click on it would: the probe, started without a person's
    input, may open its window behind the focus-stealing rule of the window manager."""
    subprocess.run(["xdotool", "search", "--sync", "--limit", "1", "--name", "^%s$" % title,
                    "windowactivate", "--sync"], check=True, timeout=30, stdout=subprocess.DEVNULL)


def focused_in(bus, root, seconds=15):
    """The focused control inside root, once there is one."""
    def focused(accessible):
        states = _safe(accessible.get_state_set)
        return states is not None and states.contains(Atspi.StateType.FOCUSED)
    found = []

    def look():
        hit = find(root, focused)
        if hit is not None:
            found.append(hit)
        return bool(found)

    bus.wait(look, seconds, "a focused control in %s" % describe(root))
    return found[0]


class Speech:
    """What Orca says from a point on: each check waits for a line holding its text."""

    def __init__(self, bus, orca):
        self.bus = bus
        self.orca = orca
        self.start = len(orca.spoken())

    def mark(self):
        self.start = len(self.orca.spoken())

    def expect(self, text, what, seconds=20):
        start = self.start
        try:
            self.bus.wait(lambda: any(text in line for line in self.orca.spoken()[start:]), seconds,
                          "Orca to say %r %s" % (text, what))
        except CheckFailed as failure:
            raise CheckFailed("%s; it said %r" % (failure, self.orca.spoken()[start:][-12:]))
        print("  orca said %r %s" % (text, what), flush=True)


def focus_on(bus, speech, predicate, what, limit=20):
    """Tabs until the focus is on what predicate accepts; Orca must speak every stop it moves to
    by its name (no silent Tab stop), a radio button as one."""
    for _ in range(limit):
        bus.pump()
        if bus.focus is not None and predicate(bus.focus):
            return bus.focus
        speech.mark()
        before = bus.focus_events
        key("Tab")
        bus.wait(lambda: bus.focus_events > before, 5, "the focus to move on Tab")
        focus = bus.focus
        name = _safe(focus.get_name, "")
        if not name:
            raise CheckFailed("Tab stopped on %s, which has no name" % describe(focus))
        speech.expect(name, "on the focus on %s" % describe(focus))
        if _safe(focus.get_role) == Atspi.Role.RADIO_BUTTON:
            speech.expect("radio button", "on the focus on %s" % describe(focus))
    raise CheckFailed("Tab never reached %s (focus on %s)" % (what, describe(bus.focus)))


def collecting(bus, orca, probe):
    speech = Speech(bus, orca)
    child = start(probe, "collecting")
    try:
        app = bus.application(APP)
        insights = window(bus, app, "Insights")
        # Read as it opens: the card's title and how long collection still takes.
        speech.expect("Building your insights", "as the collecting card opens")
        speech.expect("more days remain in the initial 3-day collection period", "as the collecting card opens")
        speech.mark()
        ring = focus_on(bus, speech, lambda a: _safe(a.get_name) == "History collection progress",
                        "the collection progress")
        if find(insights, lambda a: a == ring) is None:
            raise CheckFailed("the progress that took the focus is not in the Insights window")
        speech.expect("History collection progress", "on Tab to the progress")
        speech.expect("% collected", "on Tab to the progress")
    finally:
        stop(child)


def report(bus, orca, probe):
    speech = Speech(bus, orca)
    child = start(probe, "report")
    try:
        app = bus.application(APP)
        insights = window(bus, app, "Insights")
        activate("Insights")
        # From the period picker, where the window opens, to the chart. The focus event of a
        # window that opens with the program may come before the program is on the bus: the
        # tree tells where the focus is.
        start_focus = focused_in(bus, insights)
        if _safe(start_focus.get_name) != "14 days":
            raise CheckFailed("the report opened with the focus on %s" % describe(start_focus))
        bus.focus = start_focus
        # Read as it opens: the period shown, one of three choices.
        speech.expect("14 days", "as the report opens")
        speech.expect("radio button", "as the report opens")
        focus_on(bus, speech, lambda a: _safe(a.get_name) == CHART, "the profile chart")
        # Each key moves the quarter hour; each is spoken with its time and median.
        for keys, time in ((("Right",), "12:00 AM–12:15 AM"), (("End",), "11:45 PM–12:00 AM"),
                           (("Left",), "11:30 PM–11:45 PM"), (("Home",), "12:00 AM–12:15 AM")):
            speech.mark()
            start_heard = len(bus.announcements)
            key(*keys)
            bus.wait(lambda: len(bus.announcements) > start_heard, 15, "an announcement after %s" % keys[0])
            heard = bus.announcements[start_heard]
            if not heard.startswith(time + ": Median "):
                raise CheckFailed("%s announced %r, expected the quarter hour %s" % (keys[0], heard, time))
            speech.expect(time, "after %s on the chart" % keys[0])
            speech.expect("Median ", "after %s on the chart" % keys[0])
    finally:
        stop(child)


def main():
    probe = sys.argv[1]
    orca_log = sys.argv[sys.argv.index("--orca") + 1]
    bus = Bus()
    orca = Orca(orca_log)
    try:
        orca.wait_ready(bus)
        print("-- the collecting card", flush=True)
        collecting(bus, orca, probe)
        print("-- exploring the profile chart", flush=True)
        report(bus, orca, probe)
        print("orca read the collecting card and spoke each quarter hour chosen on the chart")
    finally:
        orca.stop()


if __name__ == "__main__":
    try:
        main()
    except CheckFailed as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        sys.exit(1)
