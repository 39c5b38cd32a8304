"""One camera with stream authentication and audio on but no sound server:
ffprobe, ffmpeg and GStreamer play the main and sub streams (sizes, frame rate,
RTP timestamps, sender reports, Digest, the 461 fallback), raw requests on the
wire (PLAY and a keep-alive in one write), then a screen-size change while a client plays. A second camera with
stream_on = 0 sends the paused picture."""

import base64
import json
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from camera import Camera, Xvfb, Xvnc, check, parse_args, resize, run_main  # noqa: E402
from rtsp_client import RtspClient, parse_sender_report  # noqa: E402

args = parse_args()
BASIC = "Basic " + base64.b64encode(b"admin:s3cret").decode()


def probe(url):
    out = subprocess.run(["ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v:0",
                          "-show_entries", "stream=width,height,codec_name", "-of", "json", url],
                         capture_output=True, text=True, timeout=60)
    s = json.loads(out.stdout)["streams"][0]
    return s["codec_name"], s["width"], s["height"]


def ffmpeg_frames(url, seconds, *opts):
    r = subprocess.run(["ffmpeg", "-hide_banner", *opts, "-i", url, "-t", str(seconds), "-f", "null", "-"],
                       capture_output=True, text=True, timeout=60)
    frames = [int(m) for m in re.findall(r"frame=\s*(\d+)", r.stderr)]
    return (frames[-1] if frames else 0), r.stderr


def gst_play(url):
    env = dict(os.environ, GST_DEBUG="rtpsession:5", GST_DEBUG_NO_COLOR="1")
    r = subprocess.run(["gst-launch-1.0", "rtspsrc", f"location={url}", "protocols=tcp", "!", "rtph264depay", "!",
                        "h264parse", "!", "avdec_h264", "!", "fakesink", "num-buffers=40"],
                       capture_output=True, text=True, env=env, timeout=60)
    check(r.returncode == 0, f"gst-launch failed on {url}: {r.stdout[-800:]}")
    check("got SR packet: SSRC 13572468" in r.stderr, f"GStreamer saw no sender report on {url}")


def steps(frames):
    return {frames[i + 1][0] - frames[i][0] for i in range(len(frames) - 1)}


def on_clock(frames, step):
    """Timestamps follow the capture clock in whole frame periods: one step
    from frame to frame, more only where a frame slot was missed."""
    gaps = [b[0] - a[0] for a, b in zip(frames, frames[1:])]
    return all(g % step == 0 and g > 0 for g in gaps) and gaps.count(step) >= 0.8 * len(gaps)


def sps(frame):
    return [n for n in frame[2].split(b"\0\0\0\1") if n and n[0] & 0x1F == 7][0]


def sdp_sps(sdp):
    return base64.b64decode(re.search(r"sprop-parameter-sets=([^,]*),", sdp).group(1))


def rate_and_timestamps(port):
    """10 s at 10 fps: at least 90 frames (a loaded machine misses a few), +9000 per frame, SRs on channel 1."""
    c = RtspClient(port, auth=BASIC)
    c.play()
    reports = []
    frames = c.read_frames(seconds=10.5, on_rtcp=lambda ch, p: ch == 1 and reports.append(p))
    c.close()
    check(len(frames) >= 90, f"only {len(frames)} frames in 10 s")
    check({5, 7, 8} <= set(frames[0][1]), f"first frame not SPS+PPS+IDR: {frames[0][1]}")
    check(on_clock(frames, 9000), f"timestamp steps {steps(frames)}")
    check(all((b - a) % 65536 == 1 for a, b in zip(c.seqs, c.seqs[1:])), "RTP sequence gaps")
    srs = [parse_sender_report(p) for p in reports]
    check(len(srs) >= 2, f"{len(srs)} sender reports in 10 s")
    ssrc, ntp, _, packets, octets = srs[-1]
    check(ssrc == 0x13572468 and packets > 0 and octets > 0, f"sender report {srs[-1]}")
    check(abs(ntp - time.time()) < 3, f"SR wall-clock {ntp} vs {time.time()}")


def until_closed(c):
    """All the server sends until it closes the connection (within 5 s)."""
    c.sock.settimeout(5)
    try:
        while True:
            c._fill()
    except EOFError:
        return c.buf
    except OSError:
        check(False, "connection not closed")


def authentication(port, url):
    """No credentials: OPTIONS is served, DESCRIBE gets both challenges with a
    nonce per connection; a wrong password does not play."""
    c = RtspClient(port)
    check(c.request("OPTIONS")[0] == 200, "OPTIONS with auth on")
    st, h, _ = c.request("DESCRIBE")
    chal = h.get("www-authenticate", [])
    check(st == 401 and len(chal) == 2 and chal[0].startswith('Digest realm="Vistrel", nonce="') and
          chal[1] == 'Basic realm="Vistrel"', f"DESCRIBE without credentials: {st} {chal}")
    nonce = re.search(r'nonce="([0-9a-f]{32})"', chal[0]).group(1)
    check(nonce in c.request("DESCRIBE")[1]["www-authenticate"][0], "nonce changed within a connection")
    c.close()
    c = RtspClient(port)
    check(nonce not in c.request("DESCRIBE")[1]["www-authenticate"][0], "nonce reused by a new connection")
    c.close()
    n, log = ffmpeg_frames(url.replace(":s3cret@", ":wrong@"), 3, "-rtsp_transport", "tcp")
    check(n == 0 and "401" in log, f"wrong password played {n} frames")


def raw_requests(port):
    c = RtspClient(port, auth=BASIC)
    c.send_raw("OPTIONS rtsp://x/ RTSP/1.0\r\n\r\n")
    st, h, _ = c.read_reply()
    check(st == 200 and h["cseq"] == ["0"], "no CSeq answered with 0")
    st, _, _ = c.request("SETUP", "/screenlive/trackID=0", {"Transport": "RTP/AVP;unicast;client_port=5000-5001"})
    check(st == 461, f"UDP SETUP got {st}")
    st, h, _ = c.request("SETUP", "/screenlive/trackID=0", {"Transport": "RTP/AVP/TCP;unicast;interleaved=4-5"})
    check(st == 200 and "interleaved=0-1" in h["transport"][0], f"TCP SETUP {h}")
    # PLAY after a refused UDP SETUP still streams on this connection.
    check(c.request("PLAY", "/screenlive", {"Session": "12345678"})[0] == 200, "PLAY")
    c.read_frames(count=2)
    # Keep-alive while playing, with an RTCP receiver report in front of it.
    c.send_raw(b"$\x01\x00\x08\x80\xc9\x00\x01\x01\x02\x03\x04"
               b"GET_PARAMETER rtsp://x/ RTSP/1.0\r\nCSeq: 41\r\n\r\n")
    answer = b"RTSP/1.0 200 OK\r\nCSeq: 41\r\nSession: 12345678;timeout=60\r\n\r\n"
    deadline = time.time() + 5
    while answer not in c.buf and time.time() < deadline:
        c._fill()
    check(answer in c.buf, "keep-alive during play not answered")
    c.buf = b""
    c.send_raw("TEARDOWN rtsp://x/ RTSP/1.0\r\nCSeq: 42\r\n\r\n")
    check(b"RTSP/1.0 200 OK\r\nCSeq: 42\r\nSession: 12345678\r\n\r\n" in until_closed(c),
          "TEARDOWN during play not answered")
    c.close()

    c = RtspClient(port, auth=BASIC)
    st, h, _ = c.request("TEARDOWN")
    check(st == 200 and h["session"] == ["12345678"] and until_closed(c) == b"", "TEARDOWN before PLAY")
    c.close()

    # Sub stream selected by DESCRIBE, then PLAY on a main-looking URL: sub frames.
    c = RtspClient(port, auth=BASIC)
    sdp = c.request("DESCRIBE", "/Streaming/Channels/102?subtype=1")[2]
    # PLAY with a keep-alive behind it in the same write: both answered, in order.
    c.send_raw(f"PLAY {c.url}/screenlive RTSP/1.0\r\nCSeq: 51\r\n\r\n"
               f"GET_PARAMETER {c.url}/screenlive RTSP/1.0\r\nCSeq: 52\r\nSession: 12345678\r\n\r\n")
    replies = [c.read_reply() for _ in range(2)]
    check([(st, h["cseq"]) for st, h, _ in replies] == [(200, ["51"]), (200, ["52"])],
          f"PLAY and keep-alive in one write: {replies}")
    check(sps(c.read_frames(count=1)[0]) == sdp_sps(sdp), "PLAY after a sub DESCRIBE sent another stream")
    c.close()


def screen_change(cam, display, port, base):
    """The encoders re-open at the new size (the scaled main keeps its width)
    with an IDR frame, and later clients get the new size and SPS."""
    c = RtspClient(port, auth=BASIC)
    c.play()
    c.read_frames(count=5)
    resize(display, "--fb", "1920x1200")
    cam.wait_for("RTSP: re-initialised encoders for 1280x800", 15)
    frames = c.read_frames(seconds=2)
    c.close()
    check(on_clock(frames, 9000), f"timestamps around the change: {steps(frames)}")
    keys = [f for f in frames if 5 in f[1] and 7 in f[1]]
    check(keys, "no IDR with SPS after the change")
    check(probe(base + "/screenlive") == ("h264", 1280, 800), "main size after the change")
    check(probe(base + "/screensub") == ("h264", 640, 360), "sub keeps its size")
    c = RtspClient(port, auth=BASIC)
    check(sdp_sps(c.request("DESCRIBE")[2]) == sps(keys[-1]), "SDP still announces the old SPS")
    c.close()


def paused(binary):
    """stream_on = 0: the still picture every 500 ms, 45000 apart, from an IDR
    frame; resuming (when settings are watched live) forces an IDR frame."""
    with Xvfb(640, 480) as x, Camera(binary, {"stream_on": 0, "substream": 0}, display=x.display) as cam:
        cam.wait_for("RTSP server ready", 60)
        c = RtspClient(cam.port("rtsp"))
        c.play()
        frames = c.read_frames(count=6)
        check(5 in frames[0][1], f"first paused picture is not an IDR frame: {frames[0][1]}")
        check(on_clock(frames, 45000), f"paused timestamps step {steps(frames)}")
        gaps = sorted(b[3] - a[3] for a, b in zip(frames[1:], frames[2:]))
        check(0.35 <= gaps[len(gaps) // 2] <= 0.7, f"paused pictures every {gaps} s")
        if "live-settings watcher not in this build" in cam.output:
            print("resume not driven: no live-settings watcher in this build")
            return
        with open(cam.cfg_path) as f:
            text = f.read()
        with open(cam.cfg_path, "w") as f:
            f.write(text.replace("stream_on = 0", "stream_on = 1"))
        # Paused pictures step 45000. The first step that is not a whole
        # number of those ends at the first live frame or the one after it
        # (the step into the first live frame may happen to be 45000), and
        # one of the two must be an IDR frame.
        first_live = None
        deadline = time.time() + 15
        while first_live is None and time.time() < deadline:
            frames += c.read_frames(count=1)
            step = frames[-1][0] - frames[-2][0]
            if step % 45000 != 0:
                first_live = len(frames) - 1
        check(first_live is not None, "still paused 15 s after stream_on = 1")
        types = [frames[first_live - 1][1], frames[first_live][1]]
        check(any(5 in t for t in types), f"resuming gave {types}")


def main():
    runtime = tempfile.mkdtemp(prefix="zeb-nopulse-")
    no_pulse = {"XDG_RUNTIME_DIR": runtime, "PULSE_SERVER": "unix:" + runtime + "/none"}
    settings = {"main_width": 1280, "sub_width": 640, "stream_auth": 1, "admin_pass": "s3cret", "audio": 1,
                "log_verbose": 1}
    with Xvnc(1920, 1080) as x, Camera(args.bin, settings, display=x.display, env=no_pulse) as cam:
        cam.wait_for("RTSP server ready", 60)
        port = cam.port("rtsp")
        base = f"rtsp://admin:s3cret@127.0.0.1:{port}"
        check(probe(base + "/screenlive") == ("h264", 1280, 720), "main size")
        check(probe(base + "/screensub") == ("h264", 640, 360), "sub size")
        check(probe(base + "/stream2") == ("h264", 640, 360), "sub by path")
        authentication(port, base + "/screenlive")
        rate_and_timestamps(port)
        raw_requests(port)
        # ffmpeg answers the Digest challenge, decodes both tracks of the sub stream.
        n, log = ffmpeg_frames(base + "/screensub", 10, "-rtsp_transport", "tcp")
        # Timestamps follow the capture clock, so 10 s of stream hold the
        # frames really captured in 10 s (a loaded machine misses a few).
        check(n >= 90, f"ffmpeg decoded {n} frames of the sub stream\n{log[-600:]}")
        check("pcm_mulaw" in log, "SDP without the PCMU track")
        # Audio on, but no sound server: said, and video goes on.
        cam.wait_for("Audio: not available on this PC", 10)
        gst_play(base + "/screenlive")
        gst_play(base + "/screensub")
        # ffmpeg's default transport tries UDP first, gets 461, retries over TCP.
        refused = cam.output.count("461")
        n, log = ffmpeg_frames(base + "/screensub", 3)
        check(n >= 25, f"default-transport ffmpeg decoded {n} frames\n{log[-600:]}")
        check(cam.output.count("461") > refused, "no UDP SETUP refused")
        screen_change(cam, x.display, port, base)
        check(cam.proc.poll() is None, "camera died")
        # The capture was retried every 5 s all along, but the failure is said once.
        told = cam.output.count("Audio: not available on this PC")
        check(told == 1, f"audio failure logged {told} times")
    paused(args.bin)


run_main(main)
