#!/usr/bin/env python3
"""Signs manifests for the preset tests, independently of the launcher's own code.

Reads a JSON array of manifest objects from the file named by the first argument and prints each
object with a "revision" member appended, one per line. The revision is the SHA-256, in lower-case
hexadecimal, of the object's canonical text: compact, members in document order, whole numbers
only, "/" written as "\\/", and every character outside U+0020..U+007F escaped as \\u with four
lower-case hexadecimal digits per UTF-16 unit (\\b \\t \\n \\f \\r keep their short forms).
"""
import hashlib
import json
import sys


SHORT_ESCAPES = {'"': '\\"', "\\": "\\\\", "/": "\\/", "\b": "\\b", "\t": "\\t", "\n": "\\n",
                 "\f": "\\f", "\r": "\\r"}


def canonical_text(text):
    out = []
    for character in text:
        if character in SHORT_ESCAPES:
            out.append(SHORT_ESCAPES[character])
        elif 0x20 <= ord(character) <= 0x7F:
            out.append(character)
        else:
            units = character.encode("utf-16-be")
            for i in range(0, len(units), 2):
                out.append("\\u%04x" % int.from_bytes(units[i:i + 2], "big"))
    return '"' + "".join(out) + '"'


def canonical(value):
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        raise SystemExit("a manifest for the tests holds a fraction")
    if isinstance(value, str):
        return canonical_text(value)
    if isinstance(value, list):
        return "[" + ",".join(canonical(element) for element in value) + "]"
    return "{" + ",".join(canonical_text(name) + ":" + canonical(member)
                          for name, member in value.items()) + "}"


def main():
    with open(sys.argv[1], encoding="utf-8") as source:
        manifests = json.load(source)
    for manifest in manifests:
        revision = hashlib.sha256(canonical(manifest).encode("ascii")).hexdigest()
        manifest["revision"] = revision
        print(json.dumps(manifest, ensure_ascii=False, separators=(",", ":")))


main()
