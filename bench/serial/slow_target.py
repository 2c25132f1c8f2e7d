#!/usr/bin/env python3
"""A slow bootloader target for the benchmarks: the USART bootloader protocol
(the published AN3155 command set) answered by a Python process on the far end
of a pseudo-terminal, as a USB serial adapter or a real bootloader answers: a
little while after each read.

    slow_target.py PORT [--extended] [--read-delay-us N]

PORT is the peer end of the pair. --extended makes it a bootloader 3.1 with
Extended Erase (0x44) in place of Erase (0x43). --read-delay-us adds a pause
after every read of the port. It serves until the port hangs up or the process
is ended. Flash (128 KiB of 1 KiB pages at 0x08000000) starts erased; RAM is
20 KiB at 0x20000000.
"""
import argparse
import os
import select
import sys
import termios
import time
import tty

ACK, NACK = 0x79, 0x1F
FLASH_BASE, FLASH_SIZE, PAGE = 0x08000000, 128 * 1024, 1024
RAM_BASE, RAM_SIZE = 0x20000000, 20 * 1024
PID = 0x410


class HangUp(Exception):
    pass


class Port:
    def __init__(self, path, delay_s):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        attrs = termios.tcgetattr(self.fd)
        attrs[3] &= ~termios.ECHO
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)
        self.delay_s = delay_s
        self.buf = bytearray()

    def read(self, n, timeout_s=2.0):
        """Exactly n bytes, or None when they do not come within timeout_s."""
        deadline = time.monotonic() + timeout_s
        while len(self.buf) < n:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                return None
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:
                raise HangUp()
            if not chunk:
                raise HangUp()
            if self.delay_s:
                time.sleep(self.delay_s)
            self.buf += chunk
        out = bytes(self.buf[:n])
        del self.buf[:n]
        return out

    def write(self, data):
        os.write(self.fd, bytes(data))


def xor(data, x=0):
    for b in data:
        x ^= b
    return x


class Target:
    def __init__(self, port, extended):
        self.port = port
        self.extended = extended
        self.version = 0x31 if extended else 0x22
        self.flash = bytearray(b"\xff" * FLASH_SIZE)
        self.ram = bytearray(RAM_SIZE)
        self.synced = False

    def memory(self, addr, length, for_write):
        for base, mem in ((FLASH_BASE, self.flash), (RAM_BASE, self.ram)):
            if base <= addr and addr + length <= base + len(mem):
                return mem, addr - base
        return None, 0

    def address(self):
        a = self.port.read(5)
        if a is None:
            return None
        if xor(a[:4]) != a[4]:
            self.port.write([NACK])
            return None
        return int.from_bytes(a[:4], "big")

    def erase_pages(self, pages):
        for p in pages:
            if (p + 1) * PAGE <= FLASH_SIZE:
                self.flash[p * PAGE:(p + 1) * PAGE] = b"\xff" * PAGE

    def serve(self):
        while True:
            b = self.port.read(1, 3600.0)
            if b is None:
                continue
            b = b[0]
            if not self.synced:
                if b == 0x7F:
                    self.synced = True
                    self.port.write([ACK])
                continue
            if b == 0x7F:  # already synchronised
                self.port.write([NACK])
                continue
            c = self.port.read(1)
            if c is None:
                continue
            if c[0] != b ^ 0xFF:
                self.port.write([NACK])
                continue
            self.command(b)

    def command(self, cmd):
        w = self.port.write
        if cmd == 0x00:  # Get
            cmds = [0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x44 if self.extended else 0x43, 0x63, 0x73, 0x82, 0x92]
            w([ACK, len(cmds), self.version] + cmds + [ACK])
        elif cmd == 0x01:  # Get Version and read protection status
            w([ACK, self.version, 0, 0, ACK])
        elif cmd == 0x02:  # Get ID
            w([ACK, 0x01, PID >> 8, PID & 0xFF, ACK])
        elif cmd == 0x11:  # Read Memory
            w([ACK])
            addr = self.address()
            if addr is None:
                return
            mem, off = self.memory(addr, 1, False)
            if mem is None:
                return w([NACK])
            w([ACK])
            n = self.port.read(2)
            if n is None:
                return
            if n[1] != n[0] ^ 0xFF:
                return w([NACK])
            mem, off = self.memory(addr, n[0] + 1, False)
            if mem is None:
                return w([NACK])
            w(bytes([ACK]) + mem[off:off + n[0] + 1])
        elif cmd == 0x31:  # Write Memory
            w([ACK])
            addr = self.address()
            if addr is None:
                return
            if self.memory(addr, 1, True)[0] is None:
                return w([NACK])
            w([ACK])
            n = self.port.read(1)
            if n is None:
                return
            rest = self.port.read(n[0] + 2)
            if rest is None:
                return
            data = rest[:-1]
            if xor(data, n[0]) != rest[-1]:
                return w([NACK])
            mem, off = self.memory(addr, len(data), True)
            if mem is None:
                return w([NACK])
            mem[off:off + len(data)] = data
            w([ACK])
        elif cmd == 0x21:  # Go
            w([ACK])
            if self.address() is None:
                return
            w([ACK])
        elif cmd == 0x43 and not self.extended:  # Erase
            w([ACK])
            n = self.port.read(1)
            if n is None:
                return
            if n[0] == 0xFF:
                ck = self.port.read(1)
                if ck is None or ck[0] != 0x00:
                    return w([NACK])
                self.flash[:] = b"\xff" * FLASH_SIZE
                return w([ACK])
            rest = self.port.read(n[0] + 2)
            if rest is None:
                return
            if xor(rest[:-1], n[0]) != rest[-1]:
                return w([NACK])
            self.erase_pages(rest[:-1])
            w([ACK])
        elif cmd == 0x44 and self.extended:  # Extended Erase
            w([ACK])
            nb = self.port.read(2)
            if nb is None:
                return
            n = nb[0] << 8 | nb[1]
            if n & 0xFFF0 == 0xFFF0:
                ck = self.port.read(1)
                if ck is None or ck[0] != nb[0] ^ nb[1]:
                    return w([NACK])
                self.flash[:] = b"\xff" * FLASH_SIZE
                return w([ACK])
            rest = self.port.read(2 * (n + 1) + 1)
            if rest is None:
                return
            if xor(rest[:-1], nb[0] ^ nb[1]) != rest[-1]:
                return w([NACK])
            self.erase_pages(rest[i] << 8 | rest[i + 1] for i in range(0, len(rest) - 1, 2))
            w([ACK])
        else:
            w([NACK])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("port")
    ap.add_argument("--extended", action="store_true")
    ap.add_argument("--read-delay-us", type=int, default=0)
    args = ap.parse_args()
    target = Target(Port(args.port, args.read_delay_us / 1e6), args.extended)
    os.write(1, b"ready\n")  # one write: the bench stops reading after it
    try:
        target.serve()
    except (HangUp, KeyboardInterrupt, BrokenPipeError):
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
