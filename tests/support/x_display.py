"""A private X display for tests that drive a real window: Debian's Xvfb on a display
number the server picks itself (so parallel tests never collide), a light window
manager (openbox) so windows get frames, focus and a close action as on a desktop, and
xdotool, wmctrl and ImageMagick's import to find windows, answer them and photograph
them. Needs the Debian packages xvfb, openbox, xdotool, wmctrl and imagemagick.

    with XDisplay() as x:                      # XDisplayUnavailable when Xvfb cannot start
        child = subprocess.Popen([...], env=x.environment())
        window = x.wait_for_window(pid=child.pid)          # or name="exact title"
        x.window_name(window)                  # the title, as xdotool reads it back
        x.screenshot("dialog.png")             # the whole screen, trimmed to the windows
        x.press(window, "Escape")              # keys in xdotool's names: "Tab", "alt+F4"
        x.type_text(window, "1234")            # text typed as keystrokes
        x.close(window)                        # the window manager's close (as its X button)
        x.destroy(window)                      # XDestroyWindow from another client

Every process started here is stopped by its pid when the block ends (also on failure);
processes the caller starts are the caller's. Keys go through the XTEST extension to the
focused window after activating it, so the toolkit sees them as a person's typing and
not as synthetic events, which GTK ignores.
"""
import os
import select
import shutil
import subprocess
import time

_SCREEN = "1280x1024x24"


class XDisplayUnavailable(Exception):
    """Xvfb or the window manager could not start; the message says why."""


class XDisplay:
    def __init__(self, screen=_SCREEN, timeout=20.0):
        self.screen = screen
        self.timeout = timeout
        self.display = None  # ":N" once started
        self._processes = []

    # --- starting and stopping -------------------------------------------------------

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *_):
        self.stop()

    def _start(self):
        for tool in ("Xvfb", "openbox", "wmctrl", "xdotool", "import"):
            if shutil.which(tool) is None:
                raise XDisplayUnavailable(f"{tool} is not installed")
        # -displayfd: the server takes the first free display number and writes it to
        # the pipe once it accepts connections. -br: a black root window, so that a
        # screenshot trims down to the windows.
        read_end, write_end = os.pipe()
        try:
            server = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen,
                 "-nolisten", "tcp", "-br"],
                pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.PIPE)
        finally:
            os.close(write_end)
        self._processes.append(server)
        number = b""
        deadline = time.monotonic() + self.timeout
        with os.fdopen(read_end, "rb", buffering=0) as pipe:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([pipe], [], [], left)[0]:
                    raise XDisplayUnavailable(f"Xvfb gave no display within {self.timeout} s")
                chunk = pipe.read(64)
                if not chunk:
                    error = server.stderr.read().decode(errors="replace").strip()
                    raise XDisplayUnavailable(f"Xvfb could not start: {error[-500:]}")
                number += chunk
        server.stderr.close()
        self.display = ":" + number.decode().strip()

        manager = subprocess.Popen(["openbox", "--sm-disable"], env=self.environment(),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self._processes.append(manager)
        # wmctrl -m succeeds once a window manager has claimed the screen.
        self._wait(lambda: self._run("wmctrl", "-m", check=False).returncode == 0,
                   "openbox to manage the screen", XDisplayUnavailable)

    def stop(self):
        """Stops what this display started, newest first: terminate, then kill."""
        for process in reversed(self._processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self._processes.clear()

    def environment(self, base=None):
        """base (default: this process's environment) with DISPLAY set to this display,
        no Wayland display, and no accessibility bus to look for."""
        env = dict(os.environ if base is None else base)
        env.pop("WAYLAND_DISPLAY", None)
        env["DISPLAY"] = self.display
        env["NO_AT_BRIDGE"] = "1"
        return env

    # --- windows ---------------------------------------------------------------------

    def wait_for_window(self, pid=None, name=None, timeout=None):
        """The id of the first visible window of the process pid (by _NET_WM_PID) or
        with exactly the title name, once it is shown and focused; raises TimeoutError."""
        assert (pid is None) != (name is None), "give a pid or a name"
        query = ["--pid", str(pid)] if pid is not None else ["--name", f"^{_regex(name)}$"]
        found = []

        def shown():
            result = self._run("xdotool", "search", "--onlyvisible", *query, check=False)
            found[:] = result.stdout.split()
            return bool(found)

        self._wait(shown, f"a window of {'pid ' + str(pid) if pid else repr(name)}",
                   TimeoutError, timeout)
        window = found[0]
        self._activate(window)
        return window

    def window_name(self, window):
        return self._run("xdotool", "getwindowname", window).stdout.rstrip("\n")

    def press(self, window, *keys):
        self._activate(window)
        self._run("xdotool", "key", "--clearmodifiers", *keys)

    def type_text(self, window, text):
        self._activate(window)
        self._run("xdotool", "type", "--delay", "20", text)

    def close(self, window):
        """Asks the window manager to close the window, as its close button does."""
        self._run("wmctrl", "-i", "-c", window)

    def destroy(self, window):
        """Destroys the window from outside (XDestroyWindow), not asking its owner."""
        self._run("xdotool", "windowclose", window)

    def screenshot(self, path):
        """A PNG of the whole screen trimmed to what is on it (the black root cut away)."""
        self._run("import", "-window", "root", "-trim", "+repage", str(path))

    # --- helpers ---------------------------------------------------------------------

    def _activate(self, window):
        self._run("xdotool", "windowactivate", "--sync", window, check=False)

    def _run(self, *command, check=True):
        result = subprocess.run(command, env=self.environment(), stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=self.timeout)
        if check and result.returncode != 0:
            raise RuntimeError(f"{' '.join(command)} failed ({result.returncode}): "
                               f"{result.stderr.strip()}")
        return result

    def _wait(self, ready, what, error, timeout=None):
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while not ready():
            if time.monotonic() > deadline:
                raise error(f"no {what} within {self.timeout if timeout is None else timeout} s")
            time.sleep(0.05)


def _regex(text):
    """text as a POSIX extended regular expression matching itself (xdotool --name)."""
    return "".join("\\" + c if c in r".^$*+?()[]{}|\/" else c for c in text)
