"""The wire's constants, for the tests' clients and impostors: read from
wire/wire.h, which the device and the host are built with, so that the three
cannot drift apart."""
import os
import re

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "wire", "wire.h")
DEFINE = re.compile(r'^#define (WIRE_\w+)\s+(0x[0-9A-Fa-f]+|\d+|"[^"]*")')


def _read():
    found = {}
    with open(HEADER) as f:
        for line in f:
            m = DEFINE.match(line)
            if m:
                value = m.group(2)
                found[m.group(1)] = value[1:-1].encode("ascii") if value.startswith('"') \
                    else int(value, 0)
    return found


_WIRE = _read()
MAGIC = _WIRE["WIRE_MAGIC"]
MAGIC_BYTES = _WIRE["WIRE_MAGIC_BYTES"]
NONCE_BYTES = _WIRE["WIRE_NONCE_BYTES"]
PROOF_BYTES = _WIRE["WIRE_PROOF_BYTES"]
DEVICE_LABEL = _WIRE["WIRE_DEVICE_LABEL"]
HOST_LABEL = _WIRE["WIRE_HOST_LABEL"]
WELCOME = bytes([_WIRE["WIRE_WELCOME"]])
GREETING_BYTES = MAGIC_BYTES + NONCE_BYTES
assert len(MAGIC) == MAGIC_BYTES and len(DEVICE_LABEL) == len(HOST_LABEL)
