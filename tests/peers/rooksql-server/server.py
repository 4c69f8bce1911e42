#!/usr/bin/python3
"""A RookSQL server for the client's tests, written from the protocol alone.

Listens on 127.0.0.1 at a free port and prints "PORT <n>" (and, with --tls-dir,
"CA <file>" for the test CA it made) on standard output. Users: alice/secret,
bob/hunter2, and three whose login misbehaves: "mute" is never answered,
"oddsize" gets a 19-byte challenge, "oddfields" one that claims two fields.

Statements (command 2 select, 3 execute):
  SELECT * FROM <table>;        people, numbers, empty
  SHOW TABLES; SHOW CHANGES; SHOW LASTROWID; SHOW DATABASE; SHOW CLIENT; SHOW BINDS;
  DELETE FROM <table>;
  USE DATABASE '<name>'; UNSET CURRENT DATABASE; SET CLIENT TYPE TO '...';
  SET <option> TO <value>;      CHUNK ROWS n, SERVER CURSOR n, COMPRESSION ON|OFF,
                                ROWID ON|OFF, TABLE NAMES ON|OFF
  MISBEHAVE <kind>;             see misbehave()
  SHOW TABLE INFO "<table>";    one row per column: cid, name, type, notnull, default, pk
Prepared (50/51/52): INSERT INTO <table> (<cols>) VALUES (?1, ...);
                     UPDATE <table> SET <col>=?1, ... WHERE id=<n>;
Names may be quoted as identifiers ("na""me").
"""
import argparse
import datetime
import hashlib
import os
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import zlib

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.x509.oid import NameOID

USERS = {"alice": "secret", "bob": "hunter2", "mute": "x", "oddsize": "x", "oddfields": "x"}
T_INT, T_FLOAT, T_TEXT, T_BLOB = 1, 2, 3, 4


def sha1(b):
    return hashlib.sha1(b).digest()


def aes_block(key, block, decrypt=False):
    c = Cipher(algorithms.AES(key), modes.ECB())
    op = c.decryptor() if decrypt else c.encryptor()
    return op.update(block) + op.finalize()


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def encrypt(key, plain, iv=None):
    """IV (or the altered IV) followed by as many cipher bytes as plain ones."""
    iv = iv or os.urandom(16)
    n = len(plain)
    if n < 16:
        s = bytearray(iv + xor(plain, iv[:n]))
        s[n:n + 16] = aes_block(key, bytes(s[n:n + 16]))
        return bytes(s)
    blocks, prev = [], iv
    full, rest = divmod(n, 16)
    for i in range(full):
        prev = aes_block(key, xor(plain[16 * i:16 * i + 16], prev))
        blocks.append(prev)
    if rest:
        cm = blocks[-1]
        tail = plain[16 * full:] + bytes(16 - rest)
        blocks[-1] = aes_block(key, xor(tail, cm))
        blocks.append(cm[:rest])
    return iv + b"".join(blocks)


def decrypt(key, data):
    n = len(data) - 16
    if n < 16:
        s = bytearray(data)
        s[n:n + 16] = aes_block(key, bytes(s[n:n + 16]), True)
        return bytes(s[i] ^ s[i + 16] for i in range(n))
    iv, ct = data[:16], data[16:]
    full, rest = divmod(n, 16)
    out = []
    cbc = full - 1 if rest else full
    for i in range(cbc):
        prev = iv if i == 0 else ct[16 * (i - 1):16 * i]
        out.append(xor(aes_block(key, ct[16 * i:16 * i + 16], True), prev))
    if rest:
        d = aes_block(key, ct[16 * (full - 1):16 * full], True)
        cm = ct[16 * full:] + d[rest:]
        last = xor(d[:rest], cm[:rest])
        prev = iv if full == 1 else ct[16 * (full - 2):16 * (full - 1)]
        out.append(xor(aes_block(key, cm, True), prev))
        out.append(last)
    return b"".join(out)


def make_tables():
    people = {
        "columns": [("id", T_INT), ("name", T_TEXT), ("age", T_INT), ("note", T_TEXT)],
        "rows": [[1, "Ada", 36, "first"], [2, "Brian", None, ""], [3, "Chloé", 29, "0x10"]],
    }
    numbers = {"columns": [("n", T_INT), ("square", T_INT)], "rows": [[i, i * i] for i in range(1, 151)]}
    empty = {"columns": [("x", T_TEXT)], "rows": []}
    return {"people": people, "numbers": numbers, "empty": empty}


TABLES = make_tables()
LOCK = threading.Lock()


def zeros_compressed(n):
    """n zero bytes compressed, built from one compressed megabyte so it is quick."""
    c = zlib.compressobj(9)
    mb = bytes(1 << 20)
    out = b"".join(c.compress(mb) for _ in range(n >> 20))
    return out + c.flush()


BOMB = zeros_compressed(80 << 20)
LYING_BOMB = zeros_compressed(8 << 20)


def text_of(v):
    if v is None:
        return None
    if isinstance(v, bytes):
        return v
    return str(v).encode()


class Conn(socketserver.BaseRequestHandler):
    def setup(self):
        self.key = None
        self.options = {"CHUNK ROWS": 0, "SERVER CURSOR": 0, "COMPRESSION": False, "ROWID": False,
                        "TABLE NAMES": False, "EMPTY TABLE": False}
        self.database = ""
        self.client_type = ""
        self.changes = 0
        self.lastrowid = 0
        self.prepared = None
        self.binds = {}
        self.pending = []      # further chunks of a client-side chunked result
        self.cursor = None     # rows still to send from a server-side cursor
        self.last_header = b""

    # -- framing --------------------------------------------------------
    def recv_exact(self, n):
        buf = b""
        while len(buf) < n:
            part = self.request.recv(n - len(buf))
            if not part:
                raise EOFError
            buf += part
        return buf

    def read_request(self):
        h = self.recv_exact(32)
        if h[:4] != b"SQLS" or h[14] != 4:
            raise EOFError
        size, = struct.unpack(">I", h[4:8])
        nfields, = struct.unpack(">I", h[16:20])
        body = self.recv_exact(size)
        lengths = list(struct.unpack(">%dI" % nfields, body[:4 * nfields])) if nfields else []
        rest = body[4 * nfields:]
        expect = sum(lengths)
        if h[13] == 4 and self.key is not None and size:
            if len(rest) != expect + 16:
                raise ValueError("packet size does not count the IV")
            rest = decrypt(self.key, rest)
        elif len(rest) != expect:
            raise ValueError("packet size does not match the fields")
        fields, at = [], 0
        for n in lengths:
            fields.append(rest[at:at + n])
            at += n
        self.last_header = h
        return h, fields

    def reply(self, payload=b"", error=0, flags=0, rows=0, cols=0, nfields=0, expanded=None, encrypt_it=True):
        if expanded is None:
            expanded = len(payload)
        enc = 0
        if self.key is not None and encrypt_it and payload:
            payload = encrypt(self.key, payload)
            enc = 1
        h = b"SQLS" + struct.pack(">IHBBIIII", len(payload), error, flags, enc, expanded, rows, cols, nfields) + b"\0" * 4
        self.request.sendall(h + payload)

    def error(self, code, text):
        self.reply(text.encode() + b"\0", error=code)

    # -- results --------------------------------------------------------
    def result_payload(self, columns, rows, first=True, table="t"):
        rowid = self.options["ROWID"]
        types, names = [], []
        if rowid:
            types.append(T_INT)
            names.append("rowid")
        for name, t in columns:
            types.append(t)
            names.append(name)
        lengths, data = [], b""
        for i, r in enumerate(rows):
            cells = ([r[0]] if rowid else []) + list(r)
            for v in cells:
                b = text_of(v)
                lengths.append(0xFFFFFFFF if b is None else len(b))
                data += b or b""
        out = b""
        if first:
            out += struct.pack(">%dI" % len(types), *types)
        out += struct.pack(">%dI" % len(lengths), *lengths) if lengths else b""
        if first:
            out += b"".join(n.encode() + b"\0" for n in names)
            if self.options["TABLE NAMES"]:
                out += b"".join(table.encode() + b"\0" for _ in names)
        return out + data, len(types)

    def send_result(self, payload, rows, cols, flags=0):
        if self.options["ROWID"]:
            flags |= 4
        if self.options["TABLE NAMES"]:
            flags |= 128
        expanded = None
        if self.options["COMPRESSION"] and payload:
            expanded = len(payload)
            payload = zlib.compress(payload)
            flags |= 8
        self.reply(payload, flags=flags, rows=rows, cols=cols, expanded=expanded)

    def select_table(self, name, columns, rows):
        chunk = self.options["CHUNK ROWS"]
        server = self.options["SERVER CURSOR"]
        if server:
            payload, cols = self.result_payload(columns, [], True, name)
            self.cursor = (columns, list(rows), server, cols)
            self.send_result(payload, 0, cols, 64)
            return
        if chunk and len(rows) > chunk:
            parts = [rows[i:i + chunk] for i in range(0, len(rows), chunk)]
            payload, cols = self.result_payload(columns, parts[0], True, name)
            self.pending = [(self.result_payload(columns, p, False, name)[0], len(p), cols) for p in parts[1:]]
            self.send_result(payload, len(parts[0]), cols, 32)
            return
        payload, cols = self.result_payload(columns, rows, True, name)
        self.send_result(payload, len(rows), cols)

    def single(self, name, value, t=T_INT):
        self.select_table("", [(name, t)], [[value]])

    # -- statements -----------------------------------------------------
    def run(self, command, sql):
        s = sql.rstrip("\0").strip()
        up = s.upper()
        if up.startswith("MISBEHAVE "):
            return self.misbehave(s[10:].rstrip(";").strip())
        if command == 3:
            if up.startswith("USE DATABASE '") and up.endswith("';"):
                self.database = s[14:-2].replace("''", "'")
            elif up == "UNSET CURRENT DATABASE;":
                self.database = ""
            elif up.startswith("SET CLIENT TYPE TO '"):
                self.client_type = s[20:-2]
            elif up.startswith("SET ") and " TO " in up:
                opt, val = s[4:].rstrip(";").split(" TO ", 1)
                opt = opt.upper()
                if opt not in self.options:
                    return self.error(101, "Unknown option " + opt)
                self.options[opt] = int(val) if isinstance(self.options[opt], int) and val.isdigit() \
                    else val.upper() == "ON"
            elif up.startswith("DELETE FROM "):
                t = TABLES.get(s[12:].rstrip(";").strip())
                if not t:
                    return self.error(102, "No such table")
                with LOCK:
                    self.changes = len(t["rows"])
                    t["rows"].clear()
            else:
                return self.error(100, "Unknown statement: " + s[:60])
            return self.reply()
        if up.startswith("SELECT * FROM "):
            name = s[14:].rstrip(";").strip()
            t = TABLES.get(name)
            if not t:
                return self.error(102, "No such table: " + name)
            with LOCK:
                rows = [list(r) for r in t["rows"]]
            return self.select_table(name, t["columns"], rows)
        if up == "SHOW TABLES;":
            names = sorted(TABLES) + ([""] if self.options["EMPTY TABLE"] else [])
            return self.select_table("", [("name", T_TEXT)], [[n] for n in names])
        if up.startswith("SHOW TABLE INFO ") and up.endswith(";"):
            t = TABLES.get(unquote(s[16:-1].strip()))
            if not t:
                return self.error(102, "No such table")
            rows = [[i, name, {T_INT: "INTEGER", T_FLOAT: "REAL", T_TEXT: "TEXT", T_BLOB: "BLOB"}[kind],
                     int(i == 0), None, int(i == 0)] for i, (name, kind) in enumerate(t["columns"])]
            return self.select_table("", [("cid", T_INT), ("name", T_TEXT), ("type", T_TEXT), ("notnull", T_INT),
                                          ("dflt_value", T_TEXT), ("pk", T_INT)], rows)
        if up == "SHOW CHANGES;":
            return self.single("changes", self.changes)
        if up == "SHOW LASTROWID;":
            return self.single("rowid", self.lastrowid)
        if up == "SHOW DATABASE;":
            return self.single("database", self.database, T_TEXT)
        if up == "SHOW CLIENT;":
            h = self.last_header
            return self.select_table("", [("encryption", T_INT), ("version", T_INT), ("timeout", T_INT),
                                          ("flags", T_INT), ("type", T_TEXT)],
                                     [[h[13], h[14], struct.unpack(">I", h[24:28])[0], h[10], self.client_type]])
        if up == "SHOW BINDS;":
            rows = [[i, t, v] for i, (t, v) in sorted(self.binds.items())]
            return self.select_table("", [("index", T_INT), ("type", T_INT), ("value", T_BLOB)], rows)
        return self.error(100, "Unknown statement: " + s[:60])

    def misbehave(self, kind):
        good, cols = self.result_payload([("a", T_TEXT)], [["x"]])
        h = lambda size, **kw: b"SQLS" + struct.pack(">IHBBIIII", size, kw.get("error", 0), kw.get("flags", 0), 0,
                                                     kw.get("expanded", 0), kw.get("rows", 1),
                                                     kw.get("cols", 1), 0) + b"\0" * 4
        if kind == "short-header":
            self.request.sendall(h(len(good))[:10])
            raise EOFError
        if kind == "short-payload":
            self.request.sendall(h(len(good) + 40) + good)
            raise EOFError
        if kind == "bad-signature":
            self.request.sendall(b"SQLX" + h(len(good))[4:] + good)
            return
        if kind == "huge-size":
            self.request.sendall(h(0xFFFFFFF0))
            return
        if kind in ("bad-lengths", "bad-rows", "bad-names", "bad-cols"):
            payload = bytearray(good)
            rows, ncols = 1, 1
            if kind == "bad-lengths":
                payload[4:8] = struct.pack(">I", 1000)
            elif kind == "bad-rows":
                rows = 0x40000001
            elif kind == "bad-cols":
                ncols = 0x7FFFFFFF
            else:
                payload = payload[:8] + b"a"
            self.request.sendall(h(len(payload), rows=rows, cols=ncols) + bytes(payload))
            return
        if kind == "bomb":
            blob = BOMB
            self.request.sendall(h(len(blob), flags=8, expanded=80 << 20) + blob)
            return
        if kind == "lying-bomb":
            blob = LYING_BOMB
            self.request.sendall(h(len(blob), flags=8, expanded=len(good)) + blob)
            return
        if kind == "stall":
            time.sleep(30)
            raise EOFError
        if kind == "drop":
            raise EOFError
        if kind == "empty-error":
            self.request.sendall(h(0, error=500))
            return
        if kind == "blank-error":
            self.request.sendall(h(1, error=501) + b"\0")
            return
        if kind.startswith("error-"):
            n = int(kind[6:])
            text = (b"E" * n) + b"\0"
            self.request.sendall(h(len(text), error=123) + text)
            return
        if kind == "bad-chunk":
            # A chunked result whose second chunk's lengths run past its data.
            self.pending = [(struct.pack(">I", 99) + b"zz", 1, cols)]
            self.request.sendall(h(len(good), flags=32) + good)
            return
        self.error(100, "Unknown misbehaviour " + kind)

    # -- login ----------------------------------------------------------
    def login(self):
        h, fields = self.read_request()
        if h[8] != 1 or h[9] not in (20, 22):
            raise EOFError
        if h[9] == 20:
            digest = fields[0].rstrip(b"\0").decode()
            user = next((u for u in USERS if hashlib.sha1(u.encode()).hexdigest() == digest), None)
            if user == "mute":
                time.sleep(30)
                raise EOFError
            if user == "oddsize":
                return self.reply(os.urandom(19), nfields=1)
            challenge = os.urandom(20)
            self.reply(challenge, nfields=2 if user == "oddfields" else 1)
            h2, f2 = self.read_request()
            pw = USERS.get(user, "").encode()
            want = sha1(challenge + sha1(sha1(pw)))
            if user is None or h2[9] != 21 or f2[0] != want:
                self.error(1, "Wrong user name or password")
                raise EOFError
            return self.reply()
        if h[13] != 4 or len(fields) != 2 or len(fields[1]) != 56:
            raise EOFError
        iv = fields[1][:16]
        digest = fields[0].rstrip(b"\0").decode()
        user = next((u for u in USERS if hashlib.sha1(u.encode() + iv.hex().encode()).hexdigest() == digest), None)
        if user is None:
            self.error(1, "Wrong user name or password")
            raise EOFError
        h1 = sha1(USERS[user].encode())
        h2 = sha1(h1)
        k1 = h2[:16]
        p = decrypt(k1, fields[1])
        if sha1(p[:20]) != p[20:40]:
            self.error(1, "Wrong user name or password")
            raise EOFError
        r1, r2 = p[:20], os.urandom(20)
        self.reply(encrypt(k1, r2 + sha1(r2)), nfields=1)
        a = sha1(h2 + r1 + r2)
        b = sha1(xor(r1, r2))
        key = b[:12] + a[12:20] + bytes(12)
        hh, f = self.read_request()
        if hh[9] != 23 or hh[13] != 0 or len(f) != 1 or len(f[0]) != 36 or decrypt(key, f[0])[:20] != h1:
            self.error(1, "Wrong user name or password")
            raise EOFError
        self.reply()
        self.key = key

    def handle(self):
        try:
            self.login()
            while True:
                h, fields = self.read_request()
                cmd = h[8]
                expect_enc = 4 if self.key is not None else 0
                if h[13] != expect_enc:
                    return self.error(98, "Wrong encryption byte")
                if cmd in (2, 3):
                    self.run(cmd, fields[0].decode("utf-8", "replace"))
                elif cmd == 9:
                    if self.pending:
                        payload, rows, cols = self.pending.pop(0)
                        self.send_result(payload, rows, cols)
                    else:
                        self.reply(error=777)
                elif cmd == 11:
                    if not self.cursor or not self.cursor[1]:
                        self.reply(error=777)
                    else:
                        columns, rows, n, cols = self.cursor
                        part, self.cursor = rows[:n], (columns, rows[n:], n, cols)
                        payload, _ = self.result_payload(columns, part, False)
                        self.send_result(payload, len(part), cols)
                elif cmd == 12:
                    self.cursor = None
                    self.reply()
                elif cmd == 50:
                    self.prepared = fields[0].rstrip(b"\0").decode()
                    self.binds = {}
                    self.reply()
                elif cmd == 51:
                    index = struct.unpack(">H", h[28:30])[0]
                    self.binds[index] = (h[12], fields[0] if fields else None)
                    self.reply()
                elif cmd == 52:
                    self.step()
                else:
                    self.error(97, "Unknown command")
        except (EOFError, ConnectionError, OSError, ValueError, ssl.SSLError):
            pass

    def bound(self, i):
        kind, raw = self.binds.get(i, (5, None))
        if kind in (1, 8):
            return int(raw)
        if kind == 2:
            return float(raw)
        if kind == 3:
            return raw.decode()
        return raw

    def update(self, s):
        head, where = s[7:].rstrip(";").rsplit(" WHERE ", 1)
        name, sets = head.split(" SET ", 1)
        t = TABLES.get(unquote(name.strip()))
        if t is None or not where.strip().startswith("id="):
            return self.error(102, "No such table")
        rowid = int(where.strip()[3:])
        names = [c for c, _ in t["columns"]]
        changed = 0
        with LOCK:
            for row in t["rows"]:
                if row[0] != rowid:
                    continue
                for part in split_names(sets):
                    col, mark = part.rsplit("=", 1)
                    row[names.index(unquote(col.strip()))] = self.bound(int(mark.strip()[1:]))
                changed += 1
        self.changes = changed
        self.reply()

    def step(self):
        s = (self.prepared or "").strip()
        if s.upper().startswith("UPDATE "):
            return self.update(s)
        if not s.upper().startswith("INSERT INTO "):
            return self.error(103, "Only inserts and updates are prepared")
        rest = s[12:]
        end = rest.index(" (")
        name, rest = unquote(rest[:end]), rest[end + 1:]
        t = TABLES.get(name)
        if t is None:
            return self.error(102, "No such table")
        cols = [unquote(c.strip()) for c in split_names(rest[rest.index("(") + 1:rest.index(") VALUES")])]
        values = {c: self.bound(i) for i, c in enumerate(cols, 1)}
        with LOCK:
            rowid = max([r[0] for r in t["rows"]], default=0) + 1
            row = [rowid] + [values.get(c) for c, _ in t["columns"][1:]]
            t["rows"].append(row)
        self.changes, self.lastrowid = 1, rowid
        self.reply()


def unquote(name):
    """A name as written, or quoted as an identifier with its double quotes doubled."""
    if len(name) >= 2 and name[0] == '"' and name[-1] == '"':
        return name[1:-1].replace('""', '"')
    return name


def split_names(text):
    """Comma-separated parts, commas inside quoted names kept."""
    parts, cur, quoted = [], "", False
    for ch in text:
        if ch == '"':
            quoted = not quoted
        if ch == "," and not quoted:
            parts.append(cur)
            cur = ""
        else:
            cur += ch
    return parts + [cur]


def make_cert(folder):
    now = datetime.datetime.now(datetime.timezone.utc)
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "RookSQL test CA")])
    ca = (x509.CertificateBuilder().subject_name(ca_name).issuer_name(ca_name).public_key(ca_key.public_key())
          .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(days=1))
          .not_valid_after(now + datetime.timedelta(days=2))
          .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
          .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False), critical=True)
          .sign(ca_key, hashes.SHA256()))
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "rooksql.test")]))
            .issuer_name(ca_name).public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=2))
            .add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost")]), critical=False)
            .sign(ca_key, hashes.SHA256()))
    paths = {n: os.path.join(folder, n) for n in ("ca.pem", "cert.pem", "key.pem")}
    with open(paths["ca.pem"], "wb") as f:
        f.write(ca.public_bytes(serialization.Encoding.PEM))
    with open(paths["cert.pem"], "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(paths["key.pem"], "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    return paths


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class TLSServer(Server):
    def __init__(self, addr, handler, context):
        super().__init__(addr, handler)
        self.context = context

    def get_request(self):
        sock, addr = super().get_request()
        sock.settimeout(10)
        try:
            tls = self.context.wrap_socket(sock, server_side=True)
        except (ssl.SSLError, OSError):
            sock.close()
            raise OSError("handshake failed")
        tls.settimeout(None)
        return tls, addr


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tls-dir")
    args = ap.parse_args()
    if args.tls_dir:
        paths = make_cert(args.tls_dir)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(paths["cert.pem"], paths["key.pem"])
        server = TLSServer(("127.0.0.1", 0), Conn, ctx)
        print("CA", paths["ca.pem"])
    else:
        server = Server(("127.0.0.1", 0), Conn)
    print("PORT", server.server_address[1], flush=True)
    # Ends with its parent: the test closes standard input.
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
