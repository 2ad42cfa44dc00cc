"""Python children whose memory is capped, for tests that must not let a reader grow without end.

The cap is set by the child on itself once it runs, at the address space it holds by then plus
the room a test grants. A limit fixed before the child starts cannot work in every build: under
AddressSanitizer the interpreter reserves terabytes of shadow memory at start, which such a
limit refuses, and the child dies before it runs a line. Measured from inside, the reservation is
already made and the room is the same in every build.
"""

import sys

# Defines cap_memory(room_bytes) in the child's script.
_CAP_MEMORY = '''
def cap_memory(room_bytes):
    import resource
    with open("/proc/self/status") as status:
        size_kb = int(next(line for line in status if line.startswith("VmSize")).split()[1])
    resource.setrlimit(resource.RLIMIT_AS, ((size_kb << 10) + room_bytes, resource.RLIM_INFINITY))
'''


def python_child(script, *args):
    """The command that runs `script` with `args` in a fresh interpreter; the script calls
    cap_memory(room_bytes) where its capped part begins (after its imports, say)."""
    return [sys.executable, "-c", _CAP_MEMORY + script, *map(str, args)]
