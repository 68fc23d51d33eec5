#!/usr/bin/env python3
"""osc.py PID ADDRESS [ARG...]: sends one OSC message over UDP to the OSC server
of process PID (Ardour's control surface), found among the process's UDP sockets.
Integer arguments go as int32, others as strings."""
import os
import socket
import struct
import sys


def udp_port(pid):
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    with open("/proc/net/udp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            local, inode = fields[1], fields[9]
            if inode in inodes:
                return int(local.split(":")[1], 16)
    sys.exit(f"osc: process {pid} has no UDP socket (is Ardour's OSC surface on?)")


def pad(data):
    return data + b"\0" * (4 - len(data) % 4)


def main():
    pid, address, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    tags, payload = ",", b""
    for arg in args:
        try:
            payload += struct.pack(">i", int(arg))
            tags += "i"
        except ValueError:
            payload += pad(arg.encode())
            tags += "s"
    message = pad(address.encode()) + pad(tags.encode()) + payload
    socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(message, ("127.0.0.1", udp_port(pid)))


if __name__ == "__main__":
    main()
