#!/usr/bin/env python3
"""Posella's own renderer beside f3d on exactly the same scene.

The arrangement is exported once as glTF (its camera the render's default framing); then
`posella --render` and f3d (reading the export through that camera) each draw it at the same size,
alternating, five times each. Each process is measured whole: wall time from start to exit and
its peak resident memory (the kernel's maxrss for that child). The medians and their ratios are
printed. f3d needs an X display: one Xvfb serves every f3d run, started before the first.

    bench/export/render_vs_f3d.py [--posella build/ci/src/app/posella] [--runs 5] [--size 1100]
                                  [--code XXXXX-XXXXX] [--keep DIR]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def measured(command, env):
    """Runs a command to its end; returns (wall seconds, peak resident MiB)."""
    start = time.perf_counter()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    error = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if process.returncode != 0:
        sys.exit(f"{command[0]} failed ({process.returncode}): {error}")
    return wall, usage.ru_maxrss / 1024.0


def start_xvfb():
    for display in range(91, 120):
        if os.path.exists(f"/tmp/.X11-unix/X{display}") or os.path.exists(f"/tmp/.X{display}-lock"):
            continue
        server = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1280x1024x24",
                                   "-nolisten", "tcp"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{display}"):
                return server, f":{display}"
            if server.poll() is not None:
                break
            time.sleep(0.05)
        server.kill()
        server.wait()
    sys.exit("no free X display for Xvfb")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--posella", default=os.path.join(ROOT, "build/ci/src/app/posella"))
    parser.add_argument("--f3d", default=shutil.which("f3d") or "/usr/bin/f3d")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--size", type=int, default=1100)
    parser.add_argument("--code", default=None, help="gift code (default: the base recipe)")
    parser.add_argument("--keep", default=None, help="folder to keep the two pictures in")
    args = parser.parse_args()

    env = dict(os.environ)
    for name in ("POSELLA_CODE", "POSELLA_DIAGNOSE", "POSELLA_DETAIL", "POSELLA_LENS"):
        env.pop(name, None)
    env["QT_QPA_PLATFORM"] = "offscreen"
    work = tempfile.mkdtemp(prefix="render-vs-f3d-")
    env["HOME"] = work
    env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
    env["XDG_DATA_HOME"] = os.path.join(work, "data")
    recipe = ["--code", args.code] if args.code else []
    size = ["--width", str(args.size), "--height", str(args.size)]

    model = os.path.join(work, "posella.glb")
    exported = subprocess.run([args.posella, "--export", model] + recipe + size, env=env,
                              capture_output=True, text=True)
    if exported.returncode != 0:
        sys.exit(exported.stderr)
    print(exported.stdout.strip())

    server, display = start_xvfb()
    f3d_env = dict(env, DISPLAY=display)
    posella_png = os.path.join(work, "posella.png")
    f3d_png = os.path.join(work, "f3d.png")
    posella_command = [args.posella, "--render", posella_png] + recipe + size
    f3d_command = [args.f3d, "--dry-run", "--camera-index=0", "--depth-peeling", "--fxaa",
                   f"--resolution={args.size},{args.size}", f"--output={f3d_png}", model]
    results = {"posella --render": [], "f3d": []}
    try:
        for _ in range(args.runs):
            results["posella --render"].append(measured(posella_command, env))
            results["f3d"].append(measured(f3d_command, f3d_env))
    finally:
        server.terminate()
        server.wait()

    print(f"{args.size} x {args.size}, {args.runs} runs each, alternating; medians:")
    medians = {}
    for name, runs in results.items():
        wall = statistics.median(r[0] for r in runs)
        peak = statistics.median(r[1] for r in runs)
        medians[name] = (wall, peak)
        walls = " ".join(f"{r[0]:.2f}" for r in runs)
        print(f"  {name:17s} wall {wall:7.2f} s  peak {peak:7.0f} MiB   (walls: {walls})")
    own, peer = medians["posella --render"], medians["f3d"]
    print(f"  ratio posella/f3d: wall {own[0] / peer[0]:.2f}x  peak memory {own[1] / peer[1]:.2f}x")
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
        for path in (posella_png, f3d_png, model):
            shutil.copy(path, args.keep)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
