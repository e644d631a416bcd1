"""Stand-in default applications for a program test's home: for text files and for folders, each
set up in the home's own XDG folders (data/applications, config/mimeapps.list) and writing a line
"<file|folder> <what it was given>" to a marks file, so that a test sees what was opened."""
import os


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def install_stand_in_apps(home, marks, extra_defaults=""):
    """Sets up the two stand-ins in `home` (the program's HOME, its XDG folders under it);
    `extra_defaults` are further "type=desktop file" lines of the defaults list."""
    mark = os.path.join(home, "mark.sh")
    write(mark, '#!/bin/sh\necho "$1 $2" >> "%s"\n' % marks)
    os.chmod(mark, 0o755)
    for kind in ("file", "folder"):
        write(os.path.join(home, "data", "applications", "mark-%s.desktop" % kind),
              "[Desktop Entry]\nType=Application\nName=Mark %s\nExec=%s %s %%u\n" % (kind, mark, kind))
    write(os.path.join(home, "config", "mimeapps.list"),
          "[Default Applications]\ntext/plain=mark-file.desktop\ninode/directory=mark-folder.desktop\n" + extra_defaults)
