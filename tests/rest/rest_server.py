"""The REST tests' peer: an HTTP server on 127.0.0.1 with a route per value
kind, status, redirect, slow and failing answers, an echo of what arrived,
and an OAuth 1 and OAuth 2 provider whose signatures oauthlib checks.

Prints its port on the first line of stdout and serves until stdin closes."""
import base64
import email.policy
from email.parser import BytesParser
import json
import plistlib
import struct
import sys
import threading
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from oauthlib.common import Request as OAuthRequest
from oauthlib.oauth1.rfc5849 import signature as oauth1_signature

CONSUMER = ("consumer-key", "consumer-secret")
release = threading.Event()
state = {"request_tokens": {}, "access_tokens": {}, "codes": {}, "refresh": {}, "bearer": {}, "n": 0}
lock = threading.RLock()


def png_bytes():
    # A 2x1 image: red, then half-transparent blue.
    raw = b"\x00" + bytes([255, 0, 0, 255, 0, 0, 255, 128])

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 1, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def next_token(prefix):
    with lock:
        state["n"] += 1
        return "%s-%d" % (prefix, state["n"])


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body=b"", content_type="application/octet-stream", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def oauth1_ok(self, body, token_secret):
        uri = "http://%s%s" % (self.headers["Host"], self.path)
        headers = {"Authorization": self.headers.get("Authorization", "")}
        content_type = self.headers.get("Content-Type", "")
        request = OAuthRequest(uri, self.command, body.decode() if "urlencoded" in content_type else None, headers)
        query = urllib.parse.urlparse(uri).query
        params = oauth1_signature.collect_parameters(uri_query=query, body=request.body, headers=headers)
        request.params = params
        request.signature = dict(oauth1_signature.collect_parameters(
            headers=headers, exclude_oauth_signature=False)).get("oauth_signature")
        request.oauth_params = [p for p in params if p[0].startswith("oauth_")]
        if dict(params).get("oauth_consumer_key") != CONSUMER[0]:
            return None
        if not oauth1_signature.verify_hmac_sha1(request, CONSUMER[1], token_secret):
            return None
        return dict(params)

    def route(self):
        url = urllib.parse.urlsplit(self.path)
        path, query = url.path, url.query
        body = self.body() if self.command in ("POST", "PUT", "PATCH", "DELETE") else b""
        if path == "/json":
            return self.send(200, json.dumps({"items": [{"name": "a", "n": 1}, {"name": "b", "n": 2}]}).encode(),
                             "application/json")
        if path == "/xml":
            text = ('<?xml version="1.0"?>\n<root xmlns:x="urn:x">\n  <item id="1">one</item>\n'
                    '  <x:item id="2">two</x:item>\n</root>\n')
            return self.send(200, text.encode(), "application/xml")
        if path == "/plist":
            return self.send(200, plistlib.dumps({"name": "plist", "list": [1, 2]}), "application/x-plist")
        if path == "/latin1":
            return self.send(200, "caf\u00e9 cr\u00e8me".encode("iso-8859-1"), "text/plain; charset=ISO-8859-1")
        if path == "/image":
            return self.send(200, png_bytes(), "image/png")
        if path == "/data":
            return self.send(200, bytes(range(256)), "application/octet-stream")
        if path == "/bad-json":
            return self.send(200, b"{not json", "application/json")
        if path.startswith("/status/"):
            code = int(path.split("/")[2])
            return self.send(code, json.dumps({"error": "status %d" % code}).encode(), "application/json")
        if path == "/redirect":
            q = dict(urllib.parse.parse_qsl(query))
            return self.send(int(q.get("code", 302)), b"", "text/plain", [("Location", q.get("to", "/json"))])
        if path == "/auth/basic":
            # Basic authentication of user "reader", password "s3cret".
            expected = "Basic " + base64.b64encode(b"reader:s3cret").decode()
            if self.headers.get("Authorization") == expected:
                return self.send(200, json.dumps({"user": "reader"}).encode(), "application/json")
            return self.send(401, b"{}", "application/json", [("WWW-Authenticate", 'Basic realm="pavo tests"')])
        if path == "/loop":
            return self.send(302, b"", "text/plain", [("Location", "/loop")])
        if path == "/slow":
            release.wait(60)
            return self.send(200, b"{}", "application/json")
        if path == "/release":
            release.set()
            return self.send(200, b"{}", "application/json")
        if path == "/fail":
            self.close_connection = True
            self.wfile.flush()
            self.connection.shutdown(2)
            return
        if path == "/cookie/set":
            return self.send(200, b"{}", "application/json", [("Set-Cookie", "session=abc123; Path=/")])
        if path == "/echo" or path.startswith("/echo/"):
            echo = {"method": self.command, "path": path, "query": query,
                    "headers": {k: v for k, v in self.headers.items()},
                    "body": base64.b64encode(body).decode(),
                    "queryItems": urllib.parse.parse_qsl(query, keep_blank_values=True)}
            content_type = self.headers.get("Content-Type", "")
            if content_type.startswith("application/x-www-form-urlencoded"):
                echo["form"] = urllib.parse.parse_qsl(body.decode(), keep_blank_values=True)
            if content_type.startswith("multipart/form-data"):
                message = BytesParser(policy=email.policy.HTTP).parsebytes(
                    b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
                echo["parts"] = [{"name": part.get_param("name", header="content-disposition"),
                                  "filename": part.get_filename(),
                                  "type": part.get_content_type(),
                                  "body": part.get_payload(decode=True).decode("latin-1")}
                                 for part in message.iter_parts()]
            auth = self.headers.get("Authorization", "")
            if auth.startswith("Basic "):
                echo["basic"] = base64.b64decode(auth[6:]).decode()
            return self.send(200, json.dumps(echo).encode(), "application/json")
        # OAuth 1 provider.
        if path == "/oauth1/request_token":
            params = self.oauth1_ok(body, None)
            if not params or "oauth_callback" not in params:
                return self.send(401, b"invalid signature", "text/plain")
            token, secret = next_token("rt"), next_token("rts")
            with lock:
                state["request_tokens"][token] = {"secret": secret, "callback": params["oauth_callback"],
                                                  "verifier": next_token("v")}
            return self.send(200, urllib.parse.urlencode({"oauth_token": token, "oauth_token_secret": secret,
                                                          "oauth_callback_confirmed": "true"}).encode(),
                             "application/x-www-form-urlencoded")
        if path == "/oauth1/authorize":
            token = dict(urllib.parse.parse_qsl(query)).get("oauth_token", "")
            entry = state["request_tokens"].get(token)
            if not entry:
                return self.send(400, b"unknown token", "text/plain")
            location = entry["callback"] + "?" + urllib.parse.urlencode({"oauth_token": token,
                                                                          "oauth_verifier": entry["verifier"]})
            return self.send(302, b"", "text/plain", [("Location", location)])
        if path == "/oauth1/access_token":
            header = self.headers.get("Authorization", "")
            token = dict(oauth1_signature.collect_parameters(headers={"Authorization": header})).get("oauth_token")
            entry = state["request_tokens"].get(token)
            params = self.oauth1_ok(body, entry["secret"]) if entry else None
            if not params or params.get("oauth_verifier") != entry["verifier"]:
                return self.send(401, b"invalid signature", "text/plain")
            del state["request_tokens"][token]
            access, secret = next_token("at"), next_token("ats")
            with lock:
                state["access_tokens"][access] = secret
            return self.send(200, urllib.parse.urlencode({"oauth_token": access, "oauth_token_secret": secret}).encode(),
                             "application/x-www-form-urlencoded")
        if path == "/oauth1/resource":
            header = self.headers.get("Authorization", "")
            token = dict(oauth1_signature.collect_parameters(headers={"Authorization": header})).get("oauth_token")
            secret = state["access_tokens"].get(token)
            if not secret or not self.oauth1_ok(body, secret):
                return self.send(401, b"{}", "application/json")
            return self.send(200, json.dumps({"signed": True}).encode(), "application/json")
        # OAuth 2 provider.
        if path == "/oauth2/authorize":
            q = dict(urllib.parse.parse_qsl(query))
            if q.get("deny"):
                location = q["redirect_uri"] + "?" + urllib.parse.urlencode({"error": "access_denied",
                                                                             "state": q.get("state", "")})
            else:
                code = next_token("code")
                state["codes"][code] = q.get("redirect_uri")
                location = q["redirect_uri"] + "?" + urllib.parse.urlencode({"code": code, "state": q.get("state", "")})
            return self.send(302, b"", "text/plain", [("Location", location)])
        if path == "/oauth2/token":
            form = dict(urllib.parse.parse_qsl(body.decode()))
            if form.get("client_id") != "client-id" or form.get("client_secret") != "client-secret":
                return self.send(401, json.dumps({"error": "invalid_client"}).encode(), "application/json")
            if form.get("grant_type") == "authorization_code" and form.get("code") in state["codes"]:
                del state["codes"][form["code"]]
            elif form.get("grant_type") == "refresh_token" and form.get("refresh_token") in state["refresh"]:
                del state["refresh"][form["refresh_token"]]
            else:
                return self.send(400, json.dumps({"error": "invalid_grant"}).encode(), "application/json")
            access, refresh = next_token("bearer"), next_token("refresh")
            state["bearer"][access] = True
            state["refresh"][refresh] = True
            return self.send(200, json.dumps({"access_token": access, "token_type": "Bearer", "expires_in": 3600,
                                              "refresh_token": refresh}).encode(), "application/json")
        if path == "/oauth2/refresh-token":
            # Lets a test plant a refresh token the provider will honour.
            state["refresh"][query] = True
            return self.send(200, b"{}", "application/json")
        if path == "/oauth2/resource":
            auth = self.headers.get("Authorization", "")
            if not auth.startswith("Bearer ") or auth[7:] not in state["bearer"]:
                return self.send(401, b"{}", "application/json")
            return self.send(200, json.dumps({"bearer": True}).encode(), "application/json")
        return self.send(404, b"{}", "application/json")

    def answer(self):
        try:
            self.route()
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up (a cancelled or timed-out request)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = answer


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    release.set()
    server.shutdown()


if __name__ == "__main__":
    main()
