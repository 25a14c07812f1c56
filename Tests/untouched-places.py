#!/usr/bin/env python3
"""The places a test run must leave as it found them.

    untouched-places.py record FILE    notes what those places hold now, in FILE
    untouched-places.py compare FILE   compares them with FILE, names every entry that appeared,
                                       changed or went, and ends with status 1 when there is one

The places: what the program installs and keeps for a person (the Applications folder, desktop
entries and icons, autostart entries, user units, the program's data and settings, the token in
the keyring) under the account's home and for every user (/opt, /usr/local/share); and in /tmp,
which other programs share, only the entries the tests give their own names.
"""

import fnmatch
import json
import os
import pwd
import stat
import sys

# Top-level names in /tmp that the tests and what they start give their own files and folders.
TMP_NAMES = ["qv-*", "quorvale-*", "Quorvale*", "Tests[A-Z]*-??????", "monitoring-stand-in*"]
# The keyring item of the program's token is found by these attributes.
TOKEN_ATTRIBUTES = {"service": "quorvale.monitor"}
# How deep below each place entries are listed, so a large /opt stays quick to go through.
DEEPEST = 6


def homes():
    found = [pwd.getpwuid(os.getuid()).pw_dir]
    if os.environ.get("HOME"):
        found.append(os.environ["HOME"])
    return sorted({os.path.normpath(home) for home in found if home and home != "/"})


def places():
    """(path, whether files are compared by contents' size and time too)"""
    data_homes, config_homes = [], []
    for home in homes():
        data_homes.append(os.path.join(home, ".local/share"))
        config_homes.append(os.path.join(home, ".config"))
    if os.environ.get("XDG_DATA_HOME"):
        data_homes.append(os.environ["XDG_DATA_HOME"])
    if os.environ.get("XDG_CONFIG_HOME"):
        config_homes.append(os.environ["XDG_CONFIG_HOME"])
    watched = [(os.path.join(home, "Applications"), True) for home in homes()]
    for data in sorted(set(data_homes)):
        watched += [(os.path.join(data, "applications"), True), (os.path.join(data, "icons"), True),
                    (os.path.join(data, "Quorvale"), True),
                    # The person's keyring files change as they use them: only new or lost files count.
                    (os.path.join(data, "keyrings"), False)]
    for config in sorted(set(config_homes)):
        watched += [(os.path.join(config, "autostart"), True), (os.path.join(config, "systemd/user"), True),
                    (os.path.join(config, "Quorvale"), True)]
    watched += [("/opt", True), ("/usr/local/share/applications", True), ("/usr/local/share/icons", True)]
    return watched


def describe(path, details):
    info = os.lstat(path)
    if stat.S_ISLNK(info.st_mode):
        return "link to " + os.readlink(path)
    if stat.S_ISDIR(info.st_mode):
        return "folder"
    if details and stat.S_ISREG(info.st_mode):
        return "file of %d bytes, mode %o, changed at %d" % (info.st_size, stat.S_IMODE(info.st_mode),
                                                           info.st_mtime_ns)
    return "file"


def walk(top, details, entries):
    if not os.path.lexists(top):
        return
    entries[top] = describe(top, details)
    base_depth = top.rstrip("/").count("/")
    for folder, subfolders, files in os.walk(top, onerror=lambda error: None):
        if folder.count("/") - base_depth >= DEEPEST:
            subfolders[:] = []
        for name in subfolders + files:
            path = os.path.join(folder, name)
            try:
                entries[path] = describe(path, details)
            except OSError:
                pass


def tmp_entries(entries):
    try:
        names = os.listdir("/tmp")
    except OSError:
        return
    for name in names:
        if any(fnmatch.fnmatchcase(name, pattern) for pattern in TMP_NAMES):
            entries[os.path.join("/tmp", name)] = "present"


def keyring_items():
    """The paths of the token's items in the account's Secret Service, when one already runs and
    answers; never starts one."""
    try:
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        owned = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameHasOwner", GLib.Variant("(s)", ("org.freedesktop.secrets",)),
                              GLib.VariantType("(b)"), Gio.DBusCallFlags.NO_AUTO_START, 2000, None)
        if not owned.unpack()[0]:
            return []
        found = bus.call_sync("org.freedesktop.secrets", "/org/freedesktop/secrets",
                              "org.freedesktop.Secret.Service", "SearchItems",
                              GLib.Variant("(a{ss})", (TOKEN_ATTRIBUTES,)), GLib.VariantType("(aoao)"),
                              Gio.DBusCallFlags.NO_AUTO_START, 5000, None)
        unlocked, locked = found.unpack()
        return sorted(unlocked + locked)
    except Exception:  # no GLib, no session bus, or a keyring that does not answer
        return []


def snapshot():
    entries = {}
    for path, details in places():
        walk(path, details, entries)
    tmp_entries(entries)
    for item in keyring_items():
        entries["keyring item " + item] = "present"
    return entries


def main(arguments):
    if len(arguments) != 3 or arguments[1] not in ("record", "compare"):
        sys.stderr.write(__doc__)
        return 2
    record = arguments[2]
    if arguments[1] == "record":
        entries = snapshot()
        with open(record + ".new", "w", encoding="utf-8") as file:
            json.dump(entries, file, indent=0, sort_keys=True)
        os.replace(record + ".new", record)
        print("noted %d entries" % len(entries))
        return 0
    try:
        with open(record, encoding="utf-8") as file:
            before = json.load(file)
    except (OSError, ValueError) as error:
        print("no record of the places from before the run (%s): nothing to compare" % error)
        return 1
    after = snapshot()
    os.remove(record)
    found = []
    for path in sorted(set(before) | set(after)):
        if path not in before:
            found.append("appeared: %s (%s)" % (path, after[path]))
        elif path.startswith("/tmp/"):
            continue  # another run's folder that went is none of this run's business
        elif path not in after:
            found.append("went: %s" % path)
        elif before[path] != after[path]:
            found.append("changed: %s (%s, before %s)" % (path, after[path], before[path]))
    if found:
        print("the test run changed places outside its own folders:")
        print("\n".join("  " + line for line in found))
        return 1
    print("the run left the account's home, /opt, /usr/local/share and /tmp as it found them")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
