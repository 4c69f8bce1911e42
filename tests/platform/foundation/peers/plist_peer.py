#!/usr/bin/env python3
"""Independent peer for property lists and keyed archives, on plistlib.

  plist_peer.py dump FILE        the property list as canonical JSON
  plist_peer.py unarchive FILE   a keyed archive's root with references resolved
  plist_peer.py write FMT IN OUT JSON value IN as a property list (FMT xml|binary)
  plist_peer.py archive IN OUT   JSON value IN as a keyed archive, laid out by
                                 tools/make-project/keyed_archive.py

Canonical JSON: data is {"$data": base64}, a UID {"$uid": n}, a date
{"$date": seconds since 1970}, a float {"$real": x}; records of an archive are
{"$class": name, "$classes": [...], member: value, ...} with references
replaced by what they point at.
"""

import base64
import datetime
import json
import os
import plistlib
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "make-project"))


def canonical(v):
    if isinstance(v, bool) or v is None or isinstance(v, (int, str)):
        return v
    if isinstance(v, float):
        return {"$real": v}
    if isinstance(v, bytes):
        return {"$data": base64.b64encode(v).decode()}
    if isinstance(v, plistlib.UID):
        return {"$uid": v.data}
    if isinstance(v, datetime.datetime):
        if v.tzinfo is None:
            v = v.replace(tzinfo=datetime.timezone.utc)
        return {"$date": v.timestamp()}
    if isinstance(v, list):
        return [canonical(x) for x in v]
    if isinstance(v, dict):
        return {k: canonical(x) for k, x in v.items()}
    raise TypeError(type(v).__name__)


def resolve(objects, v, seen=()):
    # The XML form writes a reference as {"CF$UID": n}; plistlib leaves it a dictionary.
    if isinstance(v, dict) and set(v) == {"CF$UID"}:
        v = plistlib.UID(v["CF$UID"])
    if isinstance(v, plistlib.UID):
        if v.data == 0:
            return None
        if v.data in seen:
            raise ValueError("cycle")
        target = objects[v.data]
        if isinstance(target, dict) and "$class" in target:
            ref = target["$class"]
            entry = objects[ref.data if isinstance(ref, plistlib.UID) else ref["CF$UID"]]
            out = {"$class": entry["$classname"], "$classes": entry["$classes"]}
            for key, member in target.items():
                if key != "$class":
                    out[key] = resolve(objects, member, seen + (v.data,))
            return out
        return canonical(target)
    if isinstance(v, list):
        return [resolve(objects, x, seen) for x in v]
    return canonical(v)


def from_json(v):
    if isinstance(v, dict):
        if set(v) == {"$data"}:
            return base64.b64decode(v["$data"])
        if set(v) == {"$date"}:
            return datetime.datetime.fromtimestamp(v["$date"], datetime.timezone.utc).replace(tzinfo=None)
        if set(v) == {"$real"}:
            return float(v["$real"])
        return {k: from_json(x) for k, x in v.items()}
    if isinstance(v, list):
        return [from_json(x) for x in v]
    return v


def main(argv):
    cmd = argv[1]
    if cmd == "dump":
        with open(argv[2], "rb") as f:
            print(json.dumps(canonical(plistlib.load(f)), sort_keys=False))
    elif cmd == "unarchive":
        with open(argv[2], "rb") as f:
            top = plistlib.load(f)
        assert top["$archiver"] == "NSKeyedArchiver", top.get("$archiver")
        assert top["$version"] == 100000
        assert top["$objects"][0] == "$null"
        print(json.dumps(resolve(top["$objects"], top["$top"]["root"])))
    elif cmd == "write":
        fmt = plistlib.FMT_XML if argv[2] == "xml" else plistlib.FMT_BINARY
        with open(argv[3]) as f:
            value = from_json(json.load(f))
        with open(argv[4], "wb") as f:
            plistlib.dump(value, f, fmt=fmt, sort_keys=False)
    elif cmd == "archive":
        import keyed_archive
        with open(argv[2]) as f:
            value = json.load(f)
        with open(argv[3], "wb") as f:
            f.write(keyed_archive.archive(value))
    else:
        raise SystemExit("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)
