"""Answers for the digest and cipher tests from Python's hashlib, hmac and
the cryptography package. Each argument is KIND:HEX[:HEX...]; one line of
lower-case hex (or base64 for hmac-b64) is printed per argument."""
import base64
import hashlib
import hmac
import sys

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def aes(key, iv, data):
    padder = padding.PKCS7(128).padder()
    padded = padder.update(data) + padder.finalize()
    encryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return encryptor.update(padded) + encryptor.finalize()


for arg in sys.argv[1:]:
    kind, *parts = arg.split(":")
    values = [bytes.fromhex(p) for p in parts]
    if kind in ("md5", "sha1", "sha256", "sha512"):
        print(hashlib.new(kind, values[0]).hexdigest())
    elif kind == "hmac":
        print(hmac.new(values[1], values[0], hashlib.sha256).hexdigest())
    elif kind == "hmac-b64":
        print(base64.b64encode(hmac.new(values[1], values[0], hashlib.sha256).digest()).decode())
    elif kind == "aes":
        print(aes(values[0], values[1], values[2]).hex())
    else:
        sys.exit("unknown kind " + kind)
