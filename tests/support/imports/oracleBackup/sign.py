#!/usr/bin/env python3
"""Signs standard input's text with RSA-SHA256 (PKCS#1 v1.5) and prints the base64 signature.

Usage: sign.py KEYFILE [PASSPHRASE]. An independent signer for the importer's tests.
"""
import base64
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding


def main():
    with open(sys.argv[1], "rb") as f:
        pem = f.read()
    password = sys.argv[2].encode() if len(sys.argv) > 2 and sys.argv[2] else None
    key = serialization.load_pem_private_key(pem, password=password)
    text = sys.stdin.buffer.read()
    sig = key.sign(text, padding.PKCS1v15(), hashes.SHA256())
    sys.stdout.write(base64.b64encode(sig).decode())


if __name__ == "__main__":
    main()
