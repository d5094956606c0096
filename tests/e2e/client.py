"""A client of the synthesizer host as the device is one: it answers the
host's challenge with the launcher's secret and sends MIDI short messages,
each as the device packs it, at a time on the host's clock."""
import hashlib
import hmac
import socket
import struct

from launcher.synth import now_ms


def note_on(note, velocity=100):
    return 0x90 | note << 8 | velocity << 16


def note_off(note):
    return 0x80 | note << 8


def program(number):
    return 0xC0 | number << 8


class Client:
    def __init__(self, synth):
        self.sock = socket.create_connection(("127.0.0.1", synth.port), timeout=5)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        greeting = self.sock.recv(40)
        self.sock.sendall(hmac.new(bytes.fromhex(synth.key), greeting[8:], hashlib.sha256).digest())
        if len(self.sock.recv(1)) != 1:
            raise RuntimeError("the host did not welcome the client")

    def send(self, *words):
        """The time at which the words went."""
        ms = now_ms()
        self.sock.sendall(b"".join(struct.pack("<I", w) for w in words))
        return ms

    def close(self):
        self.sock.close()
