#!/usr/bin/python3
"""Reads the running program through the accessibility bus, as a screen
reader does, and judges from the tree alone: every control that takes the
keyboard has a name; the readouts carry what the screen shows; an alarm LED's
state changes when the unit crosses the level, and the alarm is announced;
no item text holds a colour code; each popup (event log search, About,
password, settings) names its controls.

Arguments: the program's process id and its main window's X id (xdotool
gives the keys to the windows). Exit status 0 when every check holds."""

import re
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
import pyatspi  # noqa: E402

PID = int(sys.argv[1])
MAIN_WINDOW = sys.argv[2]
failures = []
heard = []   # (role, name) of every alert shown


def fail(what):
    failures.append(what)
    print("FAIL:", what, flush=True)


def pump(seconds):
    """Lets the bus deliver events for a while."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.iteration(False):
            pass
        time.sleep(0.02)


def wait_for(predicate, seconds=20.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            value = predicate()
        except GLib.Error:
            value = None   # an object that went away while we looked
        if value:
            return value
        pump(0.1)
    return None


def keys(window, *combo):
    subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers", *combo],
                   check=True)


def x_window(title):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                         capture_output=True, text=True).stdout.split()
    return out[0] if out else None


def program():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.get_process_id() == PID:
            # Read every answer fresh: the test looks for changes.
            app.set_cache_mask(Atspi.Cache.NONE)
            return app
    return None


def has(acc, state):
    return acc.getState().contains(state)


def walk(acc, depth=0):
    """acc and everything below it that is showing."""
    if acc is None or depth > 25:
        return
    yield acc
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None and has(child, pyatspi.STATE_SHOWING):
            yield from walk(child, depth + 1)


def windows(app):
    return [app.getChildAtIndex(i) for i in range(app.childCount)
            if app.getChildAtIndex(i) is not None]


def window_named(app, title, holding=None):
    """A shown window of the program titled `title` (and holding an object
    named `holding`, or one that `holding` accepts)."""
    test = holding if callable(holding) else (lambda a: a.name == holding)
    for w in windows(app):
        if w.name == title and has(w, pyatspi.STATE_SHOWING):
            if holding is None or find(w, test):
                return w
    return None


def is_main(acc):
    """The main window holds buttons; the intro, of the same title, none."""
    return acc.getRole() == pyatspi.ROLE_PUSH_BUTTON


def find(root, test):
    for acc in walk(root):
        if test(acc):
            return acc
    return None


def labels_of(acc):
    """The names of the labels a control is labelled by."""
    names = []
    for relation in acc.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def called(acc, name):
    """Whether a reader calls acc `name`: its own name, or on Linux a combo
    box's label (its name being its current item)."""
    return acc.name == name or name in labels_of(acc)


def check_names(window, where):
    """Every control that takes the keyboard says what it is; no text holds
    a colour code."""
    unnamed = []
    count = 0
    for acc in walk(window):
        name = acc.name or ""
        if "\x1b" in name or "\x1b" in (acc.description or ""):
            fail("%s: %s %r carries a colour code" % (where, acc.getRoleName(), name))
        if has(acc, pyatspi.STATE_FOCUSABLE):
            count += 1
            if not name.strip():
                unnamed.append(acc.getRoleName())
    if unnamed:
        fail("%s: focusable controls without a name: %s" % (where, ", ".join(unnamed)))
    if count == 0:
        fail("%s: no control takes the keyboard" % where)
    if not unnamed:
        print("%s: %d focusable controls, all named" % (where, count), flush=True)


def press(acc):
    """Does what a reader's "activate" does: the control's first action."""
    action = acc.queryAction()
    action.doAction(0)


def enable_high_alarm(settings):
    """Changes a setting as a reader's user does: finds the check box by its
    name, ticks it through its action, and answers OK. True when done."""
    box = find(settings, lambda a: a.name == "Enable high alarm")
    if not box:
        return False
    if not has(box, pyatspi.STATE_CHECKED):
        press(box)
        if not wait_for(lambda: has(box, pyatspi.STATE_CHECKED), 5):
            fail("'Enable high alarm' did not tick through its action")
            return False
    ok = find(settings, lambda a: a.name == "OK" and a.getRole() == pyatspi.ROLE_PUSH_BUTTON)
    if not ok:
        fail("Settings has no OK button")
        return False
    press(ok)
    return True


def popup(app, opener_window, combo, title, holding, must_name=(), act=None):
    keys(opener_window, combo)
    w = wait_for(lambda: window_named(program(), title, holding))
    if not w:
        fail("%s did not open the window '%s'" % (combo, title))
        return
    check_names(w, title)
    for name in must_name:
        if not find(w, lambda a, n=name: called(a, n) and has(a, pyatspi.STATE_FOCUSABLE)):
            fail("%s: no control named '%s'" % (title, name))
    if act and act(w):
        if not wait_for(lambda: window_named(program(), title, holding) is None):
            fail("'%s' stayed open after it was answered" % title)
        return
    # The popup holds the keyboard; a window looked up by title could be
    # another of the same name (the event log and its search).
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Escape"], check=True)
    if not wait_for(lambda: window_named(program(), title, holding) is None):
        fail("Escape did not close '%s'" % title)


def on_showing(event):
    try:
        if event.detail1 == 1 and event.source.getRole() in (pyatspi.ROLE_ALERT,
                                                             pyatspi.ROLE_NOTIFICATION):
            heard.append(event.source.name)
    except GLib.Error:
        pass


def main():
    pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")
    app = wait_for(program, 30)
    if not app:
        print("FAIL: the program never appeared on the accessibility bus")
        return 1
    main_window = wait_for(lambda: window_named(program(), "TQ7xx Access", is_main))
    if not main_window:
        print("FAIL: no main window in the tree")
        return 1

    # The event log, shown at the first start: its items read as time,
    # severity and text, with no colour code.
    log = wait_for(lambda: window_named(program(), "Event Log", "Events"))
    if not log:
        fail("the event log is not in the tree")
    else:
        check_names(log, "Event Log")
        events = find(log, lambda a: a.name == "Events")
        items = [a.name for a in walk(events) if a is not events and a.name]
        if not items:
            fail("the event log's list reads no items")
        for item in items:
            if not re.match(r"^\d\d/\d\d \d\d:\d\d [A-Z]+: \S", item):
                fail("event log item %r is not time, severity and text" % item)
        print("event log items:", items, flush=True)
        popup(app, x_window("Event Log"), "alt+f", "Event Log", "Search for:")

    check_names(main_window, "main window")
    for name in ("Link", "Sensor status", "Low alarm", "High alarm"):
        lamp = find(main_window, lambda a, n=name: a.name == n and a.getRole() == pyatspi.ROLE_CHECK_BOX)
        if not lamp:
            fail("no LED named '%s' with an on/off state" % name)
    high = find(main_window, lambda a: a.name == "High alarm" and a.getRole() == pyatspi.ROLE_CHECK_BOX)
    if high and has(high, pyatspi.STATE_CHECKED):
        fail("the high alarm LED is on before any alarm")

    popup(app, MAIN_WINDOW, "alt+a", "About TQ7xx Access", None, ["OK"])
    popup(app, MAIN_WINDOW, "alt+l", "Password", None, ["Password", "OK", "Cancel"])
    popup(app, MAIN_WINDOW, "alt+e", "Settings", None,
          ["High alarm level", "Enable high alarm", "Low alarm level", "Enable low alarm",
           "Serial port", "Time base", "Print interval in seconds", "OK", "Cancel"],
          act=enable_high_alarm)

    # A run: GO's name follows its face, the temperature readout carries the
    # unit's 75 degrees, and crossing the level lights and announces the alarm.
    keys(MAIN_WINDOW, "ctrl+g")
    main_window = window_named(program(), "TQ7xx Access", is_main)
    reading = wait_for(lambda: find(main_window, lambda a: (a.name or "").startswith("IR temperature, 75")))
    if not reading:
        now = find(main_window, lambda a: (a.name or "").startswith("IR temperature"))
        fail("the temperature readout never read 75: %r" % (now.name if now else None))
    elif reading.name not in ("IR temperature, 75 \u00b0F", "IR temperature, 75 \u00b0C"):
        fail("the temperature readout reads %r" % reading.name)
    else:
        print("temperature readout:", reading.name, flush=True)
    if not find(main_window, lambda a: a.name == "STOP"):
        fail("during a run no button is named STOP")

    lit = wait_for(lambda: find(main_window, lambda a: a.name == "High alarm"
                                and a.getRole() == pyatspi.ROLE_CHECK_BOX
                                and has(a, pyatspi.STATE_CHECKED)), 40)
    if not lit:
        lamp = find(main_window, lambda a: a.name == "High alarm")
        states = [pyatspi.stateToString(x) for x in lamp.getState().getStates()] if lamp else None
        log = window_named(program(), "Event Log", "Events")
        events = find(log, lambda a: a.name == "Events") if log else None
        fail("the high alarm LED never showed on: %s %r; the event log: %r"
             % (lamp.getRoleName() if lamp else None, states,
                [a.name for a in walk(events)] if events else None))
    if not wait_for(lambda: any(h.startswith("High alarm velocity reached") for h in heard), 10):
        fail("the high alarm was not announced; heard: %r" % heard)
    else:
        print("announced:", heard, flush=True)

    chart = find(main_window, lambda a: a.name == "Temperature chart")
    summary = chart.description if chart else ""
    if "Temperature 150" not in summary or "High alarm" not in summary:
        fail("the chart's description lacks the latest value or the alarm level: %r" % summary)
    else:
        print("chart:", summary, flush=True)
    for w in windows(program()):
        for acc in walk(w):
            if "\x1b" in (acc.name or ""):
                fail("%r holds a colour code" % acc.name)

    print("reader done, %d failures" % len(failures), flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
