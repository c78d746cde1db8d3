#!/usr/bin/env bash
# Whole-process speed of the PDF paths, each against a floor measured in the
# same run (the programs run in turn, medians of several runs):
# --verify against pdfsig -nocert on the same files (3 and 10 signatures on a
# 100 MB PDF, 100 on a one-page PDF) and against openssl's SHA-256 of the file
# (one signature); a signed route of 10 rows on a 100 MB PDF, its time, the
# bytes it writes and the room it takes in the output folder, against one
# signed seal, the same route unsigned, and openssl signing 10 times and
# hashing the file 10 times (each signature's digest covers it); and
# the peak memory of unsigned rows piling onto one page. The key is a
# throw-away one made here (nobody trusts it: --verify exits 4).
#   bench/pdf_speed.sh SEALDAY_EXECUTABLE
# Prints Markdown table rows.
set -euo pipefail
sealday=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/me.key" -out "$work/me.pem" -subj /CN=bench -days 2 \
    -addext keyUsage=critical,digitalSignature 2>/dev/null
openssl pkcs12 -export -inkey "$work/me.key" -in "$work/me.pem" -out "$work/me.p12" -passout pass:secret
python3 - "$(dirname "$0")/../tools" "$work" "$sealday" <<'PY'
import os, shutil, statistics, subprocess, sys, threading, time
sys.path.insert(0, sys.argv[1])
import sealpixels
work, sealday = sys.argv[2], sys.argv[3]
key = f"{work}/me.p12"

# One page whose content is 100 MB of a comment (every byte read, none
# drawn), as bench/sign_memory.sh makes it; and a plain one-page PDF.
big, small = f"{work}/big.pdf", f"{work}/small.pdf"
sealpixels.write_pdf(big, b"%" + b"x" * (100 * 1024 * 1024) + b"\n")
sealpixels.write_pdf(small)


def place(i):
    """A grid of 10 across (17 mm apart) and 10 down (25 mm apart) on an A4
    page, the centre in mm; past 100 rows the seals pile onto it again."""
    return 20 + 17 * (i % 10), 30 + 25 * (i // 10 % 10)


def route_csv(name, pdf, rows, signed):
    path = f"{work}/{name}.csv"
    with open(path, "w", encoding="utf-8") as f:
        f.write("pdf,x,y,sign\n" if signed else "pdf,x,y\n")
        for i in range(rows):
            x, y = place(i)
            f.write(f"{pdf},{x},{y},{key}\n" if signed else f"{pdf},{x},{y}\n")
    return path


def room(folder, pid):
    """The bytes the files under `folder` take on its disk, with those the
    process `pid` holds open there and has not named yet (O_TMPFILE)."""
    files = {}
    for top, _, names in os.walk(folder):
        for name in names:
            try:
                st = os.stat(os.path.join(top, name), follow_symlinks=False)
                files[st.st_ino] = st.st_blocks * 512
            except OSError:  # renamed or removed meanwhile
                pass
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        fds = []
    for fd in fds:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}").startswith(folder + "/"):
                st = os.stat(f"/proc/{pid}/fd/{fd}")
                files[st.st_ino] = st.st_blocks * 512
        except OSError:
            pass
    return sum(files.values())


class Run:
    """One whole process: wall seconds, exit code, what it wrote
    (/proc/PID/io read after it ended, before it is reaped) and the peak
    room its files took under a folder, sampled every 2 ms while it ran."""

    def __init__(self, args, stdin="", watch=None):
        peak = [0]
        done = threading.Event()

        def sample():
            while not done.is_set():
                peak[0] = max(peak[0], room(watch, child.pid))
                time.sleep(0.002)

        sampler = threading.Thread(target=sample) if watch else None
        start = time.monotonic()
        child = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if sampler:
            sampler.start()
        child.stdin.write(stdin.encode())
        child.stdin.close()
        os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT)
        self.seconds = time.monotonic() - start
        io = dict(line.split(": ") for line in open(f"/proc/{child.pid}/io").read().splitlines())
        self.code = child.wait()
        done.set()
        if sampler:
            sampler.join()
        self.written = int(io["write_bytes"]) - int(io["cancelled_write_bytes"])
        self.peakFolder = peak[0]


def must(run, what):
    if run.code != 0:
        sys.exit(f"pdf_speed: {what} exited {run.code}")
    return run


def median(values):
    return statistics.median(values)


def ms(s):
    return f"{s * 1000:.2f} ms" if s < 0.01 else f"{s * 1000:.0f} ms"


def mb(b):
    return f"{b / 1e6:.1f} MB"


def row(what, measured, floor, ratio):
    print(f"| {what} | {measured} | {floor} | {ratio} |")


def alternate(commands, runs, **kwargs):
    """The commands in turn, `runs` times: each one's Run objects."""
    results = [[] for _ in commands]
    for _ in range(runs):
        for i, (args, stdin) in enumerate(commands):
            results[i].append(Run(args, stdin, **kwargs))
    return results


# The signed files: routes made by one batch each, one output file each.
def signed_route(name, pdf, rows):
    out = f"{work}/{name}"
    os.mkdir(out)
    must(Run([sealday, "--batch", route_csv(name, pdf, rows, True), "--output-dir", out], "secret\n"), name)
    return f"{out}/{os.path.basename(pdf)[:-4]}_押印.pdf"


one = f"{work}/one.pdf"
must(Run([sealday, "--stamp-pdf", big, "--sign", key, "-o", one], "secret\n"), "a signed seal")
signed = {1: one, 3: signed_route("route3", big, 3), 10: signed_route("route10", big, 10),
          100: signed_route("route100", small, 100)}

print("| what | measured | floor, in the same run | ratio |")
print("|---|---|---|---|")

# --verify, the whole process, against pdfsig -nocert and a SHA-256 of the file.
for count, path in signed.items():
    on = "a one-page PDF" if count == 100 else "a 100 MB PDF"
    commands = [([sealday, "--verify", path], ""), (["pdfsig", "-nocert", path], "")]
    if count == 1:
        commands.append((["openssl", "dgst", "-sha256", path], ""))
    results = alternate(commands, 7)
    codes = {r.code for r in results[0]}
    if codes - {0, 4}:  # 4: nobody trusts the throw-away key
        sys.exit(f"pdf_speed: --verify exited {codes}")
    verify, pdfsig = median([r.seconds for r in results[0]]), median([r.seconds for r in results[1]])
    what = f"`--verify`, {count} signature{'s' if count > 1 else ''} on {on}"
    row(what, ms(verify), f"`pdfsig -nocert`: {ms(pdfsig)}", f"{verify / pdfsig:.2f}×")
    if count == 1:
        digest = median([r.seconds for r in results[2]])
        row(what, ms(verify), f"`openssl dgst -sha256` of the file: {ms(digest)}", f"{verify / digest:.2f}×")

# A signed route of 10 rows on the 100 MB PDF into one output file, against
# one signed seal on it, the same route unsigned, and the signing itself.
routes = {}
for name, rows, sign in (("signed10", 10, True), ("unsigned10", 10, False), ("signed1", 1, True)):
    routes[name] = (route_csv(name, big, rows, sign), "secret\n" if sign else "")
folder = f"{work}/out"
os.mkdir(folder)
tiny = f"{work}/32.bin"
open(tiny, "wb").write(b"x" * 32)
results = {name: [] for name in routes}
cms, digests = [], []
for _ in range(5):
    for name, (csv, stdin) in routes.items():
        shutil.rmtree(folder)
        os.mkdir(folder)
        results[name].append(must(Run([sealday, "--batch", csv, "--output-dir", folder], stdin, watch=folder), name))
    start = time.monotonic()
    for _ in range(10):
        must(Run(["openssl", "cms", "-sign", "-binary", "-in", tiny, "-signer", f"{work}/me.pem", "-inkey", f"{work}/me.key",
                  "-outform", "DER", "-out", f"{work}/32.p7s"]), "openssl cms")
    cms.append(time.monotonic() - start)
    start = time.monotonic()
    for _ in range(10):
        must(Run(["openssl", "dgst", "-sha256", big]), "openssl dgst")
    digests.append(time.monotonic() - start)
t = {name: median([r.seconds for r in runs]) for name, runs in results.items()}
w = {name: median([r.written for r in runs]) for name, runs in results.items()}
p = {name: max(r.peakFolder for r in runs) for name, runs in results.items()}
size = os.path.getsize(big)
what = "a signed route, 10 rows on a 100 MB PDF into one file"
row(f"{what}: wall time", ms(t["signed10"]), f"one signed seal on it: {ms(t['signed1'])}", f"{t['signed10'] / t['signed1']:.2f}×")
row(f"{what}: wall time", ms(t["signed10"]), f"the same route unsigned: {ms(t['unsigned10'])}",
    f"{t['signed10'] / t['unsigned10']:.2f}× ({ms(t['signed10'] - t['unsigned10'])} more)")
row(f"{what}: signing's share", ms(t["signed10"] - t["unsigned10"]),
    f"10 × `openssl cms -sign` of 32 bytes, whole processes: {ms(median(cms))}",
    f"{(t['signed10'] - t['unsigned10']) / median(cms):.2f}×")
row(f"{what}: signing's share", ms(t["signed10"] - t["unsigned10"]),
    f"10 × `openssl dgst -sha256` of the file (each signature's digest covers it): {ms(median(digests))}",
    f"{(t['signed10'] - t['unsigned10']) / median(digests):.2f}×")
row(f"{what}: bytes written (/proc/PID/io write_bytes − cancelled)", mb(w["signed10"]),
    f"one signed seal: {mb(w['signed1'])}; the file: {mb(size)}", f"{w['signed10'] / w['signed1']:.2f}×")
row(f"{what}: bytes written, unsigned", mb(w["unsigned10"]), f"the file: {mb(size)}", f"{w['unsigned10'] / size:.2f}×")
row(f"{what}: room taken in the output folder at its peak (files and unnamed open files, sampled every 2 ms)", mb(p["signed10"]),
    f"one signed seal: {mb(p['signed1'])}; the route unsigned: {mb(p['unsigned10'])}; the file: {mb(size)}",
    f"{p['signed10'] / size:.2f}× the file")

# Unsigned rows piling onto one page of a one-page PDF, one output file:
# peak resident memory (/usr/bin/time, which is small: a child's peak counts
# its parent's before the exec) against one row.
def peak_kib(csv):
    shutil.rmtree(folder)
    os.mkdir(folder)
    out = subprocess.run(["/usr/bin/time", "-f", "%M %e", sealday, "--batch", csv, "--output-dir", folder],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if out.returncode != 0:
        sys.exit(f"pdf_speed: the batch {csv} exited {out.returncode}")
    kib, seconds = out.stderr.strip().splitlines()[-1].split()
    return int(kib), float(seconds)

piles = {n: route_csv(f"pile{n}", small, n, False) for n in (1, 100, 1000)}
memory = {n: [] for n in piles}
for _ in range(3):
    for n, csv in piles.items():
        memory[n].append(peak_kib(csv))
floor_kib = median([m for m, _ in memory[1]])
for n in (100, 1000):
    kib, seconds = median([m for m, _ in memory[n]]), median([s for _, s in memory[n]])
    row(f"{n:,} unsigned rows onto one page of a one-page PDF: peak memory ({ms(seconds)})", f"{kib} KiB",
        f"one row: {floor_kib} KiB", f"{kib / floor_kib:.2f}×")
PY
