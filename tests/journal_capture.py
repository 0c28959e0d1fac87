#!/usr/bin/env python3
"""Stands in for systemd-journald: binds the journal's socket, runs a command,
then writes the entries it sent, in journald's native protocol, to a file.

Usage (in a mount namespace of the test's own, with a tmpfs on /run):
    journal_capture.py ENTRIES COMMAND...

ENTRIES gets one "FIELD=value" line per field, and a line "--" after each
entry. Exits with the command's status.
"""
import os
import socket
import struct
import subprocess
import sys

SOCKET = "/run/systemd/journal/socket"


def fields(datagram):
    """The fields of a datagram: FIELD=value lines, or FIELD, a newline, a
    64-bit little-endian size and the value, for values with new lines."""
    at = 0
    while at < len(datagram):
        end = datagram.index(b"\n", at)
        line = datagram[at:end]
        if b"=" in line:
            yield line.decode()
            at = end + 1
        else:
            (size,) = struct.unpack_from("<Q", datagram, end + 1)
            value = datagram[end + 9 : end + 9 + size]
            yield line.decode() + "=" + value.decode()
            at = end + 9 + size + 1


def main():
    entries_path, command = sys.argv[1], sys.argv[2:]
    os.makedirs(os.path.dirname(SOCKET), exist_ok=True)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    listener.bind(SOCKET)
    status = subprocess.run(command).returncode
    listener.setblocking(False)
    with open(entries_path, "w") as entries:
        while True:
            try:
                datagram = listener.recv(1 << 20)
            except BlockingIOError:
                break
            for field in fields(datagram):
                entries.write(field + "\n")
            entries.write("--\n")
    sys.exit(status if status >= 0 else 128 - status)


main()
