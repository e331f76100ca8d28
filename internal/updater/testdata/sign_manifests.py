#!/usr/bin/env python3
"""Signs update manifests the way the feed's signer does, independently of
the program: reads a JSON list of manifests on stdin, each the Base64 of its
JSON bytes (invalid UTF-8 reads as U+FFFD), and writes a JSON list of
{"payload": <Base64 of the canonical bytes>, "signature": <Base64>}.

The canonical form: one compact object, members in the manifest's order,
"key_id" and "public_key" only when not empty, "expires_at" always, the
signature never; platform and variant maps by byte order of their keys;
texts escaped as the signer's JSON writer does; times in RFC 3339 with the
offset they were written with, the fraction without trailing zeros.
"""
import base64
import json
import pathlib
import re
import sys

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

KEY_FILE = pathlib.Path(__file__).with_name("test_signing_key.hex")
ZERO_TIME = "0001-01-01T00:00:00Z"
TIME = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:[.,](\d+))?(Z|[+-]\d\d:\d\d)$")


def text(s):
    out = ['"']
    for ch in s:
        c = ord(ch)
        if 0xD800 <= c <= 0xDFFF:  # an unpaired surrogate escape reads as U+FFFD
            ch, c = "\ufffd", 0xFFFD
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\t":
            out.append("\\t")
        elif ch == "\b":
            out.append("\\b")
        elif ch == "\f":
            out.append("\\f")
        elif c < 0x20 or ch in "<>&" or c in (0x2028, 0x2029):
            out.append("\\u%04x" % c)
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def time(value):
    if value is None:
        return text(ZERO_TIME)
    m = TIME.match(value)
    if not m:
        raise ValueError("not an RFC 3339 time: %r" % value)
    fraction = (m.group(2) or "")[:9].rstrip("0")
    zone = m.group(3)
    if zone in ("+00:00", "-00:00"):
        zone = "Z"
    return text(m.group(1) + ("." + fraction if fraction else "") + zone)


def obj(members):
    return "{" + ",".join(text(k) + ":" + v for k, v in members) + "}"


def by_key(mapping):
    return sorted((mapping or {}).items(), key=lambda kv: kv[0].encode("utf-8", "surrogatepass"))


def artifact(a, with_version):
    members = []
    if with_version and a.get("version"):
        members.append(("version", text(a["version"])))
    members += [("url", text(a.get("url", ""))), ("sha256", text(a.get("sha256", ""))),
                ("size", str(int(a.get("size", 0))))]
    if with_version and a.get("variants"):
        members.append(("variants", obj((k, artifact(v, False)) for k, v in by_key(a["variants"]))))
    return obj(members)


def canonical(m):
    members = [
        ("version", text(m.get("version", ""))),
        ("channel", text(m.get("channel", "").strip().lower())),
        ("pub_date", time(m.get("pub_date"))),
        ("notes", text(m.get("notes", ""))),
        ("min_supported_version", text(m.get("min_supported_version", ""))),
        ("force", "true" if m.get("force") else "false"),
        ("platforms", obj((k, artifact(v, True)) for k, v in by_key(m.get("platforms")))),
    ]
    if m.get("key_id"):
        members.append(("key_id", text(m["key_id"])))
    members.append(("expires_at", time(m.get("expires_at"))))
    if m.get("public_key"):
        members.append(("public_key", text(m["public_key"])))
    return obj(members).encode("utf-8")


def main():
    key = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(KEY_FILE.read_text().strip()))
    out = []
    for encoded in json.load(sys.stdin):
        manifest = json.loads(base64.b64decode(encoded).decode("utf-8", "replace"))
        payload = canonical(manifest)
        out.append({"payload": base64.b64encode(payload).decode(),
                    "signature": base64.b64encode(key.sign(payload)).decode()})
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
