"""Python's json, plistlib, csv and xml.etree as independent peers of the
file data set and the script file object.

Python writes files that the file_probe tool (path in FILE_PROBE) reads
with the file data set, printing what it holds as JSON; the test compares
that with what Python itself reads back. The probe also copies files with
the script file object, and Python reads the copies as it read the
originals. Files live in the documents folder of an app made with
tools/make-project inside FILE_PEER_OUT.
"""

import csv
import io
import json
import os
import plistlib
import shutil
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

PROBE = os.environ.get("FILE_PROBE", "")
OUT = os.environ.get("FILE_PEER_OUT", "")
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
UUID = "PEER-0001"


def xml_tree(element):
    """The reader's rules: attributes, children by name (arrays when repeated), trimmed text."""
    d = dict(element.attrib)
    for child in element:
        value = xml_tree(child)
        if child.tag in d:
            if not isinstance(d[child.tag], list) or child.tag in element.attrib:
                d[child.tag] = [d[child.tag]]
            d[child.tag].append(value)
        else:
            d[child.tag] = value
    text = (element.text or "") + "".join(c.tail or "" for c in element)
    if text.strip():
        d["text"] = text.strip()
    return d


@unittest.skipUnless(PROBE and OUT, "run from CTest, which names the probe and the output folder")
class PeerFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(OUT, ignore_errors=True)
        data = os.path.join(OUT, "data")
        cls.package = os.path.join(data, "PAVO-Projects", "Peer", "Peer.pavoproject")
        os.makedirs(os.path.dirname(cls.package))
        desc = os.path.join(OUT, "peer.json")
        with open(desc, "w") as f:
            json.dump({"name": "Peer", "prefs": {"UUID": UUID}}, f)
        subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make-project", "make-project"), desc,
                        "-o", cls.package], check=True)
        cls.docs = os.path.join(data, UUID)
        os.makedirs(cls.docs, exist_ok=True)

    def path(self, name):
        return os.path.join(self.docs, name)

    def probe_read(self, kind, name, options=None):
        cmd = [PROBE, self.package, "read", kind, self.path(name)]
        if options is not None:
            cmd.append(json.dumps(options))
        result = subprocess.run(cmd, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def probe_copy(self, source, dest):
        result = subprocess.run([PROBE, self.package, "copy", self.path(source), self.path(dest)],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)

    # ---- Python writes, we read ----

    def test_json_from_python(self):
        value = [{"id": 1, "name": "café \u00e9\U0001F600", "tags": ["a", "b"], "nested": {"x": None, "y": -2.5}},
                 {"id": 2, "ok": True, "quote": "say \"hi\"\n"}]
        for name, kwargs in (("compact.json", {"separators": (",", ":")}), ("pretty.json", {"indent": 2}),
                             ("ascii.json", {"ensure_ascii": True})):
            with open(self.path(name), "w", encoding="utf-8") as f:
                json.dump(value, f, **kwargs)
            self.assertEqual(self.probe_read("json", name)["value"], value, name)

    def test_plist_from_python(self):
        value = {"name": "Peer", "count": 3, "ratio": 0.25, "on": True, "items": [{"k": "v"}, {"k": "w"}],
                 "empty": {}}
        for name, fmt in (("xml.plist", plistlib.FMT_XML), ("binary.plist", plistlib.FMT_BINARY)):
            with open(self.path(name), "wb") as f:
                plistlib.dump(value, f, fmt=fmt)
            self.assertEqual(self.probe_read("plist", name)["value"], value, name)

    def test_csv_from_python(self):
        rows = [["name", "note", "n"], ["a,b", "say \"hi\"", "1"], ["multi\nline", "", "2"],
                ["caf\u00e9", "  spaced  ", "3"]]
        cases = (("excel.csv", {}, {}), ("tab.csv", {"dialect": "excel-tab"}, {"separator": "\t"}),
                 ("semicolon.csv", {"delimiter": ";", "quoting": csv.QUOTE_ALL}, {"separator": ";"}),
                 ("lf.csv", {"lineterminator": "\n", "quoting": csv.QUOTE_NONNUMERIC}, {}))
        for name, writer_options, ours in cases:
            with open(self.path(name), "w", encoding="utf-8", newline="") as f:
                csv.writer(f, **writer_options).writerows(rows)
            got = self.probe_read("csv", name, dict(ours, sanitizesFields=True))
            with open(self.path(name), encoding="utf-8", newline="") as f:
                expected = list(csv.reader(f, **{k: v for k, v in writer_options.items() if k != "quoting"}))
            self.assertEqual(got["names"], expected[0], name)
            self.assertEqual(got["rows"], expected[1:], name)

    def test_csv_encodings_from_python(self):
        rows = [["k", "v"], ["\u00e9t\u00e9", "\u20ac"]]
        text = io.StringIO()
        csv.writer(text).writerows(rows)
        for name, encoding, number in (("utf8sig.csv", "utf-8-sig", 4), ("utf16.csv", "utf-16", 0x94000100),
                                       ("utf16be.csv", "utf-16-be", 0x90000100), ("utf32.csv", "utf-32", 0x9c000100)):
            data = text.getvalue().encode(encoding)
            if encoding == "utf-16-be":
                data = b"\xfe\xff" + data
            with open(self.path(name), "wb") as f:
                f.write(data)
            got = self.probe_read("csv", name, {"sanitizesFields": True})
            self.assertEqual([got["names"]] + got["rows"], rows, name)
            self.assertEqual(got["encoding"], number, name)

    def test_xml_from_python(self):
        root = ET.Element("library", {"owner": "peer"})
        for i in range(2):
            book = ET.SubElement(root, "book", {"id": str(i)})
            ET.SubElement(book, "title").text = "  Title %d  " % i
            ET.SubElement(book, "author").text = "caf\u00e9"
        ET.SubElement(root, "note").text = "one & <two>"
        for name, encoding in (("utf8.xml", "utf-8"), ("utf16.xml", "utf-16"), ("latin.xml", "iso-8859-1")):
            ET.ElementTree(root).write(self.path(name), encoding=encoding, xml_declaration=True)
            got = self.probe_read("xml", name)["value"]
            self.assertEqual(got, {"library": xml_tree(ET.parse(self.path(name)).getroot())}, name)
            self.assertEqual(len(got["library"]["book"]), 2)

    # ---- we write, Python reads ----

    def test_copies_read_back_the_same(self):
        value = {"list": list(range(500)), "text": "\u00e9" * 700}
        with open(self.path("orig.json"), "w", encoding="utf-8") as f:
            json.dump(value, f)
        with open(self.path("orig.plist"), "wb") as f:
            plistlib.dump(value, f, fmt=plistlib.FMT_BINARY)
        with open(self.path("orig.csv"), "w", encoding="utf-8", newline="") as f:
            csv.writer(f).writerows([["a", "b,c"], ["x\ny", "\u00e9" * 600]])
        root = ET.Element("r")
        ET.SubElement(root, "c", {"k": "v"}).text = "\u00e9" * 900
        ET.ElementTree(root).write(self.path("orig.xml"), encoding="utf-8", xml_declaration=True)
        for ext in ("json", "plist", "csv", "xml"):
            self.probe_copy("orig." + ext, "copy." + ext)
            with open(self.path("orig." + ext), "rb") as a, open(self.path("copy." + ext), "rb") as b:
                self.assertEqual(a.read(), b.read(), ext)
        with open(self.path("copy.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f), value)
        with open(self.path("copy.plist"), "rb") as f:
            self.assertEqual(plistlib.load(f), value)
        with open(self.path("copy.csv"), encoding="utf-8", newline="") as f:
            self.assertEqual(list(csv.reader(f)), [["a", "b,c"], ["x\ny", "\u00e9" * 600]])
        self.assertEqual(ET.parse(self.path("copy.xml")).getroot().find("c").text, "\u00e9" * 900)
        leftovers = [n for n in os.listdir(self.docs) if n.startswith(".")]
        self.assertEqual(leftovers, [])


if __name__ == "__main__":
    unittest.main()
