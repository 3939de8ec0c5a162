"""The progress bar of the evaluation entries, drawn as the orv command
draws its own: one line on standard error, "[####....] done/total what",
redrawn in place at most every 100 ms and always for the last item, and
removed when the stage ends. Only on a terminal, and never with --quiet."""
from __future__ import annotations

import sys
import time

WIDTH = 40
INTERVAL = 0.1  # seconds between redraws


class Progress:
    """One stage's bar. advance(n) records n more finished items; close()
    (or leaving the with block) removes the bar. Disabled, it does nothing."""

    def __init__(self, total: int, what: str = "", enabled: bool = True, stream=None):
        self.stream = sys.stderr if stream is None else stream
        self.total = int(total)
        self.what = what
        self.done = 0
        self.enabled = enabled and self.total > 0
        self._shown = False
        self._last = 0.0

    def advance(self, count: int = 1) -> None:
        if not self.enabled:
            return
        self.done = min(self.total, self.done + int(count))
        now = time.monotonic()
        if self.done < self.total and self._shown and now - self._last < INTERVAL:
            return
        self._last = now
        filled = self.done * WIDTH // self.total
        bar = "#" * filled + "." * (WIDTH - filled)
        suffix = f" {self.what}" if self.what else ""
        self.stream.write(f"\r[{bar}] {self.done}/{self.total}{suffix}")
        self.stream.flush()
        self._shown = True

    def close(self) -> None:
        if self._shown:
            self.stream.write("\r\033[K")
            self.stream.flush()
            self._shown = False

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def on_terminal(quiet: bool = False) -> bool:
    """Whether bars are drawn: standard error is a terminal and not quiet."""
    return not quiet and sys.stderr.isatty()


class Stages:
    """Bars for the stages of one run, all on or all off: stage(total, what)
    gives a Progress. None of it shows unless `enabled`."""

    def __init__(self, enabled: bool):
        self.enabled = enabled

    def stage(self, total: int, what: str = "") -> Progress:
        return Progress(total, what, self.enabled)


#: No bars at all: the default of every function that takes a `progress`.
OFF = Stages(False)
