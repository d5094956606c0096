"""A client of the synthesizer host as the device is one: it answers the
host's challenge with the launcher's secret, checks the host's answer to its
own, and sends MIDI short messages, each as the device packs it, at a time on
the host's clock."""
import hashlib
import hmac
import os
import socket
import struct

from launcher.synth import now_ms


def note_on(note, velocity=100):
    return 0x90 | note << 8 | velocity << 16


def note_off(note):
    return 0x80 | note << 8


def program(number):
    return 0xC0 | number << 8


MAGIC = b"TBSYNTH3"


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
        greeting = self._receive(40)
        challenge = os.urandom(32)
        self.sock.sendall(proof(key, b"TBDEVICE", port, greeting[8:], challenge) + challenge)
        welcome = self._receive(33)
        if welcome[:1] != b"\x01" or not hmac.compare_digest(
                welcome[1:], proof(key, b"TBHOST..", port, challenge, greeting[8:])):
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
