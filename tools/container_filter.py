#!/usr/bin/python3
"""Runs a command under the system-call filter a container applies by
default to personality(): the calls that only ask, or that pick the Linux
personality (0, 8, 0x20000, 0x20008, 0xffffffff), go through; every other,
ADDR_NO_RANDOMIZE (`setarch -R`) among them, fails with EPERM, as in a
Docker container with its default profile.  The rest is not filtered.

    tools/container_filter.py COMMAND [ARG...]

Loads the filter itself (prctl, a classic BPF program: the kernel's own
interface, which libseccomp and Debian's python3-seccomp wrap; here it needs
no package), then execs COMMAND.  x86-64 calls only."""

import ctypes
import errno
import os
import platform
import struct
import sys

# The personalities a container's default profile lets through.
ALLOWED = (0x0, 0x8, 0x20000, 0x20008, 0xFFFFFFFF)

AUDIT_ARCH_X86_64 = 0xC000003E
NR_PERSONALITY = 135
PR_SET_NO_NEW_PRIVS, PR_SET_SECCOMP, SECCOMP_MODE_FILTER = 38, 22, 2
SECCOMP_RET_ALLOW, SECCOMP_RET_ERRNO = 0x7FFF0000, 0x00050000
# BPF: load a word of struct seccomp_data, compare and jump, return.
LD_ABS, JEQ, RET = 0x20, 0x15, 0x06
OFF_NR, OFF_ARCH, OFF_ARG0 = 0, 4, 16


def program():
    """(code, jt, jf, k) rows; the last row allows, the one before refuses.
    A jump skips jt or jf rows after its own."""
    n = len(ALLOWED)
    allow = 5 + n + 1
    rows = [(LD_ABS, 0, 0, OFF_ARCH), (JEQ, 0, allow - 2, AUDIT_ARCH_X86_64),
            (LD_ABS, 0, 0, OFF_NR), (JEQ, 0, allow - 4, NR_PERSONALITY),
            (LD_ABS, 0, 0, OFF_ARG0)]
    rows += [(JEQ, allow - (5 + i) - 1, 0, value) for i, value in enumerate(ALLOWED)]
    rows += [(RET, 0, 0, SECCOMP_RET_ERRNO | errno.EPERM), (RET, 0, 0, SECCOMP_RET_ALLOW)]
    return rows


def load_filter():
    if platform.machine() != "x86_64":
        raise SystemExit(f"container_filter: only for x86-64, not {platform.machine()}")
    rows = program()
    code = b"".join(struct.pack("=HBBI", *row) for row in rows)
    buffer = ctypes.create_string_buffer(code, len(code))

    class Prog(ctypes.Structure):
        _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_void_p)]

    prog = Prog(len(rows), ctypes.cast(buffer, ctypes.c_void_p))
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    if libc.prctl(PR_SET_NO_NEW_PRIVS, 1, None, 0, 0) != 0 or \
            libc.prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, ctypes.byref(prog), 0, 0) != 0:
        raise SystemExit(f"container_filter: cannot load the filter: {os.strerror(ctypes.get_errno())}")


def main():
    if len(sys.argv) < 2:
        print(__doc__.split("\n\n")[1].strip(), file=sys.stderr)
        return 2
    load_filter()
    os.execvp(sys.argv[1], sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
