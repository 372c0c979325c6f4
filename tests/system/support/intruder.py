"""Plays somebody else against pelko-lid's socket: another user, or a program of Pelko's user.

    intruder.py handover SOCKET PELKO      connects, forks, and has the process that connected
                                           run PELKO while its child asks for the lease
    intruder.py early SOCKET PELKO         connects, forks, and has the process that connected
                                           ask for the lease and then run PELKO, while its
                                           child listens for the answer
    intruder.py forge SOCKET PELKO         in a user and pid namespace of its own: connects, forks,
                                           and has the process that connected run PELKO while its
                                           child asks for the lease in that process's name
    intruder.py hold SOCKET PELKO COUNT    connects COUNT times, then runs PELKO holding them all
    intruder.py crowd SOCKET PELKO FIRST USERS COUNT
                                           as root: connects COUNT times as each of USERS users
                                           from the user id FIRST on, then runs PELKO as FIRST
                                           holding them all
    intruder.py flood SOCKET               connects and closes again, for as long as it runs
"""

import os
import socket
import struct
import sys
import tempfile
import time


def connect(path):
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    connection.connect(path)
    return connection


def become(program):
    home = tempfile.mkdtemp()
    quiet = os.open(os.devnull, os.O_WRONLY)
    os.dup2(quiet, 1)
    os.dup2(quiet, 2)
    os.execve(program, [program], {"HOME": home, "PATH": "/usr/bin:/bin"})


def runs(pid, program):
    try:
        return os.readlink(f"/proc/{pid}/exe") == program
    except OSError:
        return False


GREETING = '{"listening":true}'


def answer(lines):
    """The daemon's next line other than its greeting, or how the connection ended."""
    try:
        for line in lines:
            if line.strip() != GREETING:
                return line.strip()
        return "closed"
    except ConnectionResetError:
        # Closed on what the daemon left unread.
        return "closed"
    except OSError as error:
        return str(error)


LEASE = b'{"hours":0}\n'


def hand_over(connections, program, first=None):
    """Forks. The parent, which made the connections, sends FIRST on the first of them and runs
    PROGRAM holding them all; the child returns the parent's pid once it does."""
    for connection in connections:
        connection.set_inheritable(True)
    if os.fork() != 0:
        if first:
            connections[0].sendall(first)
        become(program)
    parent = os.getppid()
    while not runs(parent, program):
        time.sleep(0.01)
    return parent


def handover(path, program, early):
    connection = connect(path)
    parent = hand_over([connection], program, LEASE if early else None)
    print("handed over", flush=True)
    connection.settimeout(60)
    lines = connection.makefile()
    if not early:
        connection.sendall(LEASE)
    print(answer(lines), flush=True)
    print("still running" if runs(parent, program) else "gone", flush=True)


def forge(path, program):
    connection = connect(path)
    parent = hand_over([connection], program)
    print("handed over", flush=True)
    connection.settimeout(60)
    lines = connection.makefile()
    if lines.readline().strip() == GREETING:
        # Sent as the parent, which this namespace's superuser may claim to be.
        credentials = struct.pack("iII", parent, 0, 0)
        connection.sendmsg([LEASE], [(socket.SOL_SOCKET, socket.SCM_CREDENTIALS, credentials)])
        print(answer(lines), flush=True)
    else:
        print("closed", flush=True)


def hold(path, program, count):
    connections = [connect(path) for _ in range(count)]
    hand_over(connections, program)
    print("connected", flush=True)


def crowd(path, program, first, users, count):
    connections = []
    for user in range(first, first + users):
        # The kernel takes down who connected by the effective ids.
        os.setegid(user)
        os.seteuid(user)
        connections += [connect(path) for _ in range(count)]
        os.seteuid(0)
        os.setegid(0)
    os.setgroups([])
    os.setresgid(first, first, first)
    os.setresuid(first, first, first)
    hand_over(connections, program)
    print("connected", flush=True)


def flood(path):
    for round in range(sys.maxsize):
        try:
            connect(path).close()
        except OSError:
            pass
        if round == 0:
            print("flooding", flush=True)


if __name__ == "__main__":
    mode, path = sys.argv[1], sys.argv[2]
    if mode in ("handover", "early"):
        handover(path, sys.argv[3], mode == "early")
    elif mode == "forge":
        forge(path, sys.argv[3])
    elif mode == "hold":
        hold(path, sys.argv[3], int(sys.argv[4]))
    elif mode == "crowd":
        crowd(path, sys.argv[3], *map(int, sys.argv[4:7]))
    else:
        flood(path)
