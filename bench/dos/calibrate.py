#!/usr/bin/env python3
"""bench/dos/calibrate.py: the cost of each frame of SHOWMVA.COM in DOSBox at fixed cycles, weighed
against what the frame asks of the player, for the DOSBox targets of hosted/targets.cpp.

    calibrate.py BUILD MVAFILE... [--settings 3000,7800,26800,60000] [--table]

For each setting and file, MVATIME.COM times every frame's decoding in DOSBox (cycles.py's run;
busy waits taken out); frameloads lists each frame's record bytes, chunks, runs (of them
those of one quad, and those in a window narrower than the screen), quads copied, filled and
latched, Palette chunks and colours. A least-squares fit with no negative weight gives
each count's cycles at that setting. It prints the weights (as C++ rows with --table), and how
well they predict: the share of frames whose predicted cost is within 10 % and within 25 % of
the measured one, and the frames whose predicted lateness at the file's own speed differs from
the measured one by more than one refresh (none, for the weights to stand)."""
import math, os, re, shutil, subprocess, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cycles import run, PIT  # noqa: E402

NAMES = ["frame", "bytes", "chunks", "runs", "singles", "narrow", "literal", "filled", "latched", "palettes",
         "colours"]

def loads(build, mva):
    out = subprocess.run([os.path.join(build, "bench", "dos", "frameloads"), mva], check=True,
                         capture_output=True, text=True).stdout
    rows = {}
    for line in out.splitlines():
        f = line.split()
        v = [float(x) for x in f[2:]]
        v[2] -= v[3]  # runs of more than one quad, apart from those of one
        rows[int(f[1])] = [1.0] + v
    return rows

def measure(build, mva, setting):
    folder = tempfile.mkdtemp(prefix="mvacal")
    try:
        shutil.copy(os.path.join(build, "dos", "MVATIME.COM"), folder)
        shutil.copy(mva, os.path.join(folder, "S.MVA"))
        text = run(folder, "normal", setting, ["MVATIME.COM S.MVA 1 F"], ["F.TXT"])[0]
    finally:
        shutil.rmtree(folder)
    period = int(re.search(r"period (\d+)", text).group(1))
    cost = {int(k): (int(c) - int(w)) * setting / (PIT / 1000.0) for k, c, w in
            re.findall(r"frame (\d+) (\d+) (\d+)", text)}
    return cost, period * 1000.0 / PIT

def solve(a, b):
    """Gaussian elimination with partial pivoting; None when singular."""
    n = len(a)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(m[r][c]))
        if abs(m[p][c]) < 1e-12:
            return None
        m[c], m[p] = m[p], m[c]
        for r in range(n):
            if r != c:
                f = m[r][c] / m[c][c]
                for k in range(c, n + 1):
                    m[r][k] -= f * m[c][k]
    return [m[i][n] / m[i][i] for i in range(n)]

def fit(rows, costs):
    """Least squares with every weight >= 0: the most negative weight leaves until none is."""
    free = list(range(len(NAMES)))
    while True:
        scale = [math.sqrt(sum(r[j] ** 2 for r in rows)) or 1.0 for j in free]
        a = [[sum(r[i] * r[j] for r in rows) / (scale[x] * scale[y]) for y, j in enumerate(free)]
             for x, i in enumerate(free)]
        b = [sum(r[i] * c for r, c in zip(rows, costs)) / scale[x] for x, i in enumerate(free)]
        w = solve(a, b)
        weights = [0.0] * len(NAMES)
        if w is None:
            free.pop()
            continue
        for x, i in enumerate(free):
            weights[i] = w[x] / scale[x]
        worst = min(free, key=lambda i: weights[i])
        if weights[worst] >= 0:
            return weights
        free.remove(worst)

def lateness(cost, budget, wait):
    # A frame held on display for max(wait, its decoding in whole refreshes + 1).
    return max(0, math.floor(cost / budget) + 1 - wait)

def main():
    args = sys.argv[1:]
    build = args[0]
    settings = [3000, 7800, 26800, 60000]
    if "--settings" in args:
        settings = [int(s) for s in args[args.index("--settings") + 1].split(",")]
    files = [a for a in args[1:] if a.endswith((".mva", ".MVA"))]
    table = "--table" in args
    for setting in settings:
        rows, costs, where = [], [], []
        for mva in files:
            with open(mva, "rb") as f:
                head = f.read(32)
            speed = head[14] | head[15] << 8
            load = loads(build, mva)
            cost, refresh = measure(build, mva, setting)
            for k in sorted(cost):
                if k in load and k > 1:  # frame 1 starts the timeline: nothing waits on it
                    rows.append(load[k])
                    costs.append(cost[k])
                    where.append((os.path.basename(mva), k, max(1, speed - 1), refresh))
        weights = fit(rows, costs)
        predicted = [sum(w * x for w, x in zip(weights, r)) for r in rows]
        within = lambda p: sum(1 for q, c in zip(predicted, costs) if abs(q - c) <= p * max(c, 1)) / len(costs)
        off = [(w[0], w[1], lateness(c, setting * w[3], w[2]), lateness(q, setting * w[3], w[2]))
               for w, c, q in zip(where, costs, predicted)
               if abs(lateness(c, setting * w[3], w[2]) - lateness(q, setting * w[3], w[2])) > 1]
        print("dosbox-%d: %d frames of %d files; predicted within 10 %%: %.0f %%, within 25 %%: %.0f %%; "
              "lateness off by more than one refresh: %d" % (setting, len(costs), len(files),
                                                               100 * within(0.10), 100 * within(0.25), len(off)))
        for name, k, measured, guess in off[:8]:
            print("  %s frame %d: late by %d, predicted %d" % (name, k, measured, guess))
        if table:
            print("    {%s}," % ", ".join("%.4g" % w for w in weights))
        else:
            print("  " + ", ".join("%s %.4g" % (n, w) for n, w in zip(NAMES, weights)))
        sys.stdout.flush()

if __name__ == "__main__":
    main()
