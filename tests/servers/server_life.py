"""How long a test server lives: until its standard input closes (the test
that started it ended or closed it) or its time limit runs out, whichever
comes first."""

import sys
import threading


def wait_for_end(time_limit):
    done = threading.Event()

    def watch_stdin():
        try:
            sys.stdin.read()
        finally:
            done.set()

    threading.Thread(target=watch_stdin, daemon=True).start()
    done.wait(time_limit)
