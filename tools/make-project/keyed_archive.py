"""Keyed archives in the platform archiver's layout, built from JSON-like values.

An archive is a binary property list with "$archiver" "NSKeyedArchiver",
"$version" 100000, "$top" {"root": UID} and "$objects": index 0 is the
"$null" marker, strings, numbers and data sit in the list as themselves,
and every other object is a dictionary whose "$class" names a class entry
{"$classname", "$classes"}. An object takes its slot before its members
are encoded and its class entry is appended after them, as the platform's
archiver does, so the root is always UID 1.

Value grammar (JSON in, archived objects out):
  string -> NSString     integer -> NSNumber (integer)   float -> NSNumber
  true/false -> NSNumber (Boolean)   null -> NSNull      array -> NSArray
  object -> NSDictionary, unless it has exactly one key that begins with
  "$", which is then a tagged value (see TAGS below).
"""

import base64
import datetime
import plistlib

ARCHIVER = "NSKeyedArchiver"
VERSION = 100000

# NSValue special kinds of boxed geometry and the key holding its text form.
SPECIAL_POINT = 1
SPECIAL_SIZE = 2
SPECIAL_RECT = 3

# Seconds between 1970-01-01 and the platform's reference date 2001-01-01.
REFERENCE_EPOCH = 978307200.0

INT_MIN = -(2**63)
UINT_MAX = 2**64 - 1


class ArchiveError(ValueError):
    pass


def _geometry_number(v):
    """Number text as the platform's geometry strings print it."""
    if isinstance(v, bool) or not isinstance(v, (int, float)):
        raise ArchiveError("geometry values must be numbers, got %r" % (v,))
    if float(v).is_integer():
        return str(int(v))
    return repr(float(v))


def _numbers(value, count, tag):
    if not isinstance(value, list) or len(value) != count:
        raise ArchiveError("%s needs a list of %d numbers" % (tag, count))
    return [_geometry_number(v) for v in value]


def point_text(value):
    x, y = _numbers(value, 2, "$point")
    return "{%s, %s}" % (x, y)


def size_text(value):
    w, h = _numbers(value, 2, "$size")
    return "{%s, %s}" % (w, h)


def rect_text(value):
    x, y, w, h = _numbers(value, 4, "$rect")
    return "{{%s, %s}, {%s, %s}}" % (x, y, w, h)


def parse_color(value):
    """RRGGBB or RRGGBBAA hexadecimal text, or a list of 3 or 4 components 0..1."""
    if isinstance(value, str):
        text = value[1:] if value.startswith("#") else value
        if len(text) not in (6, 8):
            raise ArchiveError("colour text must have 6 or 8 hexadecimal digits: %r" % value)
        try:
            parts = [int(text[i:i + 2], 16) / 255.0 for i in range(0, len(text), 2)]
        except ValueError:
            raise ArchiveError("colour text must be hexadecimal: %r" % value) from None
    elif isinstance(value, list) and len(value) in (3, 4):
        parts = []
        for v in value:
            if isinstance(v, bool) or not isinstance(v, (int, float)) or not 0 <= v <= 1:
                raise ArchiveError("colour components must be numbers from 0 to 1: %r" % (value,))
            parts.append(float(v))
    else:
        raise ArchiveError("$color needs hexadecimal text or a list of 3 or 4 components")
    if len(parts) == 3:
        parts.append(1.0)
    return parts


def color_hex(rgba):
    """The colour text form with alpha: eight upper-case digits."""
    return "".join("%02X" % int(round(c * 255)) for c in rgba)


class Archiver:
    def __init__(self, resolve_ref=None, read_file=None):
        # resolve_ref(name) -> object ID for {"$ref": name}; read_file(path) -> bytes.
        self._resolve_ref = resolve_ref
        self._read_file = read_file
        self._objects = ["$null"]
        self._shared = {}  # plain values and class entries are stored once

    def archive(self, value):
        root = self._encode(value)
        top = {
            "$archiver": ARCHIVER,
            "$version": VERSION,
            "$top": {"root": root},
            "$objects": self._objects,
        }
        return plistlib.dumps(top, fmt=plistlib.FMT_BINARY, sort_keys=True)

    # --- slots -------------------------------------------------------------

    def _plain(self, value):
        key = (type(value).__name__, value)
        uid = self._shared.get(key)
        if uid is None:
            uid = plistlib.UID(len(self._objects))
            self._objects.append(value)
            self._shared[key] = uid
        return uid

    def _class(self, classes):
        key = ("$class",) + tuple(classes)
        uid = self._shared.get(key)
        if uid is None:
            uid = plistlib.UID(len(self._objects))
            self._objects.append({"$classname": classes[0], "$classes": list(classes)})
            self._shared[key] = uid
        return uid

    def _object(self, classes, fill):
        """Reserve a slot, let fill(dict) add the members, then add "$class"."""
        index = len(self._objects)
        self._objects.append(None)
        body = {}
        fill(body)
        body["$class"] = self._class(classes)
        self._objects[index] = body
        return plistlib.UID(index)

    # --- values ------------------------------------------------------------

    def _encode(self, value):
        if value is None:
            return self._object(["NSNull", "NSObject"], lambda body: None)
        if isinstance(value, bool):
            return self._plain(value)
        if isinstance(value, int):
            if not INT_MIN <= value <= UINT_MAX:
                raise ArchiveError("integer out of the 64-bit range: %d" % value)
            return self._plain(value)
        if isinstance(value, float):
            return self._plain(value)
        if isinstance(value, str):
            return self._plain(value)
        if isinstance(value, bytes):
            return self._plain(value)
        if isinstance(value, list):
            return self._array(value, mutable=False)
        if isinstance(value, dict):
            if len(value) == 1:
                (key,) = value
                if key.startswith("$"):
                    return self._tagged(key, value[key])
            return self._dictionary(value, mutable=False)
        raise ArchiveError("cannot archive a value of type %s" % type(value).__name__)

    def _array(self, items, mutable):
        classes = ["NSMutableArray", "NSArray", "NSObject"] if mutable else ["NSArray", "NSObject"]

        def fill(body):
            body["NS.objects"] = [self._encode(item) for item in items]

        return self._object(classes, fill)

    def _dictionary(self, entries, mutable):
        classes = (["NSMutableDictionary", "NSDictionary", "NSObject"]
                   if mutable else ["NSDictionary", "NSObject"])

        def fill(body):
            keys = list(entries)
            body["NS.keys"] = [self._encode(k) for k in keys]
            body["NS.objects"] = [self._encode(entries[k]) for k in keys]

        return self._object(classes, fill)

    def _value(self, special, key, text):
        def fill(body):
            body["NS.special"] = special
            body[key] = self._encode(text)

        return self._object(["NSValue", "NSObject"], fill)

    def _tagged(self, tag, arg):
        handler = TAGS.get(tag)
        if handler is None:
            raise ArchiveError("unknown tagged value %s (known: %s)" % (tag, ", ".join(sorted(TAGS))))
        return handler(self, arg)

    def _tag_data(self, arg):
        if not isinstance(arg, str):
            raise ArchiveError("$data needs base64 text")
        return self._plain(decode_base64(arg))

    def _tag_file(self, arg):
        if not isinstance(arg, str) or self._read_file is None:
            raise ArchiveError("$file needs a path")
        return self._plain(self._read_file(arg))

    def _tag_ref(self, arg):
        if not isinstance(arg, str) or self._resolve_ref is None:
            raise ArchiveError("$ref needs an object name")
        return self._plain(self._resolve_ref(arg))

    def _tag_mutable(self, arg):
        if isinstance(arg, list):
            return self._array(arg, mutable=True)
        if isinstance(arg, dict):
            return self._dictionary(arg, mutable=True)
        raise ArchiveError("$mutable needs an array or an object")

    def _tag_dict(self, arg):
        # An untagged dictionary whose single key begins with "$".
        if not isinstance(arg, dict):
            raise ArchiveError("$dict needs an object")
        return self._dictionary(arg, mutable=False)

    def _tag_date(self, arg):
        if isinstance(arg, str):
            try:
                when = datetime.datetime.fromisoformat(arg.replace("Z", "+00:00"))
            except ValueError:
                raise ArchiveError("$date text must be ISO 8601: %r" % arg) from None
            if when.tzinfo is None:
                when = when.replace(tzinfo=datetime.timezone.utc)
            seconds = when.timestamp()
        elif isinstance(arg, (int, float)) and not isinstance(arg, bool):
            seconds = float(arg)
        else:
            raise ArchiveError("$date needs ISO 8601 text or seconds since 1970")

        def fill(body):
            body["NS.time"] = seconds - REFERENCE_EPOCH

        return self._object(["NSDate", "NSObject"], fill)

    def _tag_url(self, arg):
        if not isinstance(arg, str):
            raise ArchiveError("$url needs text")

        def fill(body):
            body["NS.base"] = plistlib.UID(0)
            body["NS.relative"] = self._encode(arg)

        return self._object(["NSURL", "NSObject"], fill)

    def _tag_point(self, arg):
        return self._value(SPECIAL_POINT, "NS.pointval", point_text(arg))

    def _tag_size(self, arg):
        return self._value(SPECIAL_SIZE, "NS.sizeval", size_text(arg))

    def _tag_rect(self, arg):
        return self._value(SPECIAL_RECT, "NS.rectval", rect_text(arg))

    def _tag_color(self, arg):
        r, g, b, a = parse_color(arg)

        def fill(body):
            body["UIColorComponentCount"] = 4
            body["UIRed"] = r
            body["UIGreen"] = g
            body["UIBlue"] = b
            body["UIAlpha"] = a
            components = [r, g, b] if a == 1.0 else [r, g, b, a]
            body["NSRGB"] = (" ".join(_geometry_number(c) for c in components) + "\0").encode()
            body["NSColorSpace"] = 2  # device RGB

        return self._object(["UIColor", "NSObject"], fill)

    def _tag_gradient(self, arg):
        if not isinstance(arg, dict):
            raise ArchiveError("$gradient needs an object")
        unknown = set(arg) - {"stops", "type", "center", "min", "max"}
        if unknown:
            raise ArchiveError("$gradient has unknown keys: %s" % ", ".join(sorted(unknown)))
        stops = arg.get("stops", [])
        if not isinstance(stops, list):
            raise ArchiveError("$gradient stops must be a list of [colour, location]")
        entries = []
        for stop in stops:
            if not isinstance(stop, list) or len(stop) != 2:
                raise ArchiveError("a gradient stop is [colour, location]")
            color, location = stop
            if isinstance(location, bool) or not isinstance(location, (int, float)):
                raise ArchiveError("a gradient stop's location must be a number")
            entries.append({"COLOR_KEY": color_hex(parse_color(color)),
                            "LOCATION_KEY": float(location)})
        kind = arg.get("type", 0)
        if isinstance(kind, bool) or not isinstance(kind, int):
            raise ArchiveError("$gradient type must be an integer (0 linear, 1 radial)")

        def fill(body):
            body["colorsAndLocations"] = self._encode(entries)
            body["gradientType"] = kind
            body["center"] = self._tag_point(arg.get("center", [0, 0]))
            body["minPosition"] = self._tag_point(arg.get("min", [0, 0]))
            body["maxPosition"] = self._tag_point(arg.get("max", [0, 0]))

        return self._object(["PAVOGradient", "NSObject"], fill)

    def _tag_object(self, arg):
        # Any class with an archiving hook: its class chain and its encoded members.
        if not isinstance(arg, dict) or not isinstance(arg.get("class"), str):
            raise ArchiveError("$object needs {\"class\": name, \"fields\": {...}}")
        classes = arg.get("classes") or [arg["class"], "NSObject"]
        if not all(isinstance(c, str) for c in classes) or classes[0] != arg["class"]:
            raise ArchiveError("$object classes must be texts beginning with its class")
        fields = arg.get("fields", {})
        scalars = arg.get("scalars", {})
        if not isinstance(fields, dict) or not isinstance(scalars, dict):
            raise ArchiveError("$object fields and scalars must be objects")

        def fill(body):
            for key, v in scalars.items():
                if isinstance(v, (list, dict)) or v is None:
                    raise ArchiveError("$object scalar %s must be a number, text or Boolean" % key)
                body[key] = v
            for key, v in fields.items():
                body[key] = self._encode(v)

        return self._object(classes, fill)


TAGS = {
    "$data": Archiver._tag_data,
    "$file": Archiver._tag_file,
    "$ref": Archiver._tag_ref,
    "$mutable": Archiver._tag_mutable,
    "$dict": Archiver._tag_dict,
    "$date": Archiver._tag_date,
    "$url": Archiver._tag_url,
    "$point": Archiver._tag_point,
    "$size": Archiver._tag_size,
    "$rect": Archiver._tag_rect,
    "$color": Archiver._tag_color,
    "$gradient": Archiver._tag_gradient,
    "$object": Archiver._tag_object,
}


def decode_base64(text):
    try:
        return base64.b64decode(text, validate=True)
    except (ValueError, TypeError):
        raise ArchiveError("invalid base64 text") from None


def archive(value, resolve_ref=None, read_file=None):
    return Archiver(resolve_ref, read_file).archive(value)
