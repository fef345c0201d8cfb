#!/usr/bin/python3
"""Drives the profile editor of a running Kovra over AT-SPI, as a screen
reader or UI automation does: opens it with "Opties", sets the text of its
boxes through the accessible editable-text interface (no typing) and presses
"Opslaan". Run by atspi_editor_test.sh, which checks the saved profile.

    atspi_editor.py LOCATION SERVER PORT
    atspi_editor.py --press BUTTON       (used by the above)
"""
import subprocess
import sys
import time

import pyatspi

DEADLINE_SECONDS = 30


def wait_for(what, find):
    """Calls find until it gives something, for a bounded time."""
    end = time.monotonic() + DEADLINE_SECONDS
    while time.monotonic() < end:
        found = find()
        if found is not None:
            return found
        time.sleep(0.1)
    sys.exit(f"atspi_editor: not seen over AT-SPI: {what}")


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == "kovra":
            return app
    return None


def named(root, name, roles):
    """The first showing object below root with this accessible name and role."""
    return pyatspi.findDescendant(
        root, lambda o: o is not None and o.name == name and o.getRole() in roles)


def press(button_name):
    app = wait_for("the program", application)
    button = wait_for(f'"{button_name}"', lambda: named(
        app, button_name, (pyatspi.ROLE_PUSH_BUTTON,)))
    button.queryAction().doAction(0)


def press_later(button_name):
    """Presses a button from a process of its own: a button that opens a modal
    window answers the press only when that window closes."""
    return subprocess.Popen([sys.executable, __file__, "--press", button_name])


def editor_open(app):
    return pyatspi.findDescendant(
        app, lambda o: o is not None and o.getRole() == pyatspi.ROLE_DIALOG
        and "Opties" in (o.name or "") and o.getState().contains(pyatspi.STATE_SHOWING))


def set_text(root, name, text):
    box = wait_for(f'box "{name}"', lambda: named(
        root, name, (pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_ENTRY)))
    if not box.queryEditableText().setTextContents(text):
        sys.exit(f'atspi_editor: the text of "{name}" was not set')


def main():
    if sys.argv[1] == "--press":
        press(sys.argv[2])
        return
    location, server, port = sys.argv[1:4]
    app = wait_for("the program", application)
    wait_for('"Opties"', lambda: named(app, "Opties", (pyatspi.ROLE_PUSH_BUTTON,)))
    opener = press_later("Opties")
    editor = wait_for("the profile editor", lambda: editor_open(app))
    # The location box is an editable combo box: its text is its line edit's.
    combo = wait_for('box "Locatie"', lambda: named(editor, "Locatie", (pyatspi.ROLE_COMBO_BOX,)))
    entry = pyatspi.findDescendant(
        combo, lambda o: o is not None and o.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY))
    target = entry if entry is not None else combo
    if not target.queryEditableText().setTextContents(location):
        sys.exit('atspi_editor: the text of "Locatie" was not set')
    set_text(editor, "Server", server)
    set_text(editor, "Wachtwoord", "geheim-via-atspi")
    set_text(editor, "Poort", port)
    save = wait_for('"Opslaan"', lambda: named(editor, "Opslaan", (pyatspi.ROLE_PUSH_BUTTON,)))
    save.queryAction().doAction(0)
    # A save that is taken closes the editor.
    wait_for("the editor closed after Opslaan (a refused save leaves it open)", lambda: None if editor_open(app) else True)
    try:
        opener.wait(DEADLINE_SECONDS)
    except subprocess.TimeoutExpired:
        opener.kill()
        sys.exit("atspi_editor: the editor did not close after Opslaan")
    if opener.returncode != 0:
        sys.exit("atspi_editor: pressing Opties failed")
    print("atspi_editor: texts set and Opslaan pressed")


if __name__ == "__main__":
    main()
