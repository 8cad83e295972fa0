#!/usr/bin/env python3
"""The game on a desktop at rest and with a piece in motion.

Starts the release program under an X server of its own (Xvfb, no window
manager, which has no vertical blank: the minimum frame time paces the loop
there) with a freshly made DATA directory and the shipped configuration: in
a window on a 1920 x 1080 screen, and full screen with page flipping
(FULL_SCREEN = 1, NEED_FLIP = 1) on a 1920 x 1080 and a 3840 x 2160 screen
(where the 800 x 600 picture is shown 3 times as large). For each it prints:
  - the processor time of the whole process (all threads) over five idle
    seconds, as a percentage of one core, and the frames presented a second;
  - with one piece walking across the board: the frames presented, and how
    long after the frame that drew a change it reached the screen, against
    the configured frame time;
  - how long another client of the same X server waits for an answer (a
    GetInputFocus round trip on a connection of its own, one about every
    millisecond: its 99th percentile and longest, and the share of the time
    it spent waiting for answers) while the game rests, while it redraws
    every frame (the pointer moving over its picture), and on the same
    server with no game, the pointer moving the same way; beside the
    redrawing game also the processor time of the game (all its threads) and
    of the X server, as percentages of one core.
The program writes one line per present ("<ms> <ms since the change>") to
the file named by PLATFORM_PRESENT_LOG.

Usage: desktop_figures.py <program> <make_assets>
"""
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

IDLE_SECONDS = 5.0
ROUND_TRIP_SECONDS = 4.0
CELL = 30
BOARD = 12


def start_xvfb(geometry):
    """An X server of the script's own; it does not reset when the game,
    its last client, ends, so that the measurement with no game that follows
    finds it taking connections."""
    r, w = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-screen", "0", geometry, "-nolisten", "tcp", "-noreset"],
        pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    os.close(r)
    if not number.strip():
        proc.kill()
        raise RuntimeError("Xvfb did not start")
    return proc, ":" + number.decode().strip()


class XClient:
    """A bare connection to the X server of `display` (":N"), speaking the
    protocol itself: another program on the player's desktop."""

    def __init__(self, display):
        number = display.lstrip(":").split(".")[0]
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(10)
        self.sock.connect(f"/tmp/.X11-unix/X{number}")
        # Little-endian, protocol 11.0, no authorisation (Xvfb's local clients need none).
        self.sock.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
        head = self.read(8)
        if head[0] != 1:
            raise RuntimeError("the X server refused the connection")
        self.read(struct.unpack("<H", head[6:8])[0] * 4)

    def read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise RuntimeError("the X server closed the connection")
            data += chunk
        return data

    def round_trip_ms(self):
        """One GetInputFocus request and its 32-byte answer (no event or
        error comes on this connection: it asks for none)."""
        t0 = now_ms()
        self.sock.sendall(struct.pack("<BxH", 43, 1))
        self.read(32)
        return now_ms() - t0

    def close(self):
        self.sock.close()


class RoundTrips:
    """Round trips of another client over some seconds, in ms, sorted, and
    the share of that time it spent waiting for answers."""

    def __init__(self, display, seconds):
        client = XClient(display)
        try:
            trips = []
            start = now_ms()
            end = start + seconds * 1e3
            while now_ms() < end:
                trips.append(client.round_trip_ms())
                time.sleep(0.001)
            self.trips = sorted(trips)
            self.waiting = 100.0 * sum(trips) / (now_ms() - start)
        finally:
            client.close()

    def p99(self):
        return percentile(self.trips, 99)

    def text(self):
        return (f"p99 {self.p99():.2f} ms, waiting {self.waiting:.1f} % of the time "
                f"(longest {self.trips[-1]:.2f} ms, {len(self.trips)} trips)")


def percentile(sorted_values, p):
    return sorted_values[min(len(sorted_values) - 1, int(len(sorted_values) * p / 100))]


def move_pointer(env, box, seconds):
    """Moves the pointer to and fro over the rectangle `box` (x, y, w, h)
    for about `seconds`, one step every 10 ms."""
    x, y, w, h = box
    steps = []
    for i in range(int(seconds * 100)):
        t = i % 200
        px = x + w // 4 + (w // 2) * (t if t < 100 else 200 - t) // 100
        steps += ["mousemove", str(px), str(y + h // 2), "sleep", "0.01"]
    subprocess.run(["xdotool"] + steps, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def report_round_trips(env, log, box, label, game_pid, xvfb_pid):
    """Another client's round trips beside the game at rest and redrawing;
    the redrawing's figures."""
    resting = RoundTrips(env["DISPLAY"], ROUND_TRIP_SECONDS)
    mover = threading.Thread(target=move_pointer, args=(env, box, ROUND_TRIP_SECONDS + 0.5))
    m0 = now_ms()
    game0, x0 = cpu_ticks(game_pid), cpu_ticks(xvfb_pid)
    mover.start()
    redrawing = RoundTrips(env["DISPLAY"], ROUND_TRIP_SECONDS)
    m1 = now_ms()
    game1, x1 = cpu_ticks(game_pid), cpu_ticks(xvfb_pid)
    mover.join()
    seconds = (m1 - m0) / 1e3
    ticks = os.sysconf("SC_CLK_TCK")
    frames = sum(1 for p in presents(log) if m0 <= p[0] < m1)
    game_cpu = 100.0 * (game1 - game0) / ticks / seconds
    x_cpu = 100.0 * (x1 - x0) / ticks / seconds
    print(f"{label}, another client's round trip beside the resting game: {resting.text()}")
    print(f"{label}, another client's round trip beside the redrawing game "
          f"({frames / seconds:.1f} frames presented a second, the pointer moving; the game "
          f"{game_cpu:.0f} % of one core, the X server {x_cpu:.0f} %): {redrawing.text()}")
    return redrawing


def report_no_game(env, box, label, redrawing):
    """The same round trips with no game, the pointer moving the same way,
    and how far the redrawing game's are from them."""
    mover = threading.Thread(target=move_pointer, args=(env, box, ROUND_TRIP_SECONDS + 0.5))
    mover.start()
    alone = RoundTrips(env["DISPLAY"], ROUND_TRIP_SECONDS)
    mover.join()
    print(f"{label}, another client's round trip with no game, the pointer moving: {alone.text()}")
    print(f"{label}, beside the redrawing game against no game: p99 {redrawing.p99() - alone.p99():+.2f} ms, "
          f"waiting {redrawing.waiting - alone.waiting:+.1f} points")


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime of every thread


def presents(path):
    out = []
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2:
                    out.append((float(parts[0]), float(parts[1])))
    except FileNotFoundError:
        pass
    return out


def now_ms():
    return time.clock_gettime(time.CLOCK_MONOTONIC) * 1e3


def read_config(path):
    values = {}
    with open(path) as f:
        for line in f:
            line = line.split("--", 1)[0]
            if "=" in line:
                k, v = line.split("=", 1)
                values[k.strip()] = v.strip()
    return values


def screen_rgb(env):
    """The root window as (width, height, pixel(x, y) -> (r, g, b))."""
    data = subprocess.run(["xwd", "-root", "-silent"], env=env, check=True,
                          stdout=subprocess.PIPE).stdout
    header = struct.unpack(">25I", data[:100])
    header_size, width, height = header[0], header[4], header[5]
    bits_per_pixel, line_bytes, ncolors = header[11], header[12], header[19]
    if bits_per_pixel not in (24, 32):
        raise RuntimeError(f"xwd: {bits_per_pixel} bits a pixel")
    size = bits_per_pixel // 8
    red_mask, green_mask, blue_mask = header[14], header[15], header[16]
    byte_order = header[7]  # 0 LSB first
    pixels = data[header_size + ncolors * 12:]

    def channel(v, mask):
        shift = (mask & -mask).bit_length() - 1
        return (v & mask) >> shift

    def pixel(x, y):
        o = y * line_bytes + x * size
        v = int.from_bytes(pixels[o:o + size], "little" if byte_order == 0 else "big")
        return channel(v, red_mask), channel(v, green_mask), channel(v, blue_mask)

    return width, height, pixel


def window_geometry(env, title):
    ids = subprocess.run(["xdotool", "search", "--name", title], env=env,
                         stdout=subprocess.PIPE, text=True).stdout.split()
    if not ids:
        return None
    geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", ids[0]], env=env,
                         stdout=subprocess.PIPE, text=True).stdout
    v = dict(l.split("=", 1) for l in geo.split() if "=" in l)
    return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])


def picture_place(width, height, out_w, out_h):
    """Where the platform draws a picture of width x height in its window:
    centred, a whole multiple when it fits, else scaled down. (x, y, scale)."""
    if out_w >= width and out_h >= height:
        scale = min(out_w // width, out_h // height)
    else:
        scale = min(out_w / width, out_h / height)
    return (out_w - round(width * scale)) // 2, (out_h - round(height * scale)) // 2, scale


def click(env, x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=env, check=True)


def measure(program, work, cfg, env, title, label, xvfb_pid):
    """Starts the game in `work`, prints its figures; the box the pointer
    moved over and the redrawing game's round trips, or None when it
    failed."""
    frame_ms = int(cfg.get("FPS_LIMIT", "0"))
    log = os.path.join(work, "presents.txt")
    if os.path.exists(log):
        os.remove(log)
    env = dict(env, PLATFORM_PRESENT_LOG=log)
    game = subprocess.Popen([program], cwd=work, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.time() + 20
        while not presents(log) and time.time() < deadline and game.poll() is None:
            time.sleep(0.1)
        if not presents(log):
            print(f"{label}: the game showed nothing")
            return None
        time.sleep(2.0)  # start-up settles

        ticks = os.sysconf("SC_CLK_TCK")
        t0, c0 = now_ms(), cpu_ticks(game.pid)
        time.sleep(IDLE_SECONDS)
        t1, c1 = now_ms(), cpu_ticks(game.pid)
        seconds = (t1 - t0) / 1e3
        idle = [p for p in presents(log) if t0 <= p[0] < t1]
        cpu = 100.0 * (c1 - c0) / ticks / seconds
        print(f"{label}, idle board ({frame_ms} ms minimum frame time, no vertical blank): "
              f"{cpu:.1f} % of one core, {len(idle) / seconds:.1f} frames presented a second")

        # One piece walks to the farthest empty cell.
        geometry = window_geometry(env, title)
        if not geometry:
            print(f"{label}: the game's window was not found")
            return None
        root_w, root_h, pixel = screen_rgb(env)
        if int(cfg.get("FULL_SCREEN", "0")):
            # Full screen the picture is fitted to the whole display, also
            # where no window manager gives the window that size.
            geometry = (0, 0, root_w, root_h)
        wx, wy, ww, wh = geometry
        px, py, scale = picture_place(int(cfg["SCR_LX"]), int(cfg["SCR_LY"]), ww, wh)

        def on_screen(x, y):
            return wx + px + int(x * scale), wy + py + int(y * scale)

        bx, by = int(cfg["board_x"]), int(cfg["board_y"])

        def saturation(cx, cy):
            # The mean over the middle of the cell: a piece's glint or the
            # pointer alone does not make a cell look empty or taken.
            total = 0
            for dy in range(-6, 7, 2):
                for dx in range(-6, 7, 2):
                    r, g, b = pixel(*on_screen(bx + cx * CELL + CELL // 2 + dx, by + cy * CELL + CELL // 2 + dy))
                    total += max(r, g, b) - min(r, g, b)
            return total / 49

        cells = [(x, y) for y in range(BOARD) for x in range(BOARD)]
        sat = {c: saturation(*c) for c in cells}
        piece = max(cells, key=lambda c: sat[c])
        empty = sorted(sat.values())[len(cells) // 2]
        free = [c for c in cells if abs(sat[c] - empty) < 20]
        target = max(free, key=lambda c: abs(c[0] - piece[0]) + abs(c[1] - piece[1]))
        at = lambda c: on_screen(bx + c[0] * CELL + CELL // 2, by + c[1] * CELL + CELL // 2)
        click(env, *at(piece))
        time.sleep(0.3)
        m0 = now_ms()
        click(env, *at(target))
        steps = abs(target[0] - piece[0]) + abs(target[1] - piece[1]) + 2
        time.sleep(steps * 0.07 + 1.0)
        moving = [p for p in presents(log) if p[0] >= m0]
        late = sorted(p[1] for p in moving)
        if not late:
            print(f"{label}: nothing moved")
            return None
        within = sum(1 for v in late if v <= frame_ms)
        print(f"{label}, moving piece ({len(moving)} frames presented over about {steps} steps): "
              f"change to screen median {late[len(late) // 2]:.1f} ms, "
              f"max {late[-1]:.1f} ms; {within} of {len(late)} within one frame time ({frame_ms} ms)")
        px0, py0 = on_screen(0, 0)
        px1, py1 = on_screen(int(cfg["SCR_LX"]), int(cfg["SCR_LY"]))
        box = (px0, py0, px1 - px0, py1 - py0)
        return box, report_round_trips(env, log, box, label, game.pid, xvfb_pid)
    finally:
        if game.poll() is None:
            game.send_signal(signal.SIGTERM)
            try:
                game.wait(timeout=10)
            except subprocess.TimeoutExpired:
                game.kill()


FLIPPING = "FULL_SCREEN = 1\nNEED_FLIP = 1\n"
SCREENS = (("windowed, 1920 x 1080 screen", "1920x1080x24", ""),
           ("full screen, page flipping, 1920 x 1080 screen", "1920x1080x24", FLIPPING),
           ("full screen, page flipping, 3840 x 2160 screen", "3840x2160x24", FLIPPING))


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    program, make_assets = sys.argv[1], sys.argv[2]
    for tool in ("Xvfb", "xdotool", "xwd"):
        if not shutil.which(tool):
            print(f"desktop figures: {tool} is missing (scripts/setup installs it)")
            return 1
    work = tempfile.mkdtemp(prefix="desktop_figures_")
    try:
        name = os.path.basename(program)
        subprocess.run([make_assets, work, name], check=True, stdout=subprocess.DEVNULL)
        shutil.copy2(program, work)
        cfg_path = os.path.join(work, name + ".cfg")
        with open(cfg_path) as f:
            shipped = f.read()
        # A title of its own: another copy of the game running on this
        # machine would otherwise take the start-up as a second instance.
        title = f"Desktop figures {os.getpid()}"
        # No sound card is needed: the dummy output still runs the mixer and
        # the synthesiser in real time.
        base_env = dict(os.environ)
        base_env.setdefault("SDL_AUDIODRIVER", "dummy")
        base_env.pop("SDL_VIDEODRIVER", None)
        # Nothing of the game's in the user's home: Mesa, which SDL loads to
        # ask about OpenGL, would keep a shader cache there.
        base_env["MESA_SHADER_CACHE_DISABLE"] = "true"
        base_env["XDG_CACHE_HOME"] = os.path.join(work, "cache")
        print("Measured on Xvfb servers of this script's own, no window manager, "
              f"{os.cpu_count()} processors; another client: one GetInputFocus round trip about every "
              f"millisecond for {ROUND_TRIP_SECONDS:.0f} s on a connection of its own; the pointer moved "
              "by xdotool, a step every 10 ms.")
        ok = True
        for label, geometry, lines in SCREENS:
            xvfb, display = start_xvfb(geometry)
            try:
                env = dict(base_env, DISPLAY=display)
                # Each run starts from the shipped configuration (the game
                # writes its own back at exit).
                with open(cfg_path, "w") as f:
                    f.write(shipped + f"\nWND_NAME = {title}\n" + lines)
                got = measure(os.path.join(work, name), work, read_config(cfg_path), env, title, label, xvfb.pid)
                if got:
                    report_no_game(env, got[0], label, got[1])
                ok = ok and got is not None
            finally:
                xvfb.terminate()
                xvfb.wait()
        return 0 if ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
