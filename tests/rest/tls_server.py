"""HTTPS peers of the REST tests on 127.0.0.1: one whose certificate a test
CA signed, one with a self-signed certificate. Both answer every GET with
{"secure": true}.

argv[1] is a folder: the CA's certificate is written there as ca.pem. Prints
the two ports on the first line of stdout and serves until stdin closes."""
import datetime
import ipaddress
import json
import os
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID


def name(text):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])


def certificate(subject, key, issuer, issuer_key, ca):
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = (x509.CertificateBuilder().subject_name(name(subject)).issuer_name(name(issuer))
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(now - datetime.timedelta(days=1))
               .not_valid_after(now + datetime.timedelta(days=2))
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if not ca:
        builder = builder.add_extension(
            x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]), critical=False)
    return builder.sign(issuer_key, hashes.SHA256())


def pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


def key_pem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        body = json.dumps({"secure": True}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def serve(folder, cert, key, stem):
    cert_file, key_file = os.path.join(folder, stem + ".pem"), os.path.join(folder, stem + ".key")
    with open(cert_file, "wb") as f:
        f.write(pem(cert))
    with open(key_file, "wb") as f:
        f.write(key_pem(key))
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert_file, key_file)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    folder = sys.argv[1]
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca = certificate("Test CA", ca_key, "Test CA", ca_key, True)
    with open(os.path.join(folder, "ca.pem"), "wb") as f:
        f.write(pem(ca))
    signed_key = ec.generate_private_key(ec.SECP256R1())
    signed = certificate("127.0.0.1", signed_key, "Test CA", ca_key, False)
    own_key = ec.generate_private_key(ec.SECP256R1())
    own = certificate("127.0.0.1", own_key, "127.0.0.1", own_key, False)
    ports = [serve(folder, signed, signed_key, "signed"), serve(folder, own, own_key, "self-signed")]
    print("%d %d" % tuple(ports), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
