#!/usr/bin/env python3
"""The Windows package, unpacked and run under Wine as a runner runs it.

Everything here uses only what the zip holds: the package is unpacked into a
folder with a non-ASCII name and started from there, on a private Xvfb with a
Wine prefix made afresh for the run. desktop_probe.exe plays the game (a window
showing the pictures the tests ask for) and the timer (a window holding the
keyboard focus that reports every key it gets); xdotool plays the user, through
the X server, as a real keyboard would.

Usage (scripts/test-windows-package.sh runs it):
  windows_package_test.py --zip ZIP --probe desktop_probe.exe --keeper KEEPER.exe
                          --session DIR --linux-tool vantrel-tool [unittest options]

The tests that fill a disk or make a folder read-only mount small file
systems: run as root, or in a namespace of one's own (unshare -rm).
"""

import argparse
import json
import os
import pickle
import queue
import random
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "link"))
import livesplit_timer  # noqa: E402  (LiveSplit's timer, shared with the link's fakes)

WINE_SESSION = os.path.join(HERE, "..", "platform", "win32", "wine-session")
PATIENCE = 60.0  # seconds; Wine and the machine's other work make starts slow
GAME_TITLE = "Speedgame — World 1"
GAME_WIDTH, GAME_HEIGHT = 320, 240

options = None  # the command line's paths, set in main()


# ---------------------------------------------------------------------------
# Pictures

def game_picture(seed):
    """Blocks of 16 x 16 pixels in eight pure colours chosen by `seed`, as
    rows of (blue, green, red) bytes. Two seeds give pictures far apart by
    every comparison method."""
    rng = random.Random(seed * 7919 + 17)
    blocks = [[rng.randrange(8) for _ in range(GAME_WIDTH // 16)] for _ in range(GAME_HEIGHT // 16)]
    rows = []
    for y in range(GAME_HEIGHT):
        row = bytearray()
        for x in range(GAME_WIDTH):
            colour = blocks[y // 16][x // 16]
            row += bytes((255 if colour & 1 else 0, 255 if colour & 2 else 0, 255 if colour & 4 else 0))
        rows.append(bytes(row))
    return rows


def write_png(path, rows):
    """An 8-bit RGB PNG of (blue, green, red) rows."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = bytearray()
    for row in rows:
        raw.append(0)
        for i in range(0, len(row), 3):
            raw += bytes((row[i + 2], row[i + 1], row[i]))
    header = struct.pack(">IIBBBBB", len(rows[0]) // 3, len(rows), 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw)))
                + chunk(b"IEND", b""))


def write_raw(path, rows):
    with open(path, "wb") as f:
        f.write(b"".join(rows))


def settings_list(split_folder, title, region, threshold=0.9, pause=0.0):
    """A settings list as the program keeps it; the timer's keys are F1 to F5."""
    x, y, width, height = region
    return [split_folder, threshold, 0, pause, 60.0, "f1", "f2", "f3", "f4", "f5",
            x, y, width, height, title, 0, 0, 0, 0, 0]


def write_settings(path, values):
    # The settings format is version 3 of Python's pickle stream.
    with open(path, "wb") as f:
        pickle.dump(values, f, protocol=3)


def windows_path(path):
    """`path` as the Windows programs see it: Wine's drive Z: is the root."""
    return "Z:" + path.replace("/", "\\")


# ---------------------------------------------------------------------------
# The Wine session and the probe

def session(*args, **kwargs):
    return subprocess.run([WINE_SESSION, *args], check=True, **kwargs)


def wine(program, *args, cwd=None, **kwargs):
    """Starts a Windows program in the session."""
    return subprocess.Popen([WINE_SESSION, "run", options.session, program, *args], cwd=cwd, **kwargs)


def tools():
    """How to run vantrel-tool: the Linux build's, and the package's under Wine."""
    return {"linux": [options.linux_tool],
            "windows": [WINE_SESSION, "run", options.session, os.path.join(package_dir, "vantrel-tool.exe")]}


def x_environment():
    with open(os.path.join(options.session, "display")) as f:
        return dict(os.environ, DISPLAY=":" + f.read().strip())


def user_presses(*keys):
    """The user at the keyboard: xdotool through the X server."""
    subprocess.run(["xdotool", "key", "--delay", "30", *keys], env=x_environment(), check=True)


def screenshot(name):
    """The session's screen as a PNG beside the session, for a failure's
    report; where it is, or why there is none."""
    path = os.path.join(options.session, name.rsplit(".", 1)[-1] + ".png")
    done = subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-i", x_environment()["DISPLAY"],
                           "-frames:v", "1", path], capture_output=True, text=True)
    return path if done.returncode == 0 else "(none: %s)" % done.stderr.strip()


class Window:
    def __init__(self, line):
        head = line.split(" ", 7)
        self.handle = head[1]
        self.x, self.y = int(head[3]), int(head[4])
        self.size = tuple(int(v) for v in head[5].split("x"))
        self.whole_size = tuple(int(v) for v in head[6].split("x"))
        self.title = head[7] if len(head) > 7 else ""

    def __repr__(self):
        return "%r %dx%d" % (self.title, *self.size)


class Probe:
    """desktop_probe.exe: the game, the timer and a look at the desktop."""

    def __init__(self):
        self.process = wine(options.probe, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            encoding="utf-8", errors="replace")
        self.answers = queue.Queue()
        self.keys = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        assert self._answer() == "ready", "desktop_probe did not start"

    def _read(self):
        for line in self.process.stdout:
            line = line.rstrip("\r\n")
            (self.keys if line.startswith("key ") else self.answers).put(line)
        self.answers.put("(the probe ended)")

    def _answer(self):
        return self.answers.get(timeout=PATIENCE)

    def ask(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        answer = self._answer()
        if answer.startswith("error:"):
            raise AssertionError("desktop_probe: " + answer)
        return answer

    def windows(self):
        self.process.stdin.write("windows\n")
        self.process.stdin.flush()
        found = []
        while (line := self._answer()) != "end":
            found.append(Window(line))
        return found

    def wait_for_window(self, title, size=None, not_in=(), timeout=PATIENCE):
        """The first visible window titled `title` (of `size` inside, when
        given) that is not one of `not_in`."""
        ignored = {w.handle for w in not_in}
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for w in self.windows():
                if w.title == title and (size is None or w.size == size) and w.handle not in ignored:
                    return w
            time.sleep(0.2)
        raise AssertionError("no window %r%s; there are: %r" % (title, " of %dx%d" % size if size else "",
                                                                 self.windows()))

    def wait_until_gone(self, window, timeout=PATIENCE):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if window.handle not in {w.handle for w in self.windows()}:
                return True
            time.sleep(0.2)
        return False

    def show(self, rows):
        path = os.path.join(options.scratch, "picture.raw")
        write_raw(path, rows)
        self.ask("show " + windows_path(path))

    def next_keys(self, count, timeout=PATIENCE):
        """The timer's next `count` key presses (fewer when they do not come),
        as "f1", or "f1 (while down)" for a press while the key was down."""
        got = []
        end = time.monotonic() + timeout
        while len(got) < count:
            try:
                got.append(self.keys.get(timeout=max(0.0, end - time.monotonic()))[4:])
            except queue.Empty:
                break
        return got

    def quit(self):
        try:
            self.process.stdin.write("quit\n")
            self.process.stdin.flush()
            self.process.wait(timeout=PATIENCE)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()


def setUpModule():
    global probe, package_dir
    options.scratch = tempfile.mkdtemp(prefix="vantrel-package-")
    # Any folder: a name beyond ASCII, with a space.
    package_dir = os.path.join(options.scratch, "Spiele Ünïcode")
    with zipfile.ZipFile(options.zip) as z:
        z.extractall(package_dir)
    package_dir = os.path.join(package_dir, "Vantrel")
    # A fresh Wine prefix: nothing installed by an earlier run can help.
    shutil.rmtree(os.path.join(options.session, "prefix"), ignore_errors=True)
    session("start", options.session, options.keeper,
            env=dict(os.environ, VANTREL_TEST_SCREEN="1920x1080x24"))
    probe = Probe()


def tearDownModule():
    probe.quit()
    session("stop", options.session)
    shutil.rmtree(options.scratch, ignore_errors=True)


class Vantrel:
    """The packaged vantrel.exe started in `work`."""

    def __init__(self, work, *args):
        self.process = wine(os.path.join(package_dir, "vantrel.exe"), *args, cwd=work,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def wait(self, timeout=PATIENCE):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


MAIN_WINDOW_SIZE = (622, 490)


# ---------------------------------------------------------------------------

class StartAndClose(unittest.TestCase):
    def test_empty_folder_shows_the_message_then_the_window_and_closes_cleanly(self):
        work = tempfile.mkdtemp(dir=options.scratch)
        vantrel = Vantrel(work)
        try:
            box = probe.wait_for_window("Error")
            self.assertNotIn("Vantrel", [w.title for w in probe.windows()], "the window came before the message")
            probe.ask("post-key %s enter" % box.handle)
            main = probe.wait_for_window("Vantrel", MAIN_WINDOW_SIZE)
            self.assertTrue(probe.wait_until_gone(box))

            # Closing the untouched window asks about "Untitled"; No quits.
            probe.ask("close " + main.handle)
            question = probe.wait_for_window("Vantrel", not_in=[main])
            self.assertNotEqual(question.size, MAIN_WINDOW_SIZE)
            probe.ask("post-key %s n" % question.handle)
            self.assertEqual(vantrel.wait(), 0)
        finally:
            vantrel.kill()


class GameAndTimer(unittest.TestCase):
    """The game window and the timer, with a folder of split images."""

    def setUp(self):
        self.work = tempfile.mkdtemp(dir=options.scratch)
        self.splits = os.path.join(self.work, "splits")
        os.mkdir(self.splits)
        if not hasattr(GameAndTimer, "region"):
            left, top = (int(v) for v in probe.ask("game " + GAME_TITLE).split()[1:])
            GameAndTimer.region = (left, top, GAME_WIDTH, GAME_HEIGHT)
            probe.ask("timer")
        probe.show(game_picture(0))
        self.vantrel = None

    def tearDown(self):
        if self.vantrel:
            self.vantrel.kill()
        while not probe.keys.empty():
            probe.keys.get()

    def add_image(self, name, seed):
        write_png(os.path.join(self.splits, name), game_picture(seed))

    def start(self):
        write_settings(os.path.join(self.work, "settings.pkl"),
                       settings_list(windows_path(self.splits) + "\\", GAME_TITLE, GameAndTimer.region))
        self.vantrel = Vantrel(self.work)
        probe.wait_for_window("Vantrel", MAIN_WINDOW_SIZE)
        self.assertNotIn("Error", [w.title for w in probe.windows()], "a message box at start-up")
        self.assertEqual(probe.ask("focus-timer"), "focused yes")

    def press(self, *keys):
        """The user presses keys; the timer gets them too."""
        user_presses(*keys)
        self.timer_gets(*(k.lower() for k in keys))

    def timer_gets(self, *keys):
        got = probe.next_keys(len(keys))
        if [k.split(" ")[0] for k in got] != list(keys):
            self.fail("the timer got %r instead of %r; the windows: %r; the screen: %s"
                      % (got, list(keys), probe.windows(), screenshot(self.id())))

    def timer_got_nothing_else(self):
        self.press("F12")


class EndToEnd(GameAndTimer):
    """A run against the game window; the timer must get exactly the keys a
    run owes it, in order: F1 split, F2 reset, F5 pause."""

    def test_full_run_gives_the_timer_every_key_in_order(self):
        self.add_image("01 start.png", 1)
        self.add_image("02 loading {d}.png", 2)
        self.add_image("03 level.png", 2)  # matches as soon as the dummy has passed
        self.add_image("04 boss #300#.png", 4)
        self.add_image("05 cutscene {p}.png", 5)
        self.add_image("06 laps @3@.png", 6)
        self.add_image("07 end.png", 7)
        self.start()

        self.press("F1")  # the split key starts the run
        probe.show(game_picture(1))
        self.timer_gets("f1")
        probe.show(game_picture(2))  # the dummy passes without a key, the next image splits
        self.timer_gets("f1")
        probe.show(game_picture(4))  # after its delay
        self.timer_gets("f1")
        probe.show(game_picture(5))  # the pause key instead of the split key
        self.timer_gets("f5")
        probe.show(game_picture(6))  # three splits on the one picture
        self.timer_gets("f1", "f1", "f1")
        probe.show(game_picture(7))  # the last split ends the run
        self.timer_gets("f1")

        # Idle again: the split key starts a new run from the first image.
        probe.show(game_picture(1))
        self.press("F1")
        self.timer_gets("f1")
        self.timer_got_nothing_else()

    def test_capture_of_the_game_window_is_its_picture(self):
        # vantrel-tool.exe captures through the same Win32 capture as a run.
        probe.show(game_picture(3))
        expected = os.path.join(self.work, "expected.png")
        write_png(expected, game_picture(3))
        done = subprocess.run([*tools()["windows"], "capture", "--title", GAME_TITLE, "--region",
                               ",".join(map(str, GameAndTimer.region)), "captured.png"],
                              cwd=self.work, capture_output=True, timeout=PATIENCE)
        self.assertEqual(done.returncode, 0, done.stderr)
        compared = subprocess.run([options.linux_tool, "compare", "captured.png", expected], cwd=self.work,
                                  capture_output=True, check=True, text=True).stdout
        self.assertEqual([json.loads(line)["similarity"] for line in compared.splitlines()], [1.0, 1.0, 1.0])

    def test_reset_image_presses_reset_and_ends_the_run(self):
        for n in (1, 2, 3):
            self.add_image("%d.png" % n, n)
        self.add_image("reset (0.9).png", 9)
        self.start()

        self.press("F1")
        probe.show(game_picture(1))
        self.timer_gets("f1")
        probe.show(game_picture(9))
        self.timer_gets("f2")

        # The run has ended: image 1's picture splits only once a new run starts.
        probe.show(game_picture(1))
        self.press("F1")
        self.timer_gets("f1")
        self.timer_got_nothing_else()


class FakeLiveSplitServer:
    """LiveSplit's TCP server as its protocol is described: one command a line,
    a reply to the commands that read the timer, nothing to the others."""

    READING = {"getsplitindex", "getcurrenttimerphase", "ping"}

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.timer = livesplit_timer.Timer()
        self.commands = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _serve(self, connection):
        with connection, connection.makefile("rb") as lines:
            for line in lines:
                reply = self.act(line.decode("utf-8").strip("\r\n"))
                if reply is not None:
                    connection.sendall(reply.encode("utf-8") + b"\r\n")

    def act(self, command):
        """Carries out a command, Vantrel's or the runner's; the reply, if any."""
        with self.lock:
            self.commands.append(command)
            return self.timer.take(command)

    def controls(self):
        """The commands that act on the timer, in order."""
        with self.lock:
            return [c for c in self.commands if c not in self.READING]

    def polls(self):
        with self.lock:
            return self.commands.count("getsplitindex")

    def close(self):
        self.listener.close()


class TimerLinkUnderWine(GameAndTimer):
    """The packaged program linked to LiveSplit's TCP server instead of
    pressing keys, and driven by the packaged vantrel-tool.exe's control
    command through its named pipe."""

    def setUp(self):
        super().setUp()
        self.server = FakeLiveSplitServer()

    def tearDown(self):
        super().tearDown()
        self.server.close()

    def wait_for(self, condition, what):
        end = time.monotonic() + PATIENCE
        while not condition():
            if time.monotonic() > end:
                self.fail("%s; the timer got %r; the screen: %s" % (what, self.server.commands,
                                                                    screenshot(self.id())))
            time.sleep(0.1)

    def timer_controlled(self, *commands):
        self.wait_for(lambda: len(self.server.controls()) >= len(commands), "not the commands %r" % (commands,))
        self.assertEqual(self.server.controls(), list(commands))

    def control(self, action):
        done = subprocess.run([*tools()["windows"], "control", action], capture_output=True, timeout=PATIENCE)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_a_run_over_the_link_follows_the_timer_and_the_control_command(self):
        self.add_image("01 start.png", 1)
        self.add_image("02 cutscene {p}.png", 5)
        self.add_image("03 cutscene end {p}.png", 6)
        self.add_image("04 level.png", 3)
        self.add_image("05 end.png", 7)
        write_settings(os.path.join(self.work, "settings.pkl"),
                       settings_list(windows_path(self.splits) + "\\", GAME_TITLE, GameAndTimer.region))
        self.vantrel = Vantrel(self.work, "--timer", "livesplit-tcp://127.0.0.1:%d" % self.server.port)
        probe.wait_for_window("Vantrel")
        self.assertNotIn("Error", [w.title for w in probe.windows()], "a message box at start-up")
        self.wait_for(lambda: self.server.polls() >= 2, "Vantrel does not read the timer")

        # The runner starts the timer: the run starts with it.
        self.server.act("starttimer")
        probe.show(game_picture(1))
        self.timer_controlled("starttimer", "split")
        probe.show(game_picture(5))
        self.timer_controlled("starttimer", "split", "pause")
        probe.show(game_picture(6))
        self.timer_controlled("starttimer", "split", "pause", "resume")
        # The level's image is skipped: the end's picture splits at once.
        self.control("skip")
        probe.show(game_picture(7))
        self.timer_controlled("starttimer", "split", "pause", "resume", "split")
        self.assertEqual((self.server.timer.phase, self.server.timer.index), ("Running", 2))
        # The timer's keys went nowhere: with a link nothing is pressed.
        self.assertEqual(probe.ask("focus-timer"), "focused yes")
        self.timer_got_nothing_else()


class SaveSettingsKeepsTheOldFile(unittest.TestCase):
    """File > Save Settings where the file cannot be written: an error box,
    and the old file as it was."""

    def setUp(self):
        self.work = tempfile.mkdtemp(dir=options.scratch)
        self.disk = os.path.join(self.work, "disk")
        os.mkdir(self.disk)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", self.disk],
                          stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("mounting a small file system is not allowed here (run as root or in unshare -rm)")
        self.addCleanup(subprocess.run, ["umount", "-l", self.disk])
        os.mkdir(os.path.join(self.disk, "splits"))
        write_png(os.path.join(self.disk, "splits", "1.png"), game_picture(1))
        # A threshold the window shows otherwise than the file holds it, so
        # that a save would change the bytes.
        write_settings(os.path.join(self.disk, "settings.pkl"),
                       settings_list(windows_path(self.disk) + "\\splits\\", GAME_TITLE, (0, 0, 64, 48), 0.8))
        with open(os.path.join(self.disk, "settings.pkl"), "rb") as f:
            self.original = f.read()

    def fill_disk(self):
        filler = os.open(os.path.join(self.disk, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            while os.write(filler, b"\0" * 4096) > 0:
                pass
        except OSError:
            pass  # full
        finally:
            os.close(filler)

    def make_read_only(self):
        subprocess.run(["mount", "-o", "remount,ro", self.disk], check=True)

    def save_settings(self):
        """Starts the program in the folder and saves with File > Save
        Settings, with the mouse and the keyboard, as a user does; whether an
        error box showed."""
        vantrel = Vantrel(self.disk)
        try:
            main = probe.wait_for_window("Vantrel", MAIN_WINDOW_SIZE)
            self.assertNotIn("Error", [w.title for w in probe.windows()], "a message box at start-up")
            probe.ask("click %d %d" % (main.x + 18, main.y + 10))
            time.sleep(1.0)  # the menu opens
            probe.ask("press down enter")
            try:
                probe.wait_for_window("Error", timeout=10)
                return True
            except AssertionError:
                return False
        finally:
            vantrel.kill()

    def check_old_file_kept(self):
        entries = sorted(os.listdir(self.disk))
        self.assertTrue(self.save_settings(), "no error box")
        with open(os.path.join(self.disk, "settings.pkl"), "rb") as f:
            self.assertEqual(f.read(), self.original)
        self.assertEqual(sorted(os.listdir(self.disk)), entries, "a file left behind")

    def test_in_a_writable_folder_the_file_is_replaced(self):
        # The same steps where the save can succeed: a new file takes the
        # old one's place.
        before = os.stat(os.path.join(self.disk, "settings.pkl")).st_ino
        self.assertFalse(self.save_settings(), "an error box")
        self.assertNotEqual(os.stat(os.path.join(self.disk, "settings.pkl")).st_ino, before)

    def test_on_a_full_disk(self):
        self.fill_disk()
        self.check_old_file_kept()

    def test_in_a_read_only_folder(self):
        self.make_read_only()
        self.check_old_file_kept()


# ---------------------------------------------------------------------------
# vantrel-tool.exe against the Linux build

class ToolAnswersAsOnLinux(unittest.TestCase):
    """The same command in the same folder gives the same answer and exit
    status from the packaged vantrel-tool.exe and the Linux vantrel-tool."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(dir=options.scratch)
        folder = os.path.join(cls.work, "Späße ✓")
        os.mkdir(folder)
        for seed, name in ((1, "01 start.png"), (2, "02 boss (0.95) [2.5] #300#.png"),
                           (3, "03 loading {d}.png"), (4, "04 laps @3@ {p}.png"), (9, "reset.png")):
            write_png(os.path.join(folder, name), game_picture(seed))
        with open(os.path.join(folder, "05 broken.png"), "wb") as f:
            f.write(b"not a picture")
        write_png(os.path.join(cls.work, "a.png"), game_picture(1))
        write_png(os.path.join(cls.work, "b.png"), game_picture(2))
        write_settings(os.path.join(cls.work, "python.pkl"),
                       settings_list("C:\\Läufe\\splits\\", "Spiel — Welt 1", (10, 20, 300, 200), 0.85, 2.5))
        # An 18-entry file of the older form.
        write_settings(os.path.join(cls.work, "older.pkl"),
                       settings_list("C:\\splits\\", "Game", (0, 0, 640, 480))[:9] +
                       [0, 0, 640, 480, "Game", 0, 0, 0, 0])

    def both(self, args, stdin=None):
        answers = []
        for command in (tools()["linux"], tools()["windows"]):
            done = subprocess.run([*command, *args], cwd=self.work, input=stdin, capture_output=True,
                                  timeout=PATIENCE)
            answers.append((done.returncode, done.stdout.replace(b"\r\n", b"\n").decode("utf-8")))
        return answers

    def test_table(self):
        cases = [
            ["name", "01 boss (0.95) [2.5] #300# @3@ {dp}.png", "reset.png", "x {b}.jpg"],
            ["compare", "a.png", "b.png"],
            ["compare", "a.png", "a.png"],
            ["compare", "--method", "histograms", "a.png", "b.png"],
            ["compare", "--method", "phash", "a.png", "b.png"],
            ["compare", "a.png", "missing.png"],
            ["check", "Späße ✓"],
            ["check", "Späße ✓", "--custom-thresholds", "--pause-key-set", "--reset-key-set"],
            ["check", "no such folder"],
            ["settings", "show", "python.pkl"],
            ["settings", "show", "older.pkl"],
            ["settings", "show", "a.png"],
        ]
        for args in cases:
            with self.subTest(args=args):
                linux, windows = self.both(args)
                self.assertEqual(windows, linux)

    def test_settings_write_round_trip(self):
        _, shown = self.both(["settings", "show", "python.pkl"])[0]
        for system, command in tools().items():
            subprocess.run([*command, "settings", "write", system + ".pkl"], cwd=self.work, input=shown.encode(),
                           check=True, timeout=PATIENCE)
        with open(os.path.join(self.work, "linux.pkl"), "rb") as f:
            linux = f.read()
        with open(os.path.join(self.work, "windows.pkl"), "rb") as f:
            windows = f.read()
        self.assertEqual(windows, linux)
        with open(os.path.join(self.work, "python.pkl"), "rb") as f:
            self.assertEqual(pickle.loads(windows), pickle.load(f))

    def test_replay_of_a_video(self):
        if not shutil.which("ffmpeg"):
            self.skipTest("no ffmpeg to make the video")
        frames = os.path.join(self.work, "frames")
        os.makedirs(frames, exist_ok=True)
        # Two seconds of each picture at 10 frames a second.
        for i, seed in enumerate([0] * 10 + [1] * 20 + [0] * 10 + [2] * 20 + [4] * 20):
            write_png(os.path.join(frames, "%03d.png" % i), game_picture(seed))
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-framerate", "10", "-i",
                        os.path.join(frames, "%03d.png"), "-c:v", "mjpeg", "-q:v", "2",
                        os.path.join(self.work, "run.avi")], check=True)
        replay_splits = os.path.join(self.work, "replay splits")
        os.makedirs(replay_splits, exist_ok=True)
        for seed, name in ((1, "1.png"), (2, "2 {d}.png"), (4, "3.png")):
            write_png(os.path.join(replay_splits, name), game_picture(seed))
        answers = self.both(["replay", "run.avi", "--folder", "replay splits", "--region", "0,0,320,240"])
        self.assertEqual(answers[0][0], 0, answers[0][1])

        def without_wall_time(answer):
            status, text = answer
            lines = [json.loads(line) for line in text.splitlines()]
            for line in lines:
                for wall_time in ("elapsed_seconds", "frames_per_second"):
                    line.get("summary", {}).pop(wall_time, None)
            return status, lines

        linux, windows = (without_wall_time(a) for a in answers)
        self.assertEqual(windows, linux)

        # The report: the same similarities, and a plot per image that is a
        # picture of the report's size.
        for report in ("report linux", "report windows"):
            shutil.rmtree(os.path.join(self.work, report), ignore_errors=True)
        tool = {"report " + system: command for system, command in tools().items()}
        for report, command in tool.items():
            done = subprocess.run([*command, "replay", "run.avi", "--folder", "replay splits", "--region",
                                   "0,0,320,240", "--report", report], cwd=self.work, capture_output=True,
                                  timeout=PATIENCE)
            self.assertEqual(done.returncode, 0, done.stderr)
        listing = {r: sorted(os.listdir(os.path.join(self.work, r))) for r in tool}
        self.assertEqual(listing["report windows"], listing["report linux"])
        # The same similarities at the same frame times; a time may differ in
        # its last bit (FFmpeg computes it from the frame's timestamp, the
        # Windows reader from its number).
        tables = {}
        for report in tool:
            with open(os.path.join(self.work, report, "similarity.csv"), encoding="utf-8") as f:
                tables[report] = [line.split(",") for line in f.read().splitlines()]
        linux_table, windows_table = tables["report linux"], tables["report windows"]
        self.assertEqual(windows_table[0], linux_table[0])
        self.assertEqual(len(windows_table), len(linux_table))
        for linux_row, windows_row in zip(linux_table[1:], windows_table[1:]):
            self.assertAlmostEqual(float(windows_row[0]), float(linux_row[0]), delta=1e-9)
            self.assertEqual(windows_row[1:], linux_row[1:])
        plots = [n for n in listing["report windows"] if n.endswith(".png")]
        self.assertEqual(len(plots), 3, listing)
        for name in plots:
            with open(os.path.join(self.work, "report windows", name), "rb") as f:
                header = f.read(24)
            self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(struct.unpack(">II", header[16:24]), (1000, 420), name)


def main():
    global options
    parser = argparse.ArgumentParser()
    parser.add_argument("--zip", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--keeper", required=True)
    parser.add_argument("--session", required=True)
    parser.add_argument("--linux-tool", required=True)
    options, rest = parser.parse_known_args()
    for name in ("zip", "probe", "keeper", "session", "linux_tool"):
        setattr(options, name, os.path.abspath(getattr(options, name)))
    os.makedirs(options.session, exist_ok=True)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
