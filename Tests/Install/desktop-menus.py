#!/usr/bin/python3
"""Asks the desktops' own libraries what they make of one installed desktop entry.

Usage: desktop-menus.py DESKTOP-ID

The entry is looked up by its desktop file ID in the folders the environment names
($XDG_DATA_HOME, $XDG_DATA_DIRS), as every launcher does:
- GLib (GDesktopAppInfo: GNOME's launcher and most others): whether it loads the entry, from which
  file, whether it should be shown, and the program's arguments as its Exec line splits;
- garcon (Xfce's menu library, with Xfce's own applications menu from $XDG_CONFIG_DIRS): where the
  item sits in the menu, whether the menu shows it, and the arguments of its command.

Prints one JSON object. Exits with 77 and says why on standard error when Python's GObject
bindings, GLib's or garcon's introspection data, or Xfce's applications menu are missing.
"""

import json
import sys

UNAVAILABLE = 77


def unavailable(reason):
    print(reason, file=sys.stderr)
    sys.exit(UNAVAILABLE)


try:
    import gi

    gi.require_version("Gio", "2.0")
    gi.require_version("Garcon", "1.0")
    from gi.repository import Garcon, Gio, GLib
except (ImportError, ValueError) as error:
    unavailable(
        "Python's GObject bindings or garcon's introspection data are missing "
        "(Debian packages python3-gi and gir1.2-garcon-1.0): %s" % error
    )


def command_words(command):
    # As a launcher starts it: the field codes expanded ("%%" is a literal "%"), then the command
    # line split the shell's way.
    try:
        return GLib.shell_parse_argv(command.replace("%%", "%"))[1]
    except GLib.Error as error:
        return ["<not a command line: %s>" % error.message]


def glib_facts(desktop_id):
    info = Gio.DesktopAppInfo.new(desktop_id)
    if info is None:
        return {"found": False}
    return {
        "found": True,
        "file": info.get_filename(),
        "shown": info.should_show(),
        "argv": command_words(info.get_commandline() or ""),
    }


def find_item(menu, desktop_id, names):
    for element in menu.get_elements():
        if isinstance(element, Garcon.Menu):
            found = find_item(element, desktop_id, names + [element.get_name()])
            if found:
                return found
        elif isinstance(element, Garcon.MenuItem) and element.get_desktop_id() == desktop_id:
            return element, names
    return None


def xfce_facts(desktop_id):
    Garcon.set_environment("XFCE")
    menu = Garcon.Menu.new_applications()
    try:
        menu.load(None)
    except GLib.Error as error:
        unavailable("Xfce's applications menu cannot be loaded (Debian package libgarcon-common): %s"
                    % error.message)
    found = find_item(menu, desktop_id, [])
    if found is None:
        return {"found": False}
    item, names = found
    return {
        "found": True,
        "menu": "/".join(names),
        "shown": item.get_visible(),
        "argv": command_words(item.get_command() or ""),
    }


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    desktop_id = sys.argv[1]
    print(json.dumps({"glib": glib_facts(desktop_id), "xfce": xfce_facts(desktop_id)}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
