"""vCard peer for the address book tests: reads our cards with vobject and
writes cards vobject makes.

  vcard_peer.py read FILE    one JSON line per card: fn, n, emails, tels,
                             org, bday, note
  vcard_peer.py write FILE   writes two cards (one with several e-mails,
                             an address and a birthday)
"""
import json
import sys

import vobject


def values(card, name):
    return [c for c in card.contents.get(name, [])]


def read(path):
    with open(path, encoding="utf-8") as f:
        for card in vobject.readComponents(f.read()):
            n = card.n.value
            out = {
                "version": card.version.value,
                "fn": card.fn.value,
                "n": [n.family, n.given, n.additional, n.prefix, n.suffix],
                "emails": [[e.value, e.params.get("TYPE", [])] for e in values(card, "email")],
                "tels": [[t.value, t.params.get("TYPE", [])] for t in values(card, "tel")],
                "org": card.org.value if "org" in card.contents else None,
                "bday": card.bday.value if "bday" in card.contents else None,
                "note": card.note.value if "note" in card.contents else None,
                "uid": card.uid.value if "uid" in card.contents else None,
            }
            print(json.dumps(out, sort_keys=True, ensure_ascii=False))


def write(path):
    a = vobject.vCard()
    a.add("n").value = vobject.vcard.Name(family="Lovelace", given="Ada")
    a.add("fn").value = "Ada Lovelace"
    e = a.add("email")
    e.value = "ada@example.org"
    e.type_param = "WORK"
    e = a.add("email")
    e.value = "ada@home.example"
    e.type_param = "HOME"
    t = a.add("tel")
    t.value = "+44 20 7946 0000"
    t.type_param = "CELL"
    adr = a.add("adr")
    adr.value = vobject.vcard.Address(street="12 St James's Square", city="London", code="SW1Y 4JH",
                                      country="United Kingdom")
    adr.type_param = "HOME"
    a.add("bday").value = "1815-12-10"
    a.add("note").value = "Analyst; first programmer, notes\nacross lines"
    a.add("org").value = ["Analytical Engines", "Research"]
    b = vobject.vCard()
    b.add("n").value = vobject.vcard.Name(family="Babbage", given="Charles")
    b.add("fn").value = "Charles Babbage"
    with open(path, "w", encoding="utf-8") as f:
        f.write(a.serialize())
        f.write(b.serialize())


if __name__ == "__main__":
    {"read": read, "write": write}[sys.argv[1]](sys.argv[2])
