#!/usr/bin/env python3
"""Password guessing against the real program, as a program on the till would do it.

Starts a copy of the built program with User and PasswordHash set, then:
  - "rotate": THREADS threads guess wrong passwords for SECONDS, each request from another
    loopback source address (127.x.y.z); prints the guesses per second that the service checked
    (answered 400) and how many it refused unchecked (429);
  - "till": one program guesses from 127.0.0.1 at 5 a second while the till logs in with the right
    password once a second, 20 times; prints how its logins were answered.

Usage: bench/login_guessing.py build/fiscal-bridge [rotate|till|both] [--seconds 10] [--threads 8]
Not part of ./test.sh.
"""

import argparse
import base64
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

PASSWORD = "Kassa 1: s3cret"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def login(port, password, source="127.0.0.1"):
    """One version request with the till's user and this password; the status, 0 for none."""
    credentials = base64.b64encode(f"till:{password}".encode()).decode()
    request = (f"GET /VIRAD/api/version HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
               f"Authorization: Basic {credentials}\r\n\r\n").encode()
    try:
        with socket.socket() as client:
            client.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            client.bind((source, 0))
            client.settimeout(30)
            client.connect(("127.0.0.1", port))
            client.sendall(request)
            answer = b""
            while chunk := client.recv(4096):
                answer += chunk
        return int(answer.split(b" ", 2)[1])
    except (OSError, ValueError, IndexError):
        return 0


class Service:
    """A copy of the program in a folder of its own, serving with --service."""

    def __init__(self, program):
        self.folder = tempfile.mkdtemp(prefix="fb-guess-")
        self.program = os.path.join(self.folder, "fiscal-bridge")
        shutil.copy(program, self.program)
        made = subprocess.run([self.program, "--hash-password"], input=PASSWORD + "\n",
                              capture_output=True, text=True, check=True)
        self.port = free_port()
        with open(self.program + ".ini", "w") as settings:
            settings.write(f"[Service]\nPort={self.port}\nUser=till\n"
                           f"PasswordHash={made.stdout.strip()}\n")
        self.log = open(os.path.join(self.folder, "stderr.log"), "w")
        self.process = subprocess.Popen([self.program, "--service"], cwd=self.folder,
                                        stdout=subprocess.DEVNULL, stderr=self.log)
        for _ in range(100):
            if login(self.port, PASSWORD) != 0:
                return
            time.sleep(0.1)
        raise RuntimeError("the program did not start")

    def close(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=30)
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def rotate(program, seconds, threads):
    service = Service(program)
    counts = {}
    lock = threading.Lock()
    deadline = time.monotonic() + seconds

    def guesser(index):
        rng = random.Random(index)
        attempt = 0
        while time.monotonic() < deadline:
            source = f"127.{rng.randrange(256)}.{rng.randrange(256)}.{rng.randrange(1, 255)}"
            status = login(service.port, f"guess-{index}-{attempt}", source)
            attempt += 1
            with lock:
                counts[status] = counts.get(status, 0) + 1

    workers = [threading.Thread(target=guesser, args=(i,)) for i in range(threads)]
    started = time.monotonic()
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    elapsed = time.monotonic() - started
    service.close()
    checked = counts.get(400, 0)
    print(f"rotate: {threads} threads, {elapsed:.1f} s, source addresses 127.x.y.z: "
          f"{checked / elapsed:.1f} guesses/s checked (400: {checked}, "
          f"429: {counts.get(429, 0)}, other: "
          f"{sum(v for k, v in counts.items() if k not in (400, 429))})")


def till(program):
    service = Service(program)
    stop = threading.Event()
    guesses = {}

    def guesser():
        attempt = 0
        while not stop.is_set():
            status = login(service.port, f"guess-{attempt}")
            attempt += 1
            guesses[status] = guesses.get(status, 0) + 1
            stop.wait(0.2)

    thread = threading.Thread(target=guesser)
    thread.start()
    time.sleep(2)  # the guesser has used its free tries
    answers = []
    for _ in range(20):
        answers.append(login(service.port, PASSWORD))
        time.sleep(1)
    stop.set()
    thread.join()
    service.close()
    print(f"till: 20 logins with the right password, one a second, while a program guessed "
          f"5 a second from 127.0.0.1: 200: {answers.count(200)}, 429: {answers.count(429)}, "
          f"other: {20 - answers.count(200) - answers.count(429)}; the guesser's answers: "
          f"{dict(sorted(guesses.items()))}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("mode", nargs="?", default="both", choices=["rotate", "till", "both"])
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--threads", type=int, default=8)
    arguments = parser.parse_args()
    if arguments.mode in ("rotate", "both"):
        rotate(arguments.program, arguments.seconds, arguments.threads)
    if arguments.mode in ("till", "both"):
        till(arguments.program)


if __name__ == "__main__":
    sys.exit(main())
