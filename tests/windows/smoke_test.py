"""Smoke test of the Windows program under Wine, driven by Linux clients.

    smoke_test.py --exe build-win/zeb_onvif.exe [--prefix build-win/wineprefix]

Runs in a private network namespace of its own (loopback only, a multicast
route for WS-Discovery): an Xvfb screen, a PulseAudio null sink, a wineserver
for the prefix (Wine's sockets belong to the wineserver, so it must start in
the namespace), then zeb_onvif.exe with a data directory of its own
(C:\\ProgramData\\Orvanta of the prefix, emptied first). Checks:

- a Win32 window (show_window.exe when built, else Wine's notepad) is in the
  main stream's picture where the X server shows it, in its colours;
- ffprobe plays main and sub streams at their sizes, >= 90 % of the frames;
- the npm onvif client reads the device with WS-Security credentials and its
  stream address plays; curl with HTTP Digest: 200, a wrong password 401;
- a WS-Discovery Probe multicast from Linux gets a ProbeMatch;
- web panel login, /config.json and a /save of a new password over curl;
- a restart reads that password back ("enc:" in the settings file);
- a second start with --background exits 0 while the first runs;
- --dump-screens writes the four PNGs;
- with no loopback capture under Wine the log says so and video streams on.

Given a Linux build (--exe build/zeb_onvif) the same checks run natively
(without the Win32 window), which is how the clients' side is tried out.
Prints the time of each step. Everything the test starts is ended by its PID;
the wineserver with `wineserver -k` for the prefix."""

import argparse
import fcntl
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "harness"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "onvif"))
import camera as h  # noqa: E402
from onvif_e2e_common import onvif_client, probe_stream  # noqa: E402

WINE = os.environ.get("WINE", "/usr/lib/wine/wine64")
WINESERVER = os.environ.get("WINESERVER", "/usr/lib/wine/wineserver")
SCREEN = (1280, 720)
MAIN_WIDTH, SUB_WIDTH = 960, 320  # 960x540 and 320x180 on that screen
USER, FIRST_PASS, NEW_PASS = "admin", "Smoke-first-7", "Smoke-after-9"
WAIT = 120  # generous deadline for anything Wine starts on a loaded machine

timings = []


class step:
    """Times one step of the test for the summary."""

    def __init__(self, name):
        self.name = name

    def __enter__(self):
        print(f"--- {self.name}", flush=True)
        self.t0 = time.time()

    def __exit__(self, exc, *_):
        took = time.time() - self.t0
        timings.append((self.name, took, exc is None))
        print(f"--- {self.name}: {'ok' if exc is None else 'FAILED'} in {took:.1f} s", flush=True)


def run(argv, timeout=60, **kw):
    return subprocess.run(argv, capture_output=True, timeout=timeout, **kw)


def run_program(argv, timeout, env):
    """Runs a program to its end; returns (exit status, its output). The output
    goes through a file: Wine's helper processes (services, explorer) inherit
    the standard handles and would hold a pipe open long after the end."""
    with tempfile.TemporaryFile() as f:
        rc = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.STDOUT,
                            timeout=timeout, env=env).returncode
        f.seek(0)
        return rc, f.read().decode("utf-8", "replace")


def wait_until(what, fn, timeout=WAIT, every=0.3):
    """Polls fn until it returns something true; raises on the deadline."""
    deadline = time.time() + timeout
    while True:
        got = fn()
        if got:
            return got
        if time.time() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(every)


def port_answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2):
            return True
    except OSError:
        return False


class Child:
    """A helper process this test started; ended by its PID."""

    def __init__(self, argv, env=None, **kw):
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                     preexec_fn=h._die_with_parent, **kw)
        h._running.append(self)

    def __exit__(self, *_):
        if self in h._running:
            h._running.remove(self)
        h.stop_process(self.proc, 10)


class Platform:
    """How the program runs: under Wine (an .exe) or natively (a Linux build)."""

    def __init__(self, exe, prefix):
        self.exe = os.path.abspath(exe)
        self.wine = self.exe.lower().endswith(".exe")
        self.prefix = os.path.abspath(prefix) if prefix else None
        if self.wine:
            self.data_root = os.path.join(self.prefix, "drive_c", "ProgramData")
        else:
            self.data_root = tempfile.mkdtemp(prefix="zeb-winsmoke-")
        self.env = dict(os.environ)

    def argv(self, *args, limit=300):
        """Command line of the program (under timeout, and Wine for an .exe)."""
        base = ["timeout", "-k", "5", str(limit)]
        return base + ([WINE, self.exe] if self.wine else [self.exe]) + list(args)

    def path(self, unix_path):
        """A path as the program sees it (Wine maps the Unix root to Z:)."""
        return "Z:" + unix_path.replace("/", "\\") if self.wine else unix_path


def make_prefix(prefix):
    """Creates the Wine prefix once (about 13 s); later runs reuse it."""
    out = run(["bash", os.path.join(HERE, "make-prefix.sh"), prefix], timeout=300)
    h.check(out.returncode == 0, f"no Wine prefix: {out.stderr.decode(errors='replace')}")


def take_prefix(plat):
    """Makes the prefix and holds it: one Wine test per prefix at a time (the
    lock lasts as long as plat)."""
    make_prefix(plat.prefix)
    plat.prefix_lock = open(os.path.join(plat.prefix, ".zeb-smoke.lock"), "w")
    fcntl.flock(plat.prefix_lock, fcntl.LOCK_EX)


def wineserver_socket(prefix):
    """The server's socket: /tmp/.wine-UID/server-DEV-INODE/socket upstream;
    Debian's Wine names its own /tmp directory in the prefix's file wineserver."""
    st = os.stat(prefix)
    tmp = f".wine-{os.getuid()}"
    try:
        with open(os.path.join(prefix, "wineserver")) as f:
            tmp = f.read().strip() or tmp
    except OSError:
        pass
    return os.path.join("/tmp", tmp, f"server-{st.st_dev:x}-{st.st_ino:x}", "socket")


def start_wineserver(plat):
    """A wineserver of our own in this namespace. One that already serves the
    prefix would carry the program's sockets into another namespace: refuse."""
    sock = wineserver_socket(plat.prefix)
    if os.path.exists(sock):
        s = socket.socket(socket.AF_UNIX)
        try:
            s.connect(sock)
            raise RuntimeError(f"a wineserver already serves {plat.prefix}; stop it first "
                               f"(WINEPREFIX={plat.prefix} {WINESERVER} -k)")
        except (ConnectionRefusedError, FileNotFoundError):
            pass  # left behind by a killed server
        finally:
            s.close()
    server = Child([WINESERVER, "-f", "-p"], env=plat.env)
    wait_until("the wineserver's socket", lambda: os.path.exists(sock), 60)
    return server


def start_pulse(env):
    """A PulseAudio daemon with a null sink, so that Wine has a render device
    (its loopback capture is what is missing, not the device)."""
    if not shutil.which("pulseaudio"):
        return None
    rundir = tempfile.mkdtemp(prefix="zeb-winsmoke-pulse-")
    env["XDG_RUNTIME_DIR"] = rundir
    pulse = Child(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                   "--disallow-exit", "--load=module-native-protocol-unix",
                   "--load=module-null-sink sink_name=vs"], env=env,
                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until("PulseAudio", lambda: os.path.exists(os.path.join(rundir, "pulse", "native")), 60)
    run(["pactl", "set-default-sink", "vs"], env=env, timeout=30)
    return pulse


def rgb_frame(argv, size, skip=0):
    """One picture (after `skip` others) as rows of RGB bytes, read with ffmpeg."""
    out = run(["ffmpeg", "-v", "error", *argv, "-frames:v", "1", "-vf",
               f"select=gte(n\\,{skip}),scale={size[0]}:{size[1]}", "-f", "rawvideo",
               "-pix_fmt", "rgb24", "-"],
              timeout=90)
    want = size[0] * size[1] * 3
    return out.stdout if len(out.stdout) == want else None


def x_screen(display):
    return rgb_frame(["-f", "x11grab", "-draw_mouse", "0", "-video_size",
                      f"{SCREEN[0]}x{SCREEN[1]}", "-i", display], SCREEN)


def lit_box(pic, step_px=4):
    """Bounding box (x0, y0, x1, y1) of the pixels that are not black."""
    xs, ys = [], []
    w = SCREEN[0]
    for y in range(0, SCREEN[1], step_px):
        row = pic[y * w * 3:(y + 1) * w * 3]
        for x in range(0, w, step_px):
            if sum(row[x * 3:x * 3 + 3]) > 60:
                xs.append(x)
                ys.append(y)
    return (min(xs), min(ys), max(xs), max(ys)) if xs else None


def picture_error(a, b, box, step_px=8):
    """Mean absolute difference per colour channel inside and outside box."""
    w = SCREEN[0]
    sums = {True: [0, 0], False: [0, 0]}
    for y in range(4, SCREEN[1] - 4, step_px):
        for x in range(4, w - 4, step_px):
            inside = box[0] + 6 <= x <= box[2] - 6 and box[1] + 6 <= y <= box[3] - 6
            edge = box[0] - 6 <= x <= box[2] + 6 and box[1] - 6 <= y <= box[3] + 6
            if edge and not inside:
                continue  # scaling blurs the window's border
            i = (y * w + x) * 3
            sums[inside][0] += sum(abs(a[i + c] - b[i + c]) for c in range(3)) / 3
            sums[inside][1] += 1
    return {k: v[0] / max(v[1], 1) for k, v in sums.items()}


# show_window.exe's window: where the test puts it, and its four quadrants
# (top-left red, top-right green, bottom-left blue, bottom-right white).
WINDOW = (200, 120, 480, 320)
QUADRANTS = ((0.25, 0.25, (255, 0, 0)), (0.75, 0.25, (0, 255, 0)),
             (0.25, 0.75, (0, 0, 255)), (0.75, 0.75, (255, 255, 255)))


def show_window(plat, display):
    """Puts a Win32 window with known content on the screen (show_window.exe
    when built, else Wine's notepad) and waits until the X server shows it;
    returns (process, the X screen, the window's box, whether it is ours)."""
    tools = [os.path.join(os.path.dirname(p), "show_window.exe") for p in (plat.exe, plat.prefix)]
    tool = next((t for t in tools if os.path.exists(t)), None)
    argv = [tool, *map(str, WINDOW)] if tool else ["notepad"]
    env = dict(plat.env, DISPLAY=display)
    win = Child(["timeout", "-k", "5", "300", WINE, *argv], env=env,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    last = [None]

    def steady():  # the same lit box twice in a row: the window is drawn
        pic = x_screen(display)
        box = lit_box(pic) if pic else None
        ok = box is not None and box == last[0] and (box[2] - box[0]) > 60
        last[0] = box
        return (pic, box) if ok else None

    pic, box = wait_until("the Win32 window on the X screen", steady, WAIT, 0.5)
    print(f"window {os.path.basename(argv[0])} at {box}", flush=True)
    if tool:
        x, y, w, hgt = WINDOW
        h.check(abs(box[0] - x) <= 4 and abs(box[1] - y) <= 4 and abs(box[2] - (x + w)) <= 8
                and abs(box[3] - (y + hgt)) <= 8, f"show_window.exe at {box}, not {WINDOW}")
    return win, pic, box, tool is not None


def quadrant_errors(pic):
    """Largest channel error at each quadrant's centre of show_window's window."""
    x, y, w, hgt = WINDOW
    out = []
    for fx, fy, want in QUADRANTS:
        i = (int(y + fy * hgt) * SCREEN[0] + int(x + fx * w)) * 3
        out.append(max(abs(pic[i + c] - want[c]) for c in range(3)))
    return out


def check_picture(cam, display, plat, shots):
    win, ref, box, ours = show_window(plat, display)
    url = stream_url(cam, "winmain", FIRST_PASS)
    result = {}

    def matches():
        # A few frames in, so the picture was captured after the window came up.
        got = rgb_frame(["-rtsp_transport", "tcp", "-i", url], SCREEN, skip=3)
        if not got:
            return None
        result["err"] = picture_error(got, ref, box)
        result["pic"] = got
        if ours:
            result["quadrants"] = quadrant_errors(got)
            if max(result["quadrants"]) > 48:
                return False
        return result["err"][True] < 20 and result["err"][False] < 12

    try:
        wait_until("the window in the camera's picture", matches, WAIT, 1)
    finally:
        print(f"picture difference (inside, outside the window): {result.get('err')}; "
              f"quadrant colour errors: {result.get('quadrants')}", flush=True)
        if shots and "pic" in result:
            for name, data in (("camera_frame", result["pic"]), ("x_screen", ref)):
                run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
                     "-video_size", f"{SCREEN[0]}x{SCREEN[1]}", "-i", "-",
                     os.path.join(shots, name + ".png")], input=data, timeout=60)
        win.__exit__()


def stream_url(cam, name, password):
    return f"rtsp://{USER}:{password}@127.0.0.1:{cam.port('rtsp')}/{name}"


def count_frames(url, seconds=10, fps=10):
    """Plays a stream with ffprobe; returns (width, height, frames within
    `seconds` of the stream's time after its first second)."""
    out = run(["ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v:0",
               "-show_entries", "stream=width,height:packet=pts_time", "-of", "json",
               "-read_intervals", f"%+{seconds + 2}", url], timeout=seconds + 60)
    data = json.loads(out.stdout or b"{}")
    stream = (data.get("streams") or [{}])[0]
    pts = sorted(float(p["pts_time"]) for p in data.get("packets", []) if "pts_time" in p)
    frames = sum(1 for t in pts if pts[0] + 1 <= t < pts[0] + 1 + seconds) if pts else 0
    return stream.get("width"), stream.get("height"), frames


def check_streams(cam, fps):
    sizes = {"winmain": (MAIN_WIDTH, SCREEN[1] * MAIN_WIDTH // SCREEN[0]),
             "winsub": (SUB_WIDTH, SCREEN[1] * SUB_WIDTH // SCREEN[0])}
    results = {}
    threads = [threading.Thread(target=lambda n=n: results.__setitem__(
        n, count_frames(stream_url(cam, n, FIRST_PASS), 10, fps))) for n in sizes]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for name, want in sizes.items():
        w, hgt, frames = results[name]
        print(f"{name}: {w}x{hgt}, {frames} frames in 10 s (expected {fps * 10})", flush=True)
        h.check((w, hgt) == want, f"{name} plays at {w}x{hgt}, not {want}")
        h.check(frames >= 0.9 * fps * 10, f"{name}: only {frames} of {fps * 10} frames")


def check_onvif(cam):
    port = cam.port("onvif")
    got = onvif_client(port, USER, FIRST_PASS)
    h.check("result" in got["info"], f"device information: {got['info']}")
    print("device:", json.dumps(got["info"]["result"]), flush=True)
    profiles = got["profiles"].get("result") or []
    h.check(len(profiles) == 2, f"two profiles: {got['profiles']}")
    for token, answer in got["streams"].items():
        uri = (answer.get("result") or {}).get("uri", "")
        h.check(uri.startswith(f"rtsp://127.0.0.1:{cam.port('rtsp')}/"), f"{token}: {answer}")
        played = probe_stream(uri.replace("rtsp://", f"rtsp://{USER}:{FIRST_PASS}@", 1))
        h.check(played.startswith("h264,"), f"{token}: ffprobe plays {uri}: {played!r}")
        print(f"{token}: {uri} plays as {played.replace(chr(10), ' + ')}", flush=True)
    wrong = onvif_client(port, USER, "not-the-password")
    h.check("error" in wrong["profiles"], f"wrong WS-Security password refused: {wrong['profiles']}")


def curl_code(url, *args):
    out = run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "30",
               *args, url], timeout=60)
    return out.stdout.decode()


def check_digest(cam, password, wrong):
    url = f"http://127.0.0.1:{cam.port('onvif')}/onvif/snapshot"
    h.check(curl_code(url, "--digest", "-u", f"{USER}:{password}") == "200", "Digest: 200")
    h.check(curl_code(url, "--digest", "-u", f"{USER}:{wrong}") == "401", "wrong password: 401")
    h.check(curl_code(url) == "401", "no credentials: 401")
    snap = run(["curl", "-s", "--digest", "-u", f"{USER}:{password}", url], timeout=60).stdout
    h.check(probe_stream("", snap).startswith("mjpeg,"), "the snapshot is a JPEG")


def check_discovery(cam):
    probe = ('<?xml version="1.0" encoding="UTF-8"?><e:Envelope '
             'xmlns:e="http://www.w3.org/2003/05/soap-envelope" '
             'xmlns:w="http://schemas.xmlsoap.org/ws/2004/08/addressing" '
             'xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery" '
             'xmlns:dn="http://www.onvif.org/ver10/network/wsdl"><e:Header>'
             f'<w:MessageID>uuid:{uuid.uuid4()}</w:MessageID>'
             '<w:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</w:To>'
             '<w:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</w:Action>'
             '</e:Header><e:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types>'
             '</d:Probe></e:Body></e:Envelope>').encode()
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
    s.bind(("0.0.0.0", 0))

    def answered():  # the listener may join the group a little after the banner
        s.sendto(probe, ("239.255.255.250", 3702))
        s.settimeout(2)
        try:
            return s.recvfrom(65536)[0].decode("utf-8", "replace")
        except socket.timeout:
            return None

    try:
        answer = wait_until("a ProbeMatch", answered, 60, 0)
    finally:
        s.close()
    h.check("ProbeMatch" in answer, f"ProbeMatch: {answer[:300]}")
    h.check(f"127.0.0.1:{cam.port('onvif')}/onvif/device_service" in answer, "XAddrs in the answer")
    if cam.platform.lan:
        joined = re.search(r"joined (\d+) interface", cam.output)
        h.check(joined and int(joined.group(1)) >= 1, "the group joined on the namespace's adapter")


def web_login(port, password):
    out = run(["curl", "-s", "-i", "--max-time", "30", "--data-urlencode", f"user={USER}",
               "--data-urlencode", f"pass={password}", f"http://127.0.0.1:{port}/login"],
              timeout=60).stdout.decode("latin-1")
    m = re.search(r"zeb_sess=([0-9a-f]{32})", out)
    return m.group(1) if m else None


def web_json(port, path, cookie, data=None):
    args = ["--data-binary", data] if data is not None else []
    out = run(["curl", "-s", "--max-time", "30", "-b", f"zeb_sess={cookie}", *args,
               f"http://127.0.0.1:{port}{path}"], timeout=60).stdout
    return json.loads(out or b"{}")


def check_web(cam):
    port = cam.port("web")
    h.check(web_login(port, "wrong-pass") is None, "web login with a wrong password refused")
    cookie = web_login(port, FIRST_PASS)
    h.check(cookie, "web login")
    cfg = web_json(port, "/config.json", cookie)
    h.check(cfg.get("stream_auth") == 1 and cfg.get("resolution") == f"{MAIN_WIDTH}x540",
            f"/config.json: {cfg}")
    h.check(cfg.get("rtsp_main") == f"rtsp://127.0.0.1:{cam.port('rtsp')}/winmain", f"{cfg}")
    saved = web_json(port, "/save", cookie, f"admin_pass={NEW_PASS}&fps={cam.settings['fps']}")
    h.check(saved.get("ok") is True, f"/save: {saved}")
    stored = open(cam.cfg_path, encoding="utf-8", errors="replace").read()
    m = re.search(r"^admin_pass = (.*?)\r?$", stored, re.M)
    h.check(m and m.group(1).startswith("enc:"), f"password stored protected: {m and m.group(1)}")
    print("stored:", m.group(1)[:40] + "...", flush=True)


def check_second_start(plat, cam):
    rc, out = run_program(plat.argv("--background", limit=90), 120, plat.camera_env)
    h.check(rc == 0, f"second start exit {rc}: {out[-500:]}")
    h.check(cam.proc.poll() is None and port_answers(cam.port("web")), "the first still runs")


def check_dump_screens(plat, shots):
    out_dir = tempfile.mkdtemp(prefix="zeb-winsmoke-dump-")
    rc, out = run_program(plat.argv("--dump-screens", plat.path(out_dir), limit=120), 150,
                          plat.camera_env)
    h.check(rc == 0, f"--dump-screens exit {rc}: {out[-500:]}")
    for name, size in (("16x9", "1280,720"), ("4x3", "1024,768"), ("5x4", "1280,1024"),
                       ("1080p", "1920,1080")):
        path = os.path.join(out_dir, f"dump_paused_{name}.png")
        h.check(os.path.exists(path), f"{path} written")
        got = run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height",
                   "-of", "csv=p=0", path], timeout=30).stdout.decode().strip()
        h.check(got == f"png,{size}", f"{name}: {got!r}")
        decoded = run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"], timeout=30)
        h.check(decoded.returncode == 0 and not decoded.stderr, f"{name} decodes")
        if shots:
            shutil.copy(path, shots)
    shutil.rmtree(out_dir, ignore_errors=True)


def check_audio(cam):
    line = cam.wait_for(re.compile(r"Audio: [^\n]*"), 30)
    print("audio:", line, flush=True)
    if cam.platform.wine:
        h.check("Audio: on" not in cam.output, "loopback capture is not in Wine 8: no 'Audio: on'")
        h.check(re.search(r"Audio: (not available on this PC|.*(failed|no default render).*)",
                          cam.output), "the log says why there is no sound")


def reset_pwenc(plat):
    """The protected-password marker lives in the prefix's registry under Wine
    (in the data directory on Linux, emptied with it)."""
    if plat.wine:
        run_program(["timeout", "60", WINE, "reg", "delete", r"HKCU\Software\Orvanta\ZEB",
                     "/v", "pwenc", "/f"], 90, plat.env)


def start_camera(plat, display, write_cfg=True):
    cam = h.Camera(plat.exe, settings=plat.settings, display=display, data_root=plat.data_root,
                   write_cfg=write_cfg, env=plat.camera_extra, prefix=plat.argv()[:-1])
    cam.platform = plat
    cam.start(timeout=WAIT)
    for name in ("rtsp", "onvif", "web"):
        wait_until(f"{name} port", lambda n=name: port_answers(cam.port(n)), WAIT)
    return cam


def lan_adapter():
    """Gives the namespace an adapter besides loopback (one end of a veth
    pair, 10.77.0.1/24), so that the program has an interface to join the
    WS-Discovery group on; multicast is routed over it. Where no veth can be
    made, multicast goes over loopback and only the answering is checked."""
    ip = ["ip", "link", "add", "zsmk0", "type", "veth", "peer", "name", "zsmk1"]
    if subprocess.run(ip, capture_output=True).returncode == 0:
        for cmd in (["ip", "addr", "add", "10.77.0.1/24", "dev", "zsmk0"],
                    ["ip", "link", "set", "zsmk1", "up"], ["ip", "link", "set", "zsmk0", "up"],
                    ["ip", "route", "add", "224.0.0.0/4", "dev", "zsmk0"]):
            subprocess.run(cmd, check=True)
        return True
    subprocess.run(["ip", "link", "set", "lo", "multicast", "on"], check=True)
    subprocess.run(["ip", "route", "add", "224.0.0.0/4", "dev", "lo"], check=True)
    return False


def enter_namespace(plat, wine):
    """A network namespace of the test's own; with wine, Wine's settings and
    the prefix (held)."""
    with step("namespace"):
        h.private_netns()
    plat.env.update(WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    if wine:
        plat.env["WINEPREFIX"] = plat.prefix
        with step("prefix"):
            take_prefix(plat)


def wine_setup(plat, welcomed=False):
    """The desktop tests' set-up: a namespace of their own, the prefix (held),
    an Xvfb screen with a wineserver of ours (for an .exe) and an empty data
    directory. Fills in plat.display, camera_extra and camera_env."""
    enter_namespace(plat, plat.wine)
    with step("screen, wineserver"):
        x = h.Xvfb(*SCREEN).__enter__()  # ended with the rest at exit
        if plat.wine:
            start_wineserver(plat)
        data_dir = os.path.join(plat.data_root, "Orvanta")
        shutil.rmtree(data_dir, ignore_errors=True)
        os.makedirs(data_dir)
        if welcomed:  # no welcome window on a first start
            open(os.path.join(data_dir, "welcomed.flag"), "w").write("1")
    plat.display = x.display
    plat.camera_extra = {k: v for k, v in plat.env.items() if k.startswith("WINE")}
    plat.camera_extra["ProgramData"] = "C:\\ProgramData" if plat.wine else plat.data_root
    plat.camera_env = dict(plat.env, DISPLAY=x.display, **plat.camera_extra)


def smoke(args):
    plat = Platform(args.exe, args.prefix)
    shots = os.path.abspath(args.shots) if args.shots else None
    if shots:
        os.makedirs(shots, exist_ok=True)
    # A Linux build captures Wine's windows too: with a prefix at hand its
    # run checks the picture comparison as well.
    plat.has_wine = plat.wine or os.path.exists(os.path.join(plat.prefix, "system.reg"))
    enter_namespace(plat, plat.has_wine)
    with step("LAN adapter"):
        plat.lan = lan_adapter()
    with step("screen, sound, wineserver"):
        x = h.Xvfb(*SCREEN).__enter__()  # ended with the rest at exit
        # Every Wine program on this screen: the first one starts the desktop
        # process, whose screen size all later ones (the camera too) get.
        plat.env["DISPLAY"] = x.display
        run(["xsetroot", "-solid", "black"], env=dict(os.environ, DISPLAY=x.display), timeout=30)
        start_pulse(plat.env)
        if plat.has_wine:
            start_wineserver(plat)
        shutil.rmtree(os.path.join(plat.data_root, "Orvanta"), ignore_errors=True)
        reset_pwenc(plat)
    plat.camera_extra = {k: v for k, v in plat.env.items()
                         if k.startswith("WINE") or k == "XDG_RUNTIME_DIR"}
    plat.camera_extra["ProgramData"] = "C:\\ProgramData" if plat.wine else plat.data_root
    plat.camera_env = dict(plat.env, DISPLAY=x.display, **plat.camera_extra)
    rtsp, onvif, web = h.free_ports(3)
    plat.settings = {
        "rtsp_port": rtsp, "onvif_port": onvif, "web_port": web, "web_admin": 1,
        "announce_ip": "127.0.0.1", "discovery": 1,  # only inside this namespace
        "stream_auth": 1, "admin_user": USER, "admin_pass": FIRST_PASS,
        "fps": args.fps, "main_width": MAIN_WIDTH, "substream": 1, "sub_width": SUB_WIDTH,
        "stream": "winmain", "sub_stream": "winsub", "audio": 1, "show_cursor": 0,
        "osd_name": 0, "osd_clock": 0, "lang": "en", "eula_accepted": 1}

    with step("first start"):
        cam = start_camera(plat, x.display)
    with step("main and sub streams, 10 s"):
        check_streams(cam, args.fps)
    with step("audio"):
        check_audio(cam)
    if plat.has_wine:
        with step("Win32 window in the picture"):
            check_picture(cam, x.display, plat, shots)
    with step("ONVIF client with WS-Security"):
        check_onvif(cam)
    with step("HTTP Digest"):
        check_digest(cam, FIRST_PASS, "wrong-pass")
    with step("WS-Discovery"):
        check_discovery(cam)
    with step("web panel"):
        check_web(cam)
    with step("second start --background"):
        check_second_start(plat, cam)
    with step("--dump-screens"):
        check_dump_screens(plat, shots)
    with step("restart"):
        cam.stop()
        cam = start_camera(plat, x.display, write_cfg=False)
        h.check("tampered" not in cam.output, "the stored password decodes")
        h.check(web_login(cam.port("web"), NEW_PASS), "web login with the saved password")
        check_digest(cam, NEW_PASS, FIRST_PASS)
    cam.stop()


def end_namespace_processes(timeout=10):
    """Ends what is left in this test's own network namespace: everything in
    it was started by this test (Wine's helper processes, a wineserver that a
    late Wine call started again), matched by PID through /proc/PID/ns/net."""
    mine = os.readlink("/proc/self/ns/net")

    def left():
        pids = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if int(pid) != os.getpid() and os.readlink(f"/proc/{pid}/ns/net") == mine:
                    pids.append(int(pid))
            except OSError:
                continue
        return pids

    pids = left()
    if pids:
        names = []
        for pid in pids:
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    names.append(f.read().split(b"\0")[0].decode(errors="replace"))
            except OSError:
                pass
        print(f"ending what is left in the namespace: {', '.join(names)}", flush=True)
        h.end_processes(pids, timeout)


def parse_args(exe_help="zeb_onvif.exe", more=None):
    """--exe and --prefix (default: wineprefix beside the executable), and
    what more(parser) adds."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", "--bin", dest="exe", required=True, help=exe_help)
    ap.add_argument("--prefix", help="the Wine prefix, made once and reused "
                                     "(default: wineprefix beside the executable)")
    if more:
        more(ap)
    args = ap.parse_args()
    if args.prefix is None:
        args.prefix = os.path.join(os.path.dirname(os.path.abspath(args.exe)), "wineprefix")
    return args


def run_test(body, prefix, stop_wine=True, before_stop=None, width=32):
    """Runs body (PASS/FAIL), then, inside the test's namespace, stops the
    prefix's wineserver (when stop_wine, or what it returns, is true; first
    before_stop()) with whatever still runs in the prefix and the namespace,
    and prints the step timings."""
    t0 = time.time()
    try:
        h.run_main(body)
    finally:
        in_netns = os.environ.get("ZEB_PRIVATE_NETNS") == "1"
        if in_netns and (stop_wine() if callable(stop_wine) else stop_wine):
            if before_stop:
                before_stop()
            subprocess.run([WINESERVER, "-k"], capture_output=True, timeout=60,
                           env=dict(os.environ, WINEPREFIX=os.path.abspath(prefix)))
        h._end_all()
        if in_netns:
            end_namespace_processes()
        print("\nstep timings:")
        for name, took, ok in timings:
            print(f"  {name:{width}s} {took:6.1f} s{'' if ok else '  FAILED'}")
        print(f"  {'total':{width}s} {time.time() - t0:6.1f} s", flush=True)


def main():
    def more(ap):
        ap.add_argument("--fps", type=int, default=10)
        ap.add_argument("--shots", help="keep the camera's frame and the --dump-screens PNGs here")

    args = parse_args("zeb_onvif.exe (under Wine) or a Linux zeb_onvif", more)
    run_test(lambda: smoke(args), args.prefix,
             lambda: os.path.exists(os.path.join(args.prefix, "system.reg")))


if __name__ == "__main__":
    main()
