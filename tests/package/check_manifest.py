"""Checks one native-messaging host manifest: python3 check_manifest.py FILE PATH KIND IDS...

KIND is chromium (allowed_origins) or firefox (allowed_extensions); IDS are the
extension ids in the order given to the tool."""
import json
import sys

file, binary, kind, *ids = sys.argv[1:]
with open(file, encoding="utf-8") as f:
    manifest = json.load(f)
if kind == "chromium":
    allowed = {"allowed_origins": [f"chrome-extension://{i}/" for i in ids]}
else:
    allowed = {"allowed_extensions": ids}
expected = {
    "name": "com.vornalt.bridge",
    "description": "Vornalt eID card bridge",
    "path": binary,
    "type": "stdio",
    **allowed,
}
if manifest != expected:
    sys.exit(f"{file}:\n  got      {manifest}\n  expected {expected}")
