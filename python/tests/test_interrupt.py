"""Ctrl-C during a long call: the library's progress callback lets Python
run its signal handlers on the main thread, so KeyboardInterrupt stops the
call where it is instead of after the whole picture."""
import signal
import subprocess
import sys

import pytest

# A picture that one thread takes half a minute or more to dither; the
# signal comes once the main thread is inside the library's call.
CHILD = r"""
import sys, threading, time
import numpy, ordered_dither

pixels = numpy.random.RandomState(1).randint(0, 256, (4096, 8192, 3), dtype=numpy.uint8)
main = threading.main_thread().ident

def tell_when_inside():
    while sys._current_frames()[main].f_code.co_name != "_dither":
        time.sleep(0.01)
    time.sleep(0.2)
    print("inside", flush=True)

threading.Thread(target=tell_when_inside, daemon=True).start()
try:
    ordered_dither.dither(pixels, "2b", threads=1)
except KeyboardInterrupt:
    print("interrupted", flush=True)
    sys.exit(3)
print("finished", flush=True)
"""


def test_ctrl_c_stops_a_long_dither():
    child = subprocess.Popen([sys.executable, "-c", CHILD], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        assert child.stdout.readline() == "inside\n", child.stderr.read()
        child.send_signal(signal.SIGINT)
        # Far less than the call takes: the interrupt ends it, not its end.
        out, err = child.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        pytest.fail("the dither went on after Ctrl-C")
    assert (out, child.returncode) == ("interrupted\n", 3), err

