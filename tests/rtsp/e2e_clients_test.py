"""GStreamer and ffmpeg with their own transports, stream authentication, and
audio switched on without any sound server."""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from camera import Camera, Xvfb, check, parse_args, run_main  # noqa: E402
from rtsp_client import RtspClient  # noqa: E402

args = parse_args()


def gst_play(url, buffers=40):
    env = dict(os.environ, GST_DEBUG="rtpsession:5", GST_DEBUG_NO_COLOR="1")
    r = subprocess.run(["gst-launch-1.0", "rtspsrc", f"location={url}", "protocols=tcp", "!", "rtph264depay", "!",
                        "h264parse", "!", "avdec_h264", "!", "fakesink", f"num-buffers={buffers}"],
                       capture_output=True, text=True, env=env, timeout=60)
    check(r.returncode == 0, f"gst-launch failed on {url}: {r.stdout[-800:]}")
    check("got SR packet: SSRC 13572468" in r.stderr, f"GStreamer saw no sender report on {url}")


def ffmpeg_frames(url, seconds=3, transport=None):
    cmd = ["ffmpeg", "-hide_banner"] + (["-rtsp_transport", transport] if transport else []) + \
          ["-i", url, "-t", str(seconds), "-f", "null", "-"]
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
    frames = [int(m) for m in re.findall(r"frame=\s*(\d+)", r.stderr)]
    return (frames[-1] if frames else 0), r.stderr


def main():
    runtime = tempfile.mkdtemp(prefix="zeb-nopulse-")
    no_pulse = {"XDG_RUNTIME_DIR": runtime, "PULSE_SERVER": "unix:" + runtime + "/none"}
    with Xvfb(800, 600) as x:
        settings = {"sub_width": 320, "stream_auth": 1, "admin_pass": "s3cret", "audio": 1, "log_verbose": 1}
        with Camera(args.bin, settings, display=x.display, env=no_pulse) as cam:
            cam.wait_for("RTSP server ready", 60)
            port = cam.port("rtsp")
            good = f"rtsp://admin:s3cret@127.0.0.1:{port}"

            # No credentials: OPTIONS is served, DESCRIBE gets both challenges.
            c = RtspClient(port)
            check(c.request("OPTIONS")[0] == 200, "OPTIONS with auth on")
            st, h, _ = c.request("DESCRIBE")
            check(st == 401, f"DESCRIBE without credentials: {st}")
            chal = h["www-authenticate"]
            check(len(chal) == 2 and chal[0].startswith('Digest realm="Vistrel", nonce="') and
                  chal[1] == 'Basic realm="Vistrel"', f"challenges {chal}")
            nonce = re.search(r'nonce="([0-9a-f]{32})"', chal[0]).group(1)
            check(nonce in c.request("DESCRIBE")[1]["www-authenticate"][0], "nonce changed within a connection")
            c.close()
            c = RtspClient(port)
            check(nonce not in c.request("DESCRIBE")[1]["www-authenticate"][0], "nonce reused by a new connection")
            c.close()

            # ffmpeg answers the Digest challenge; the SDP announces PCMU.
            n, log = ffmpeg_frames(good + "/screenlive", 3, "tcp")
            check(n >= 25, f"ffmpeg with the right password decoded {n} frames\n{log[-600:]}")
            check("pcm_mulaw" in log, "SDP without the PCMU track")
            n, log = ffmpeg_frames(f"rtsp://admin:wrong@127.0.0.1:{port}/screenlive", 3, "tcp")
            check(n == 0 and "401" in log, f"wrong password played {n} frames")

            # Audio on, but no sound server: said once per try, video goes on.
            cam.wait_for("Audio: not available on this PC", 10)

            # GStreamer, both streams, with sender reports.
            gst_play(good + "/screenlive")
            gst_play(good + "/screensub")

            # ffmpeg's default transport tries UDP first, gets 461, retries over TCP.
            n, log = ffmpeg_frames(good + "/screensub", 3)
            check(n >= 25, f"default-transport ffmpeg decoded {n} frames\n{log[-600:]}")
            check("461" in cam.output, "no UDP SETUP refused")
            check(cam.proc.poll() is None, "camera died")


run_main(main)
