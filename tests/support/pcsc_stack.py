"""What the tests that run their own PC/SC stack share: pcscd started in the foreground
with a private configuration of two vpcd readers on free neighbouring TCP ports, refused
when a pcscd the test did not start holds the machine's one socket, the bridge on pipes
as the browser starts it, and every child stopped by its pid.
tests/pcsc/pcsc_stack_test.py and tests/beid/beid_test.py import it."""
import ctypes
import json
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import time
import traceback

SKIPPED = 77
PCSCD_SOCKET = "/run/pcscd/pcscd.comm"
# The two slots of the vpcd reader that write_vpcd_config describes, as pcscd names them.
READERS = ["Virtual PCD 00 00", "Virtual PCD 00 01"]


class Skip(Exception):
    pass


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def die_with_parent():
    """Runs in each child before exec: the kernel kills it if this test dies."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def stop(process, sig=signal.SIGTERM):
    if process is None or process.poll() is not None:
        return
    process.send_signal(sig)
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def pcscd_processes():
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as comm:
                if comm.read().strip() == "pcscd":
                    pids.append(int(entry))
        except OSError:
            pass
    return pids


def free_port_pair():
    """A port p such that p and p + 1 are free: vpcd listens on one per reader slot."""
    for _ in range(100):
        with socket.socket() as first:
            first.bind(("", 0))
            port = first.getsockname()[1]
            if port >= 65535:
                continue
            with socket.socket() as second:
                try:
                    second.bind(("", port + 1))
                except OSError:
                    continue
                return port
    raise Failure("no two free neighbouring TCP ports")


def write_vpcd_config(work, port):
    """pcscd's reader configuration folder in work: one vpcd reader whose two slots
    listen on port and port + 1."""
    conf = os.path.join(work, "reader.conf.d")
    os.mkdir(conf)
    with open(os.path.join(conf, "vpcd"), "w") as reader:
        reader.write('FRIENDLYNAME "Virtual PCD"\n'
                     f"DEVICENAME /dev/null:0x{port:X}\n"
                     "LIBPATH /usr/lib/pcsc/drivers/serial/libifdvpcd.so\n"
                     f"CHANNELID 0x{port:X}\n")
    return conf


def launch_pcscd(pcscd, conf, nodelay_shim, log_path):
    """Starts pcscd in the foreground on the configuration folder conf, its output
    appended to log_path; skips when a pcscd this test did not start is running."""
    others = pcscd_processes()
    if others:
        raise Skip(f"a pcscd this test did not start is running (pid {others[0]}): "
                   f"there is one {PCSCD_SOCKET} per machine")
    # vpcd's socket sends small APDUs: without this every one waits ~40 ms.
    env = dict(os.environ, LD_PRELOAD=nodelay_shim)
    with open(log_path, "ab") as log:
        return subprocess.Popen([pcscd, "--foreground", "--info", "--config", conf],
                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                env=env, preexec_fn=die_with_parent)


def wait_until_ready(process, log_path):
    """Waits for the pcscd of launch_pcscd to say it serves."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        # Whether it ended is asked before its log is read, so that the log holds
        # everything it wrote when it did.
        ended = process.poll() is not None
        with open(log_path, errors="replace") as log:
            text = log.read()
        if ended:
            if "already exists" in text or "Another pcscd" in text:
                raise Skip("another pcscd holds " + PCSCD_SOCKET)
            raise Failure("pcscd ended at start:\n" + text)
        if "daemon ready" in text:
            return
        time.sleep(0.05)
    raise Failure("pcscd did not become ready within 10 s")


class Bridge:
    """The bridge on pipes, as the browser starts it; one frame in, one frame back."""

    def __init__(self, path, env, answer_seconds, finish_seconds):
        self.process = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env,
                                        preexec_fn=die_with_parent)
        self.answer_seconds = answer_seconds
        self.finish_seconds = finish_seconds
        self.count = 0

    def _read(self, size, deadline, seconds):
        data = b""
        out = self.process.stdout.fileno()
        while len(data) < size:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([out], [], [], left)[0]:
                raise Failure(f"no answer from the bridge within {seconds} s")
            chunk = os.read(out, size - len(data))
            if not chunk:
                raise Failure("the bridge ended its output")
            data += chunk
        return data

    def send(self, request_type, **fields):
        self.count += 1
        request_id = f"{request_type}-{self.count}"
        payload = json.dumps(dict(id=request_id, type=request_type, **fields)).encode()
        self.process.stdin.write(struct.pack("<I", len(payload)) + payload)
        self.process.stdin.flush()
        return request_id

    def receive(self, request_id, seconds=None):
        seconds = self.answer_seconds if seconds is None else seconds
        deadline = time.monotonic() + seconds
        length = struct.unpack("<I", self._read(4, deadline, seconds))[0]
        answer = json.loads(self._read(length, deadline, seconds))
        check(answer.get("id") == request_id, f"answer to another request: {answer}")
        del answer["id"]
        return answer

    def ask(self, request_type, **fields):
        return self.receive(self.send(request_type, **fields))

    def finish(self):
        _, err = self.process.communicate(timeout=self.finish_seconds)
        return self.process.returncode, err.decode(errors="replace")

    def close(self):
        stop(self.process, signal.SIGKILL)


def exit_status(run, passed):
    """Runs a test and gives its exit status, having said why it skipped or failed, or
    printed passed."""
    try:
        run()
    except Skip as skipped:
        print(f"SKIPPED: {skipped}")
        return SKIPPED
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    print(passed)
    return 0
