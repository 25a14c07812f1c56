#!/usr/bin/env python3
"""The places a test run must leave as it found them.

    untouched-places.py record FILE [OPTIONS]    notes what those places hold now, in FILE
    untouched-places.py compare FILE [OPTIONS]   compares them with FILE, names every entry that
                                                 appeared, changed or went, and ends with status 1
                                                 when there is one

    --own FOLDER     the run's own folder (the clone, the build tree): nothing inside it counts
    --place FOLDER   look at these folders only, instead of the places below (to try the check)

The places: what the program installs and keeps for a person (the Applications folder, desktop
entries and icons, autostart entries, user units, the program's data and settings, the token in
the keyring) under the account's home and for every user (/opt, /usr/local/share); and in /tmp,
which other programs share, only the entries the tests give their own names.

A record belongs to one run: the process that started the script (CTest, for the suite), named by
its process id, its start time and the machine's boot. Compare refuses a record that is missing or
was made by another run, so running the last test alone never compares with an earlier run's record.
"""

import fnmatch
import json
import os
import pwd
import stat
import sys

# Top-level names in /tmp that the tests and what they start give their own files and folders.
TMP_NAMES = ["qv-*", "quorvale-*", "Quorvale*", "Tests[A-Z]*-??????", "monitoring-stand-in*"]
# What an entry of those names is noted as: whether it is there, nothing more.
TMP_ENTRY = "present in /tmp"
# The keyring item of the program's token is found by these attributes.
TOKEN_ATTRIBUTES = {"service": "quorvale.monitor"}
# How deep below each place entries are listed, so a large /opt stays quick to go through.
DEEPEST = 6


def run_identity():
    """The run this process belongs to: its parent process, as one that no other process has had
    since the machine started."""
    parent = os.getppid()
    try:
        with open("/proc/%d/stat" % parent, encoding="utf-8") as file:
            # The fields after the command name (which may hold spaces); the start time is field 22.
            started = file.read().rsplit(")", 1)[1].split()[19]
        with open("/proc/sys/kernel/random/boot_id", encoding="utf-8") as file:
            boot = file.read().strip()
    except (OSError, IndexError):
        return "process %d" % parent
    return "process %d started at %s of boot %s" % (parent, started, boot)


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


def inside(path, folders):
    return any(path == folder or path.startswith(folder.rstrip("/") + "/") for folder in folders)


def walk(top, details, own, entries):
    if not os.path.lexists(top) or inside(top, own):
        return
    entries[top] = describe(top, details)
    base_depth = top.rstrip("/").count("/")
    for folder, subfolders, files in os.walk(top, onerror=lambda error: None):
        # The run's own folders are neither listed nor gone through.
        subfolders[:] = [name for name in subfolders if not inside(os.path.join(folder, name), own)]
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
            entries[os.path.join("/tmp", name)] = TMP_ENTRY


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


def snapshot(own, chosen):
    entries = {}
    if chosen:
        for path in chosen:
            walk(path, True, own, entries)
        return entries
    for path, details in places():
        walk(path, details, own, entries)
    tmp_entries(entries)
    for item in keyring_items():
        entries["keyring item " + item] = "present"
    return entries


def read_record(record):
    """The entries noted by this run, or the reason why there are none."""
    try:
        with open(record, encoding="utf-8") as file:
            noted = json.load(file)
    except FileNotFoundError:
        return None, ("there is no record of the places from before this run (%s): the places are "
                      "noted by UntouchedPlaces.NotedBeforeTheRun, which CTest runs first whenever a "
                      "test needs it; run it together with this check" % record)
    except (OSError, ValueError) as error:
        return None, "the record of the places from before this run cannot be read (%s)" % error
    if not isinstance(noted, dict) or not isinstance(noted.get("entries"), dict):
        return None, "the record %s is not one this script wrote" % record
    if noted.get("run") != run_identity():
        return None, ("the record %s was made by another run (%s), not this one (%s): it says nothing "
                      "about what this run did; run UntouchedPlaces.NotedBeforeTheRun together with "
                      "this check" % (record, noted.get("run"), run_identity()))
    return noted["entries"], None


def options(arguments):
    """The run's own folders and the places chosen instead of the usual ones; None when an option
    is not understood."""
    if len(arguments) % 2:
        return None
    own, chosen = [], []
    for option, value in zip(arguments[::2], arguments[1::2]):
        if option not in ("--own", "--place"):
            return None
        (own if option == "--own" else chosen).append(os.path.realpath(value))
    return own, chosen


def main(arguments):
    given = options(arguments[3:])
    if len(arguments) < 3 or arguments[1] not in ("record", "compare") or given is None:
        sys.stderr.write(__doc__)
        return 2
    command, record = arguments[1], arguments[2]
    own, chosen = given
    if command == "record":
        entries = snapshot(own, chosen)
        with open(record + ".new", "w", encoding="utf-8") as file:
            json.dump({"run": run_identity(), "entries": entries}, file, indent=0, sort_keys=True)
        os.replace(record + ".new", record)
        print("noted %d entries" % len(entries))
        return 0
    before, why_not = read_record(record)
    if before is None:
        print(why_not)
        return 1
    after = snapshot(own, chosen)
    os.remove(record)
    found = []
    for path in sorted(set(before) | set(after)):
        if path not in before:
            found.append("appeared: %s (%s)" % (path, after[path]))
        elif before[path] == TMP_ENTRY:
            continue  # another run's folder that went is none of this run's business
        elif path not in after:
            found.append("went: %s" % path)
        elif before[path] != after[path]:
            found.append("changed: %s (%s, before %s)" % (path, after[path], before[path]))
    if found:
        print("the test run changed places outside its own folders:")
        print("\n".join("  " + line for line in found))
        return 1
    print("the run left %s as it found them" %
          (", ".join(chosen) if chosen else "the account's home, /opt, /usr/local/share and /tmp"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
