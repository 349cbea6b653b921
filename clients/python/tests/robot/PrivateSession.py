"""A private session for one suite: Xvfb on a free display number and a runtime directory of its own
(the bridge's sockets), DISPLAY and XDG_RUNTIME_DIR set for what the suite starts after it (the
server, the applications), so suites run in parallel by pabot share neither a screen nor their
Java applications. Only for this package's own suites."""

from __future__ import annotations

import os
import shutil
import subprocess
import tempfile
from typing import Dict, Optional

from robot.api.deco import keyword, library


@library(scope="SUITE", auto_keywords=False)
class PrivateSession:
    ROBOT_LISTENER_API_VERSION = 3

    def __init__(self) -> None:
        self.ROBOT_LIBRARY_LISTENER = self
        self._xvfb: Optional["subprocess.Popen[bytes]"] = None
        self._previous: Dict[str, Optional[str]] = {}
        self._runtime: Optional[str] = None

    @keyword
    def start_private_session(self) -> str:
        """Starts Xvfb on a display number it picks itself, makes a runtime directory, and returns
        the display (``:N``)."""
        read, write = os.pipe()
        # -displayfd: the server takes the first free number and writes it there once it listens.
        self._xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1200x24",
                                       "-nolisten", "tcp", "-noreset"], pass_fds=(write,),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as numbers:
            number = numbers.readline().strip()
        if not number:
            raise RuntimeError(f"Xvfb ended with status {self._xvfb.wait()} before it listened")
        self._runtime = tempfile.mkdtemp(prefix="corvane-suite-")  # mode 700, as the bridge wants it
        self._previous = {name: os.environ.get(name) for name in ("DISPLAY", "XDG_RUNTIME_DIR")}
        os.environ["DISPLAY"] = f":{number}"
        os.environ["XDG_RUNTIME_DIR"] = self._runtime
        return os.environ["DISPLAY"]

    def close(self) -> None:
        if self._xvfb is None:
            return
        self._xvfb.terminate()
        self._xvfb.wait()
        self._xvfb = None
        for name, value in self._previous.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        if self._runtime:
            shutil.rmtree(self._runtime, ignore_errors=True)
