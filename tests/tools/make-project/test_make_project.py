"""Packages written by make-project, read back with sqlite3, plistlib and zipfile."""

import base64
import json
import os
import plistlib
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
TOOL = os.environ.get("MAKE_PROJECT_TOOL", os.path.join(SOURCE, "tools", "make-project", "make-project"))
SAMPLE = os.path.join(SOURCE, "tests", "fixtures", "sample-project", "sample.json")

NO_OBJECT = 0xFFFFFFFF


def setUpModule():
    global OUT
    base = os.environ.get("MAKE_PROJECT_OUT")
    if base:
        shutil.rmtree(base, ignore_errors=True)
        os.makedirs(base)
        OUT = base
    else:
        OUT = tempfile.mkdtemp(prefix="make-project-tests-")


class Package:
    """One package built from a description written into its own folder."""

    counter = 0

    def __init__(self, description, files=None, extra_args=(), name="Test"):
        Package.counter += 1
        self.dir = os.path.join(OUT, "case%03d" % Package.counter)
        os.makedirs(self.dir)
        for rel, content in (files or {}).items():
            with open(os.path.join(self.dir, rel), "wb") as f:
                f.write(content)
        self.description = os.path.join(self.dir, "project.json")
        with open(self.description, "w") as f:
            f.write(description if isinstance(description, str) else json.dumps(description))
        self.path = os.path.join(self.dir, name + ".pavoproject")
        self.zip = os.path.join(self.dir, name + ".zip")
        self.ids_file = os.path.join(self.dir, "ids.json")
        self.result = run_tool(self.description, "-o", self.path, "--ids", self.ids_file, *extra_args)

    @property
    def ok(self):
        return self.result.returncode == 0

    def ids(self):
        with open(self.ids_file) as f:
            return json.load(f)


def run_tool(*args):
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True)


def build(test, description, **kw):
    package = Package(description, **kw)
    test.assertEqual(package.result.returncode, 0, package.result.stderr)
    con = sqlite3.connect(os.path.join(package.path, "app"))
    test.addCleanup(con.close)
    return package, con


def prop_row(con, oid, key):
    return con.execute("SELECT prop_value, prop_data FROM CoreProperties WHERE obj_id = ? AND prop_key = ?",
                       (oid, key)).fetchone()


def unarchive(blob):
    """An independent reading of a keyed archive into plain Python values."""
    top = plistlib.loads(blob)
    assert top["$archiver"] == "NSKeyedArchiver", top
    assert top["$version"] == 100000, top
    assert set(top) == {"$archiver", "$version", "$top", "$objects"}, top
    objects = top["$objects"]
    assert objects[0] == "$null"
    assert top["$top"] == {"root": plistlib.UID(1)}

    def decode(uid):
        assert isinstance(uid, plistlib.UID), uid
        if uid.data == 0:
            return "<nil>"
        obj = objects[uid.data]
        if not isinstance(obj, dict):
            return obj
        cls = objects[obj["$class"].data]
        assert cls["$classes"][0] == cls["$classname"], cls
        name = cls["$classname"]
        if name in ("NSArray", "NSMutableArray"):
            return [decode(u) for u in obj["NS.objects"]]
        if name in ("NSDictionary", "NSMutableDictionary"):
            return {decode(k): decode(v) for k, v in zip(obj["NS.keys"], obj["NS.objects"])}
        if name == "NSNull":
            return None
        if name == "NSValue":
            key = {1: "NS.pointval", 2: "NS.sizeval", 3: "NS.rectval"}[obj["NS.special"]]
            return ("NSValue", key, decode(obj[key]))
        fields = {}
        for k, v in obj.items():
            if k != "$class":
                fields[k] = decode(v) if isinstance(v, plistlib.UID) else v
        return (name, cls["$classes"], fields)

    return decode(plistlib.UID(1))


def archive_of(con, oid, key):
    value, data = prop_row(con, oid, key)
    assert value is None, value
    return unarchive(data)


# The package schema as the desktop tool's format defines it: every table,
# its columns in order and the kind of value each holds, typed in from the
# format's own description rather than from the tool's declarations.
PACKAGE_SCHEMA = {
    "CoreObjects": [("id", "INTEGER"), ("type", "INTEGER")],
    "CoreHierarchies": [("obj_id", "INTEGER"), ("parent_id", "INTEGER"), ("order_id", "INTEGER")],
    "CoreProperties": [("obj_id", "INTEGER"), ("prop_key", "TEXT"), ("prop_value", "TEXT"),
                       ("prop_data", "BLOB")],
    "CoreInternals": [("pref_key", "TEXT"), ("pref_value", "TEXT")],
    "CoreTableDataValues": [("obj_id", "INTEGER"), ("row", "INTEGER"), ("col", "INTEGER"), ("value", "TEXT")],
    "CoreBindingObjects": [("binding_id", "INTEGER"), ("obj_id", "INTEGER"), ("obj_key", "TEXT"),
                           ("obj_type", "TEXT"), ("obj_group", "INTEGER"), ("obj_index", "INTEGER")],
    "CoreAnimationObjects": [("animation_group_id", "INTEGER"), ("obj_id", "INTEGER"),
                             ("order_obj_id", "INTEGER")],
    "CoreCustomViews": [("id", "INTEGER"), ("view_id", "INTEGER"), ("internal_obj_id", "INTEGER"),
                        ("keypath", "TEXT"), ("property_name", "TEXT"), ("initial_value", "BLOB"),
                        ("keypath_proptype", "INTEGER"), ("inspector_properties", "BLOB")],
    "CoreAction": [("rowID", "INTEGER"), ("obj_id", "INTEGER"), ("event", "TEXT")],
    "CoreActionElement": [("rowID", "INTEGER"), ("action_id", "INTEGER"), ("type", "INTEGER"),
                          ("order_id", "INTEGER")],
    "CoreActionProperties": [("element_id", "INTEGER"), ("prop_key", "TEXT"), ("prop_value", "TEXT")],
    "CoreCode": [("id", "INTEGER"), ("obj_id", "INTEGER")],
    "CoreCodeProperties": [("code_id", "INTEGER")],
}


class SchemaAndRootsTest(unittest.TestCase):
    def test_every_table_with_its_columns_and_types(self):
        _, con = build(self, {})
        tables = {r[0] for r in con.execute("SELECT name FROM sqlite_master WHERE type = 'table'")
                  if not r[0].startswith("sqlite_")}
        self.assertEqual(tables, set(PACKAGE_SCHEMA))
        for table, columns in PACKAGE_SCHEMA.items():
            with self.subTest(table=table):
                got = [(r[1], r[2].upper()) for r in con.execute("PRAGMA table_info(%s)" % table)]
                self.assertEqual(got, columns)

    def test_ids_increase_and_writes_replace_rows(self):
        _, con = build(self, {})
        con.execute("INSERT INTO CoreObjects (type) VALUES (34)")
        self.assertEqual(con.execute("SELECT max(id) FROM CoreObjects").fetchone()[0], 15)
        # One row per object and key, and per pref key, so a replacing write keeps one row.
        con.execute("INSERT OR REPLACE INTO CoreProperties (obj_id, prop_key, prop_value) VALUES (1, 'k', 'a')")
        con.execute("INSERT OR REPLACE INTO CoreProperties (obj_id, prop_key, prop_data) VALUES (1, 'k', x'00')")
        self.assertEqual(con.execute("SELECT count(*) FROM CoreProperties WHERE prop_key = 'k'").fetchone()[0], 1)
        con.execute("INSERT OR REPLACE INTO CoreInternals VALUES ('PREF_VERSION', '15')")
        self.assertEqual(con.execute("SELECT count(*) FROM CoreInternals WHERE pref_key = 'PREF_VERSION'")
                         .fetchone()[0], 1)

    def test_fixed_objects_one_to_fourteen(self):
        package, con = build(self, {})
        rows = con.execute("SELECT id, type FROM CoreObjects ORDER BY id").fetchall()
        self.assertEqual(rows, [(i, i) for i in range(1, 15)])
        parents = dict(con.execute("SELECT obj_id, parent_id FROM CoreHierarchies"))
        self.assertEqual(parents, {13: 12, 14: 13})
        self.assertEqual(prop_row(con, 13, "NAME"), ("Navigation", None))
        for key, value in (("PLATFORM", "*"), ("ORIENTATION", "*"), ("CLASS", "PAVONavigationController")):
            self.assertEqual(prop_row(con, 14, key), (value, None))
        ids = package.ids()
        for ref, oid in (("app", 1), ("assets", 2), ("globals", 8), ("containers", 12), ("navigation", 13)):
            self.assertEqual(ids[ref], oid)

    def test_prefs_defaults_and_overrides(self):
        _, con = build(self, {"prefs": {"BUILD_VERSION": 6001, "IDE_STATE": "x", "INTERNAL_VERSION": None,
                                        "CUSTOM_FONTS": {"$json": {"f": {"objIDs": {"a": {"$ref": "font"}}}}},
                                        "FONT_ID": {"$ref": "font"}},
                              "objects": [{"ref": "font", "type": "RSRC_DOCUMENT", "parent": "assets"}]},
                       name="My App")
        prefs = dict(con.execute("SELECT pref_key, pref_value FROM CoreInternals"))
        self.assertEqual(prefs["PREF_VERSION"], "16")
        self.assertEqual(prefs["BUILD_VERSION"], "6001")
        self.assertEqual(prefs["APP_BUILD_VERSION"], "1")
        self.assertEqual(prefs["PROJECT_NAME"], "My App")
        self.assertEqual(prefs["IDE_STATE"], "x")
        self.assertNotIn("INTERNAL_VERSION", prefs)
        self.assertEqual(json.loads(prefs["CUSTOM_FONTS"]), {"f": {"objIDs": {"a": 15}}})
        self.assertEqual(prefs["FONT_ID"], "15")
        uuid = prefs["UUID"]
        self.assertRegex(uuid, r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
        # The identifier follows the project name, so a rebuilt fixture is the same project.
        _, again = build(self, {}, name="My App")
        self.assertEqual(dict(again.execute("SELECT pref_key, pref_value FROM CoreInternals"))["UUID"], uuid)


class PropertyTest(unittest.TestCase):
    BLOB = b"\x00\x01\xfe\xff"

    # (description value, expected prop_value, expected prop_data or a decoded archive)
    CASES = [
        ("text", "5", "5", None),
        ("empty text", {"$text": ""}, "", None),
        ("integer", 5, "5", None),
        ("negative", -3, "-3", None),
        ("float", 2.5, "2.5", None),
        ("integral float", 3.0, "3", None),
        ("true", True, "1", None),
        ("false", False, "0", None),
        ("json", {"$json": {"a": [1, "b"]}}, '{"a":[1,"b"]}', None),
        ("ref", {"$ref": "target"}, "TARGET_ID", None),
        ("raw data", {"$data": base64.b64encode(BLOB).decode()}, None, BLOB),
        ("raw file", {"$file": "blob.bin"}, None, BLOB),
        ("archived number", {"$archive": 5}, None, ("archive", 5)),
        ("archived text", {"$archive": "5"}, None, ("archive", "5")),
        ("array", [1, "a", True], None, ("archive", [1, "a", True])),
        ("dictionary", {"k": [1.5]}, None, ("archive", {"k": [1.5]})),
        ("rect", {"$rect": [10, 20, 100, 50]}, None, ("archive", ("NSValue", "NS.rectval", "{{10, 20}, {100, 50}}"))),
    ]

    def test_values_land_in_the_right_column(self):
        props = {name: value for name, value, _, _ in self.CASES}
        props["absent"] = None
        package, con = build(self, {"objects": [
            {"ref": "target", "type": "UI_CONTROL"},
            {"ref": "holder", "type": "UI_CONTROL", "properties": props}]},
            files={"blob.bin": self.BLOB})
        ids = package.ids()
        holder = ids["holder"]
        for name, _, text, data in self.CASES:
            with self.subTest(name):
                value, blob = prop_row(con, holder, name)
                if text == "TARGET_ID":
                    text = str(ids["target"])
                self.assertEqual(value, text)
                if isinstance(data, tuple):
                    self.assertEqual(unarchive(blob), data[1])
                else:
                    self.assertEqual(blob, data)
                self.assertTrue((value is None) != (blob is None), "exactly one column holds the value")
        self.assertIsNone(prop_row(con, holder, "absent"))
        types = {r[0] for r in con.execute("SELECT typeof(prop_data) FROM CoreProperties WHERE prop_data IS NOT NULL")}
        self.assertEqual(types, {"blob"})

    def test_name_is_a_property(self):
        _, con = build(self, {"objects": [{"ref": "a", "name": "Shown", "type": 34}, {"name": "b", "type": 34}]})
        self.assertEqual(prop_row(con, 15, "NAME"), ("Shown", None))
        self.assertEqual(prop_row(con, 16, "NAME"), ("b", None))


class KeyedArchiveTest(unittest.TestCase):
    def test_object_graph_reads_back(self):
        value = {"$archive": {
            "list": [1, 2.5, "x", False, None],
            "nested": {"$mutable": {"deep": {"$mutable": ["a"]}}},
            "point": {"$point": [1.5, -2]},
            "size": {"$size": [320, 480]},
            "data": {"$data": "AAE="},
            "id": {"$ref": "other"},
            "date": {"$date": "2001-01-01T00:01:00Z"},
            "url": {"$url": "assets/a.png"},
            "dollar": {"$dict": {"$key": 1}},
        }}
        package, con = build(self, {"objects": [
            {"ref": "holder", "type": 34, "properties": {"graph": value}},
            {"ref": "other", "type": 34}]})
        graph = archive_of(con, package.ids()["holder"], "graph")
        self.assertEqual(graph["list"], [1, 2.5, "x", False, None])
        self.assertIs(graph["list"][3], False)
        self.assertEqual(graph["nested"], {"deep": ["a"]})
        self.assertEqual(graph["point"], ("NSValue", "NS.pointval", "{1.5, -2}"))
        self.assertEqual(graph["size"], ("NSValue", "NS.sizeval", "{320, 480}"))
        self.assertEqual(graph["data"], b"\x00\x01")
        self.assertEqual(graph["id"], package.ids()["other"])
        self.assertEqual(graph["date"], ("NSDate", ["NSDate", "NSObject"], {"NS.time": 60.0}))
        self.assertEqual(graph["url"], ("NSURL", ["NSURL", "NSObject"], {"NS.base": "<nil>", "NS.relative": "assets/a.png"}))
        self.assertEqual(graph["dollar"], {"$key": 1})

    def test_class_entries_and_layout(self):
        _, con = build(self, {"app": {"properties": {"a": {"$archive": [{"$mutable": [1]}, {"$mutable": [2]}, [3]]}}}})
        top = plistlib.loads(prop_row(con, 1, "a")[1])
        objects = top["$objects"]
        classes = [o["$classname"] for o in objects if isinstance(o, dict) and "$classname" in o]
        # Each class is written once; the root takes slot 1 before its members.
        self.assertEqual(sorted(classes), ["NSArray", "NSMutableArray"])
        self.assertEqual(objects[1]["$class"], plistlib.UID(objects.index(
            {"$classname": "NSArray", "$classes": ["NSArray", "NSObject"]})))
        mutable = next(o for o in objects if isinstance(o, dict) and o.get("$classname") == "NSMutableArray")
        self.assertEqual(mutable["$classes"], ["NSMutableArray", "NSArray", "NSObject"])
        # Binary property list, as the platform archiver writes by default.
        self.assertTrue(prop_row(con, 1, "a")[1].startswith(b"bplist00"))

    def test_colour_gradient_and_custom_class(self):
        _, con = build(self, {"objects": [
            {"ref": "fav", "type": "FAVOURITE_GRADIENT", "parent": "favourites", "properties": {
                "FAVOURITE_GRADIENT": {"$gradient": {"stops": [["FF000080", 0], ["#0000FF", 0.75]],
                                                     "type": 1, "center": [0.5, 0.5], "max": [1, 1]}},
                "tint": {"$color": [0, 0.5, 1, 1]},
                "custom": {"$object": {"class": "PAVOThing", "classes": ["PAVOThing", "NSObject"],
                                       "fields": {"title": "t"}, "scalars": {"count": 3}}}}}]})
        name, classes, fields = archive_of(con, 15, "FAVOURITE_GRADIENT")
        self.assertEqual((name, classes), ("PAVOGradient", ["PAVOGradient", "NSObject"]))
        self.assertEqual(fields, {
            "colorsAndLocations": [{"COLOR_KEY": "FF000080", "LOCATION_KEY": 0.0},
                                   {"COLOR_KEY": "0000FFFF", "LOCATION_KEY": 0.75}],
            "gradientType": 1,
            "center": ("NSValue", "NS.pointval", "{0.5, 0.5}"),
            "minPosition": ("NSValue", "NS.pointval", "{0, 0}"),
            "maxPosition": ("NSValue", "NS.pointval", "{1, 1}"),
        })
        name, classes, fields = archive_of(con, 15, "tint")
        self.assertEqual(name, "UIColor")
        self.assertEqual((fields["UIRed"], fields["UIGreen"], fields["UIBlue"], fields["UIAlpha"]), (0, 0.5, 1, 1))
        self.assertEqual(fields["UIColorComponentCount"], 4)
        self.assertEqual(fields["NSRGB"], b"0 0.5 1\x00")
        self.assertEqual(archive_of(con, 15, "custom"),
                         ("PAVOThing", ["PAVOThing", "NSObject"], {"title": "t", "count": 3}))


class NamesAndTreeTest(unittest.TestCase):
    def test_names_resolve_to_ids_and_tree(self):
        package, con = build(self, {
            "app": {"properties": {"appFirstWindowID": {"$ref": "win"}}},
            "objects": [
                {"ref": "win", "name": "Main", "type": "LOGICAL_WINDOW", "parent": "navigation", "children": [
                    {"ref": "variant", "type": 16, "children": [
                        {"type": "GROUP", "children": [{"ref": "inGroup", "type": 34}]},
                        {"ref": "second", "type": 34}]}]},
                {"ref": "fixed", "id": 500, "type": 34, "parent": "variant", "order": 7},
                {"ref": "after", "type": 34, "parent": 12},
                {"ref": "loose", "type": 39}]})
        ids = package.ids()
        self.assertEqual([ids[r] for r in ("win", "variant", "inGroup", "second")], [15, 16, 18, 19])
        self.assertEqual(ids["fixed"], 500)
        self.assertEqual(ids["after"], 501)
        tree = {r[0]: (r[1], r[2]) for r in con.execute("SELECT obj_id, parent_id, order_id FROM CoreHierarchies")}
        self.assertEqual(tree[ids["win"]], (13, 1))  # after the navigation variant
        self.assertEqual(tree[17], (16, 0))  # the unnamed group
        self.assertEqual(tree[ids["inGroup"]], (17, 0))
        self.assertEqual(tree[ids["second"]], (16, 1))
        self.assertEqual(tree[500], (16, 7))
        self.assertEqual(tree[501], (12, 1))
        self.assertNotIn(ids["loose"], tree)
        self.assertEqual(prop_row(con, 1, "appFirstWindowID"), ("15", None))

    def test_ids_to_stdout(self):
        package = Package({"objects": [{"ref": "a", "type": 34}]})
        self.assertTrue(package.ok)
        result = run_tool(package.description, "-o", package.path + "2", "--ids", "-")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout)["a"], 15)


class RecordsTest(unittest.TestCase):
    def test_table_binding_animation_custom_view_action_code(self):
        package, con = build(self, {"objects": [
            {"ref": "grid", "type": "DATA_TABLE", "parent": "globals",
             "table": {"columns": ["a", None, "c"], "rows": [["1", 2.5], [None, "", "x"]], "cells": [[5, 27, "far"]]}},
            {"ref": "src", "type": 34}, {"ref": "dst", "type": 34}, {"ref": "dst2", "type": 34},
            {"ref": "bind", "type": "BINDING", "properties": {"activation": 1}, "endpoints": {
                "sources": [{"object": "src", "key": "value", "type": 22}],
                "destinations": [{"object": "dst", "key": "text", "type": "23"},
                                 {"object": "dst2", "key": "alpha", "index": 5}]}},
            {"ref": "anim", "name": "Fade", "type": "ANIMATION", "children": [
                {"ref": "group", "type": "ANIMATION_GROUP", "animates": ["dst", {"object": "src", "order": 4}],
                 "children": [{"ref": "element", "type": "ANIMATION_ELEMENT"}]},
                {"ref": "named", "name": "custom", "type": "ANIMATION_GROUP"}]},
            {"ref": "cell", "name": "Cell", "type": "CUSTOM_VIEW", "parent": "templateViews", "exposed": [
                {"name": "title", "internal": "dst", "keypath": "text", "type": 23, "initial": "Hi"},
                {"name": "score", "type": 22, "inspector": {"min": 0}}],
             "code": [2, 0]},
            {"ref": "button", "type": 34, "actions": {"Action": [
                {"type": 0, "properties": {"windowID": {"$ref": "cell"}, "navigationID": -3, "effectID": 0}},
                {"type": 4, "properties": {"messageID": "say \"hi\""}}]}}]})
        ids = package.ids()
        cells = set(con.execute("SELECT row, col, value FROM CoreTableDataValues WHERE obj_id = ?", (ids["grid"],)))
        self.assertEqual(cells, {(-1, 0, "a"), (-1, 2, "c"), (0, 0, "1"), (0, 1, "2.5"), (1, 2, "x"), (5, 27, "far")})

        rows = con.execute("SELECT obj_id, obj_key, obj_type, obj_group, obj_index FROM CoreBindingObjects"
                           " WHERE binding_id = ? ORDER BY obj_group, obj_index", (ids["bind"],)).fetchall()
        self.assertEqual(rows, [(ids["src"], "value", "22", 1, 0), (ids["dst"], "text", "23", 2, 0),
                                (ids["dst2"], "alpha", "17", 2, 5)])
        self.assertEqual(prop_row(con, ids["bind"], "activation"), ("1", None))

        self.assertEqual(prop_row(con, ids["anim"], "CLASS"), ("PAVOAnimation", None))
        self.assertEqual(prop_row(con, ids["group"], "NAME"), ("animationGroupWithID_%d" % ids["group"], None))
        self.assertEqual(prop_row(con, ids["element"], "NAME"), ("animationElementWithID_%d" % ids["element"], None))
        self.assertEqual(prop_row(con, ids["named"], "NAME"), ("custom", None))
        self.assertEqual(set(con.execute("SELECT obj_id, order_obj_id FROM CoreAnimationObjects"
                                         " WHERE animation_group_id = ?", (ids["group"],))),
                         {(ids["dst"], 0), (ids["src"], 4)})

        exposed = con.execute("SELECT view_id, internal_obj_id, keypath, property_name, initial_value,"
                              " keypath_proptype, inspector_properties FROM CoreCustomViews ORDER BY id").fetchall()
        self.assertEqual(exposed[0][:4] + exposed[0][5:6], (ids["cell"], ids["dst"], "text", "title", 23))
        self.assertEqual(unarchive(exposed[0][4]), "Hi")
        self.assertIsNone(exposed[0][6])
        self.assertEqual(exposed[1][:4], (ids["cell"], NO_OBJECT, None, "score"))
        self.assertIsNone(exposed[1][4])
        self.assertEqual(unarchive(exposed[1][6]), {"min": 0})

        code = [r[0] for r in con.execute("SELECT id FROM CoreCode WHERE obj_id = ? ORDER BY id", (ids["cell"],))]
        self.assertEqual(len(code), 2)
        counts = [con.execute("SELECT count(*) FROM CoreCodeProperties WHERE code_id = ?", (c,)).fetchone()[0]
                  for c in code]
        self.assertEqual(counts, [2, 0])

        (action_id, event), = con.execute("SELECT rowID, event FROM CoreAction WHERE obj_id = ?", (ids["button"],))
        self.assertEqual(event, "Action")
        steps = con.execute("SELECT rowID, type, order_id FROM CoreActionElement WHERE action_id = ?"
                            " ORDER BY order_id", (action_id,)).fetchall()
        self.assertEqual([(t, o) for _, t, o in steps], [(0, 0), (4, 1)])
        first = dict(con.execute("SELECT prop_key, prop_value FROM CoreActionProperties WHERE element_id = ?",
                                 (steps[0][0],)))
        self.assertEqual(first, {"windowID": str(ids["cell"]), "navigationID": "-3", "effectID": "0"})
        second = dict(con.execute("SELECT prop_key, prop_value FROM CoreActionProperties WHERE element_id = ?",
                                  (steps[1][0],)))
        self.assertEqual(second, {"messageID": 'say "hi"'})

    def test_vmcode_forms(self):
        program = {"main": {"type": "function", "identifier": "main", "bytecode": "00000000"}}
        cases = [
            ("file", "prog.json", json.dumps(program), lambda t: json.loads(t) == program),
            ("file object", {"file": "prog.json"}, json.dumps(program), lambda t: json.loads(t) == program),
            ("inline", {"program": program}, None, lambda t: json.loads(t) == program),
            ("raw text", {"text": "not json"}, None, lambda t: t == "not json"),
        ]
        for name, source, file_text, check in cases:
            with self.subTest(name):
                files = {"prog.json": file_text.encode()} if file_text else {}
                _, con = build(self, {"vmcode": source}, files=files)
                text, data = prop_row(con, 1, "VMCODE")
                self.assertIsNone(data)
                self.assertTrue(check(text), text)


class PackageTest(unittest.TestCase):
    def test_assets_database_name_and_zip(self):
        package = Package({"database": "app.pavo", "assets": [
            {"path": "img/logo@2x.png", "source": "logo.png"},
            {"path": "readme.txt", "text": "hello"},
            {"path": "raw.bin", "data": "AAEC"}]},
            files={"logo.png": b"\x89PNG"}, extra_args=("--zip", os.path.join(OUT, "pkg.zip")), name="Pkg")
        self.assertTrue(package.ok, package.result.stderr)
        self.assertEqual(sorted(os.listdir(package.path)), ["app.pavo", "assets"])
        with open(os.path.join(package.path, "assets", "img", "logo@2x.png"), "rb") as f:
            self.assertEqual(f.read(), b"\x89PNG")
        with zipfile.ZipFile(os.path.join(OUT, "pkg.zip")) as z:
            names = z.namelist()
            self.assertTrue(all(n.startswith("Pkg.pavoproject/") for n in names), names)
            for rel in ("", "assets/", "assets/img/"):
                self.assertIn("Pkg.pavoproject/" + rel, names)
            for rel in ("app.pavo", "assets/img/logo@2x.png", "assets/readme.txt", "assets/raw.bin"):
                with open(os.path.join(package.path, rel), "rb") as f:
                    self.assertEqual(z.read("Pkg.pavoproject/" + rel), f.read(), rel)
            self.assertIsNone(z.testzip())

    def test_a_sqlite_asset_is_made_from_its_statements(self):
        package = Package({"assets": [{"path": "db/records.db", "sqlite": [
            "CREATE TABLE records (id INTEGER PRIMARY KEY, name TEXT)",
            "INSERT INTO records (name) VALUES ('Ada'), ('Grace')"]}]})
        self.assertTrue(package.ok, package.result.stderr)
        con = sqlite3.connect(os.path.join(package.path, "assets", "db", "records.db"))
        self.addCleanup(con.close)
        self.assertEqual(con.execute("SELECT id, name FROM records ORDER BY id").fetchall(),
                         [(1, "Ada"), (2, "Grace")])
        broken = Package({"assets": [{"path": "x.db", "sqlite": ["NOT SQL"]}]}, name="Broken")
        self.assertFalse(broken.ok)
        self.assertIn("asset 'x.db'", broken.result.stderr)
        self.assertFalse(os.path.exists(broken.path))

    def test_empty_assets_folder_and_replacing(self):
        package = Package({})
        self.assertTrue(package.ok)
        self.assertEqual(os.listdir(os.path.join(package.path, "assets")), [])
        again = run_tool(package.description, "-o", package.path)
        self.assertNotEqual(again.returncode, 0)
        self.assertIn("already exists", again.stderr)
        with open(package.description, "w") as f:
            json.dump({"name": "Replaced"}, f)
        forced = run_tool(package.description, "-o", package.path, "--force")
        self.assertEqual(forced.returncode, 0, forced.stderr)
        con = sqlite3.connect(os.path.join(package.path, "app"))
        self.addCleanup(con.close)
        self.assertEqual(con.execute("SELECT pref_value FROM CoreInternals WHERE pref_key = 'PROJECT_NAME'")
                         .fetchone()[0], "Replaced")

    def test_sql_statements_shape_broken_packages(self):
        _, con = build(self, {"sql": ["DROP TABLE CoreAction", "UPDATE CoreObjects SET type = 99 WHERE id = 3"]})
        tables = {r[0] for r in con.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
        self.assertNotIn("CoreAction", tables)
        self.assertEqual(con.execute("SELECT type FROM CoreObjects WHERE id = 3").fetchone()[0], 99)


class BadDescriptionTest(unittest.TestCase):
    CASES = [
        ("unknown parent", {"objects": [{"ref": "a", "type": 34, "parent": "nowhere"}]},
         "object 'a': unknown parent 'nowhere'"),
        ("duplicate name", {"objects": [{"ref": "a", "type": 34}, {"name": "a", "type": 34}]},
         "duplicate object name 'a'"),
        ("name of a root", {"objects": [{"ref": "globals", "type": 34}]}, "duplicate object name 'globals'"),
        ("missing asset file", {"assets": [{"path": "x.png", "source": "absent.png"}]}, "missing file"),
        ("missing property file", {"app": {"properties": {"k": {"$file": "absent.bin"}}}}, "missing file"),
        ("missing archived file", {"app": {"properties": {"k": {"$archive": [{"$file": "absent.bin"}]}}}},
         "missing file"),
        ("missing program", {"vmcode": "absent.json"}, "missing file"),
        ("program not JSON", {"vmcode": "bad.json"}, "vmcode bad.json is not JSON"),
        ("unknown reference", {"app": {"properties": {"k": {"$ref": "ghost"}}}}, "unknown object 'ghost'"),
        ("unknown endpoint", {"objects": [{"ref": "b", "type": 36, "endpoints": {"sources": [
            {"object": "ghost", "key": "k"}]}}]}, "unknown object 'ghost'"),
        ("unknown type", {"objects": [{"ref": "a", "type": "WIDGET"}]}, "unknown object type 'WIDGET'"),
        ("missing type", {"objects": [{"ref": "a"}]}, "object 'a': missing type"),
        ("unknown key", {"objects": [{"ref": "a", "type": 34, "propertes": {}}]}, "unknown keys: propertes"),
        ("unknown top key", {"object": []}, "unknown top-level keys: object"),
        ("unknown root", {"roots": {"nowhere": {}}}, "unknown root 'nowhere'"),
        ("code record with properties", {"objects": [{"ref": "a", "type": 34, "code": [{"SOURCE": "x"}]}]},
         "a code record is the number of its property rows"),
        ("taken id", {"objects": [{"ref": "a", "type": 34, "id": 14}]}, "object ID 14 is already taken"),
        ("asset outside", {"assets": [{"path": "../evil", "text": "x"}]}, "must stay inside the assets folder"),
        ("bad tag", {"app": {"properties": {"k": {"$colour": "FF0000"}}}}, "unknown tagged value $colour"),
        ("bad colour", {"app": {"properties": {"k": {"$color": "F00"}}}}, "6 or 8 hexadecimal digits"),
        ("bad base64", {"app": {"properties": {"k": {"$data": "!!"}}}}, "invalid base64"),
        ("bad sql", {"sql": ["DROP TABLE Absent"]}, "sql[0]: no such table"),
        ("not an object", [], "the description must be a JSON object"),
        ("not JSON", "{ nope", "is not JSON"),
    ]

    def test_bad_descriptions_fail_clearly(self):
        for name, description, message in self.CASES:
            with self.subTest(name):
                package = Package(description, files={"bad.json": b"{ nope"})
                self.assertEqual(package.result.returncode, 1, package.result.stderr)
                self.assertIn("make-project: error: ", package.result.stderr)
                self.assertIn(message, package.result.stderr)
                self.assertFalse(os.path.exists(package.path), "nothing is left behind")
                self.assertEqual([n for n in os.listdir(package.dir) if n.startswith(".make-project")], [])

    def test_missing_description(self):
        result = run_tool(os.path.join(OUT, "absent.json"), "-o", os.path.join(OUT, "absent.pavoproject"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot read", result.stderr)


class SamplePackageTest(unittest.TestCase):
    def test_sample_holds_what_later_tests_extend(self):
        out = os.path.join(OUT, "sample")
        result = run_tool(SAMPLE, "-o", os.path.join(out, "Sample.pavoproject"), "--zip",
                          os.path.join(out, "Sample.zip"), "--ids", os.path.join(out, "ids.json"))
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(out, "ids.json")) as f:
            ids = json.load(f)
        con = sqlite3.connect(os.path.join(out, "Sample.pavoproject", "app"))
        self.addCleanup(con.close)

        def count(type_code):
            return con.execute("SELECT count(*) FROM CoreObjects WHERE type = ?", (type_code,)).fetchone()[0]

        self.assertGreaterEqual(count(15), 3)  # logical windows
        self.assertEqual(count(15), count(16))  # one variant each
        classes = {r[0] for r in con.execute("SELECT prop_value FROM CoreProperties p JOIN CoreObjects o"
                                             " ON o.id = p.obj_id WHERE o.type = 34 AND prop_key = 'CLASS'")}
        self.assertTrue({"PAVOButton", "PAVOLabel"} <= classes, classes)
        self.assertGreater(con.execute("SELECT count(*) FROM CoreTableDataValues").fetchone()[0], 0)
        self.assertGreaterEqual(con.execute("SELECT count(DISTINCT obj_group) FROM CoreBindingObjects").fetchone()[0], 2)
        self.assertGreater(con.execute("SELECT count(*) FROM CoreAnimationObjects").fetchone()[0], 0)
        self.assertEqual(prop_row(con, 1, "appFirstWindowID"), (str(ids["mainWindow"]), None))

        program = json.loads(prop_row(con, 1, "VMCODE")[0])
        self.assertEqual(program["main"]["bytecode"], "00000000")
        self.assertEqual(program["$moduleinit"]["bytecode"], "00000000")

        prefs = dict(con.execute("SELECT pref_key, pref_value FROM CoreInternals"))
        self.assertEqual(prefs["PREF_VERSION"], "16")
        self.assertGreaterEqual(int(prefs["BUILD_VERSION"]), 5330)
        with zipfile.ZipFile(os.path.join(out, "Sample.zip")) as z:
            self.assertIn("Sample.pavoproject/app", z.namelist())


if __name__ == "__main__":
    unittest.main()
