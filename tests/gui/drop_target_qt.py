#!/usr/bin/python3
# Debian's Python, for Debian's PyQt5.
"""A drop target built on Qt instead of GTK, so that a drag is checked against
two independent X11 drag-and-drop implementations. It reads the drop's raw
"text/uri-list" and prints what happens, line by line, as tallowmere_drop_target does:
  "ready", "enter", "actions A B..." (what the source offers), "uri URI" then
  "file PATH" (" (missing)" added when no such file) or "file-error WHY" per URI,
  "dropped N" and exit 0; "timeout" and exit 2 when nothing is dropped in time.
Usage: drop_target_qt.py X Y WIDTH HEIGHT SECONDS"""
import os
import sys

from PyQt5.QtCore import QTimer, Qt, QUrl
from PyQt5.QtWidgets import QApplication, QWidget

ACTIONS = [(Qt.CopyAction, "copy"), (Qt.MoveAction, "move"), (Qt.LinkAction, "link")]


def say(line):
    print(line, flush=True)


class Target(QWidget):
    def __init__(self):
        super().__init__()
        self.setWindowTitle("drop target (Qt)")
        self.setAcceptDrops(True)
        self.entered = False
        self.exit_code = 2

    def showEvent(self, event):
        super().showEvent(event)
        QTimer.singleShot(200, lambda: say("ready"))

    def dragEnterEvent(self, event):
        if not self.entered:
            self.entered = True
            say("enter")
        if event.mimeData().hasFormat("text/uri-list"):
            event.setDropAction(Qt.CopyAction)
            event.accept()

    def dragMoveEvent(self, event):
        event.setDropAction(Qt.CopyAction)
        event.accept()

    def dropEvent(self, event):
        offered = [name for flag, name in ACTIONS if event.possibleActions() & flag]
        say("actions " + " ".join(offered))
        raw = bytes(event.mimeData().data("text/uri-list")).decode("utf-8", "replace")
        uris = [line.strip() for line in raw.splitlines() if line.strip() and not line.startswith("#")]
        for uri in uris:
            say("uri " + uri)
            url = QUrl(uri, QUrl.StrictMode)
            if not url.isValid() or not url.isLocalFile():
                say("file-error not a local file URI")
                continue
            path = url.toLocalFile()
            say("file " + path + ("" if os.path.isfile(path) else " (missing)"))
        say("dropped %d" % len(uris))
        event.setDropAction(Qt.CopyAction)
        event.accept()
        self.exit_code = 0 if uris else 3
        QTimer.singleShot(0, QApplication.instance().quit)


def main():
    if len(sys.argv) != 6:
        sys.stderr.write(__doc__.splitlines()[-1] + "\n")
        return 1
    x, y, w, h, seconds = (int(a) for a in sys.argv[1:])
    app = QApplication(sys.argv[:1])
    target = Target()
    target.setGeometry(x, y, w, h)
    target.show()

    def time_up():
        say("timeout")
        app.quit()

    QTimer.singleShot(seconds * 1000, time_up)
    app.exec_()
    return target.exit_code


if __name__ == "__main__":
    sys.exit(main())
