#!/usr/bin/env python3
"""Fills a home folder for bench_main_thread: a large Chrome user-data folder (PROFILES profiles
of EXTENSIONS extensions each, localized names, a multi-megabyte Preferences file), a Firefox
profile with as many add-ons, and AUTOSTART autostart entries.
Usage: make_home.py HOME [PROFILES=4] [EXTENSIONS=60] [AUTOSTART=40]"""
import json, os, random, sys

home = sys.argv[1]
profiles = int(sys.argv[2]) if len(sys.argv) > 2 else 4
per_profile = int(sys.argv[3]) if len(sys.argv) > 3 else 60
autostart = int(sys.argv[4]) if len(sys.argv) > 4 else 40
rng = random.Random(7)
letters = "abcdefghijklmnop"


def ext_id():
    return "".join(rng.choice(letters) for _ in range(32))


def write(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        if isinstance(value, str):
            f.write(value)
        else:
            json.dump(value, f)


chrome = os.path.join(home, ".config", "google-chrome")
names = ["Default"] + ["Profile %d" % i for i in range(1, profiles)]
write(os.path.join(chrome, "Local State"),
      {"profile": {"info_cache": {n: {"name": "Person %d" % i} for i, n in enumerate(names)}}})
for name in names:
    folder = os.path.join(chrome, name)
    settings = {}
    for _ in range(per_profile):
        eid = ext_id()
        version = "%d.%d.%d" % (rng.randint(1, 9), rng.randint(0, 30), rng.randint(0, 300))
        root = os.path.join(folder, "Extensions", eid, version + "_0")
        manifest = {
            "manifest_version": 3, "name": "__MSG_appName__", "default_locale": "en", "version": version,
            "permissions": rng.sample(["tabs", "storage", "cookies", "history", "downloads", "scripting",
                                       "webRequest", "notifications", "contextMenus", "alarms"], 5),
            "host_permissions": ["https://*.example%d.com/*" % rng.randint(0, 50), "<all_urls>"],
            "content_scripts": [{"matches": ["https://*/*"], "js": ["content.js"]}],
            "update_url": "https://clients2.google.com/service/update2/crx",
        }
        write(os.path.join(root, "manifest.json"), manifest)
        messages = {"appName": {"message": "Extension %s" % eid[:6]}}
        messages.update({"msg%d" % i: {"message": "text %d " % i * 8} for i in range(200)})
        write(os.path.join(root, "_locales", "en", "messages.json"), messages)
        settings[eid] = {"state": 1, "path": eid + "/" + version + "_0", "install_time": "13300000000000000",
                         "manifest": manifest, "granted_permissions": {"api": manifest["permissions"]}}
    # The rest of a long-used profile's preferences: site settings and history of many kinds.
    padding = {"site_%d" % i: {"last_modified": "13300000000000000", "setting": {"x": "y" * 40}} for i in range(20000)}
    write(os.path.join(folder, "Secure Preferences"), {"extensions": {"settings": settings}})
    write(os.path.join(folder, "Preferences"), {"extensions": {"settings": settings}, "profile": {"content_settings": padding}})

firefox = os.path.join(home, ".mozilla", "firefox", "bench.default-release")
addons = []
for i in range(profiles * per_profile):
    addons.append({"id": "addon%d@bench" % i, "type": "extension", "active": True, "version": "1.%d" % i,
                   "defaultLocale": {"name": "Add-on %d" % i}, "sourceURI": "https://addons.mozilla.org/x.xpi",
                   "userPermissions": {"permissions": ["tabs", "storage"], "origins": ["<all_urls>"]},
                   "location": "app-profile", "path": "/x/addon%d.xpi" % i})
write(os.path.join(firefox, "extensions.json"), {"addons": addons})

for i in range(autostart):
    write(os.path.join(home, ".config", "autostart", "bench-%02d.desktop" % i),
          "[Desktop Entry]\nType=Application\nName=Bench item %d\nExec=/usr/bin/true --item %d\n" % (i, i))
