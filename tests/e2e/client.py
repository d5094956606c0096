"""A client of the synthesizer host as the device is one: it answers the
host's challenge with the launcher's secret, checks the host's answer to its
own, and sends MIDI short messages, each as the device packs it, at a time on
the host's clock."""
import hashlib
import hmac
import os
import socket
import struct

import wire
from launcher.synth import now_ms


def note_on(note, velocity=100):
    return 0x90 | note << 8 | velocity << 16


def note_off(note):
    return 0x80 | note << 8


def program(number):
    return 0xC0 | number << 8


def proof(key, label, port, checkers, provers):
    """A proof as wire/wire.h lays it out: of the label, the host's port as
    the device connected to it, the checker's challenge and the prover's."""
    return hmac.new(key, label + struct.pack(">H", port) + checkers + provers,
                    hashlib.sha256).digest()


class Client:
    def __init__(self, synth, port=None):
        port = port or synth.port
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        key = bytes.fromhex(synth.key)
        hosts = self._receive(wire.GREETING_BYTES)[wire.MAGIC_BYTES:]
        challenge = os.urandom(wire.NONCE_BYTES)
        self.sock.sendall(proof(key, wire.DEVICE_LABEL, port, hosts, challenge) + challenge)
        welcome = self._receive(len(wire.WELCOME) + wire.PROOF_BYTES)
        if welcome[:1] != wire.WELCOME or not hmac.compare_digest(
                welcome[1:], proof(key, wire.HOST_LABEL, port, challenge, hosts)):
            raise RuntimeError("the host did not welcome the client with its proof")

    def _receive(self, n):
        got = b""
        while len(got) < n:
            part = self.sock.recv(n - len(got))
            if not part:
                break
            got += part
        return got

    def send(self, *words):
        """The time at which the words went."""
        ms = now_ms()
        self.sock.sendall(b"".join(struct.pack("<I", w) for w in words))
        return ms

    def close(self):
        self.sock.close()
