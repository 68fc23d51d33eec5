#!/usr/bin/env python3
"""Reads and edits an Ardour session file for the DAW test.

  session_xml.py show-editor SESSION FORMAT   marks the plug-in's editor window as
      open in the session's saved window state, so Ardour opens it on load, as it
      does for a session saved with the editor open
  session_xml.py check SESSION FORMAT present|removed   checks that the file parses,
      has the track "Tallowmere" at 96 BPM and has the plug-in on it, or not
Exits non-zero with a reason when the session is not as expected.
"""
import sys
import xml.etree.ElementTree as ET


def fail(message):
    print(f"session: {message}")
    sys.exit(1)


def load(path):
    try:
        return ET.parse(path)
    except (ET.ParseError, OSError) as error:
        fail(f"{path} does not parse: {error}")


def track(root):
    routes = [r for r in root.iter("Route") if r.get("name") == "Tallowmere"]
    if len(routes) != 1:
        fail(f"expected one track named Tallowmere, found {len(routes)}")
    return routes[0]


def plugins(route, fmt):
    kind = fmt.lower()
    return [p for p in route.iter("Processor") if p.get("type") == kind and p.get("name") == "Tallowmere"]


def check_tempo(root):
    tempos = [t for t in root.iter("Tempo") if t.get("npm") is not None]
    if not tempos or float(tempos[0].get("npm")) != 96.0:
        fail(f"the first tempo is {tempos[0].get('npm') if tempos else 'missing'}, not 96")


def main():
    if len(sys.argv) < 4:
        fail(__doc__)
    action, path, fmt = sys.argv[1:4]
    tree = load(path)
    root = tree.getroot()
    route = track(root)
    check_tempo(root)
    found = plugins(route, fmt)
    if action == "show-editor":
        if len(found) != 1:
            fail(f"expected one {fmt} Tallowmere on the track, found {len(found)}")
        extra = root.find("Extra")
        if extra is None:
            extra = ET.SubElement(root, "Extra")
        ui = extra.find("UI")
        if ui is None:
            ui = ET.SubElement(extra, "UI")
        ET.SubElement(ui, "Window", {
            "name": f"P-{route.get('id')}-{found[0].get('id')}", "visible": "1",
            "x-off": "0", "y-off": "0", "x-size": "-1", "y-size": "-1", "custom-ui": "1"})
        tree.write(path, encoding="UTF-8", xml_declaration=True)
    elif action == "check":
        want = sys.argv[4] if len(sys.argv) > 4 else "present"
        if want == "present" and len(found) != 1:
            fail(f"expected the {fmt} plug-in on the track, found {len(found)}")
        if want == "removed" and found:
            fail(f"the {fmt} plug-in is still on the track")
    else:
        fail(f"unknown action {action}")


if __name__ == "__main__":
    main()
