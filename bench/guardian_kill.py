#!/usr/bin/env python3
# The guardian after SIGKILL: how soon each port is back at its key-up byte, and the guardian
# gone, over TRIALS kills during a dot and during the port long dash, on a key log and on a
# serial port (a pseudo-terminal given modem lines by the test shim, built without
# sanitizers). Prints one line per case; the 50 ms figure is the goal.
#
#   g++ -shared -fPIC -O2 tests/shim/serial_shim.cpp -o /tmp/shim.so -ldl
#   python3 bench/guardian_kill.py build/dotward /tmp/shim.so 20
import os, sys, time, signal, subprocess, statistics, tempfile
BIN = os.path.abspath(sys.argv[1]); SHIM = os.path.abspath(sys.argv[2]); TRIALS = int(sys.argv[3])
WORK = tempfile.mkdtemp(prefix="dotward-guardian-")
def children(pid):
    out = []
    for t in os.listdir(f"/proc/{pid}/task"):
        out += open(f"/proc/{pid}/task/{t}/children").read().split()
    return [int(x) for x in out]
def ended(pid):
    try: return open(f"/proc/{pid}/stat").read().split(") ")[1][0] == "Z"
    except FileNotFoundError: return True
def run(kind, what, n, pty=None):
    d = f"{WORK}/{kind}-{what}-{n}"; os.makedirs(d, exist_ok=True)
    for f in os.listdir(d): os.remove(os.path.join(d, f))
    cfg = '"E",0,800,2,2,764,1,2,0,0' if what == "dot" else '" TEST",0,800,13,5,764,1,2,1,5'
    open(f"{d}/DOTWARD.CFG","w").write(cfg + "\r\n")
    env = dict(os.environ)
    if kind == "log":
        open(f"{d}/DOTWARD.DEV","w").write("[ports]\n2FC = log:keys.log\n")
    else:
        open(f"{d}/DOTWARD.DEV","w").write(f"[ports]\n2FC = serial:{pty}\n")
        env.update(LD_PRELOAD=SHIM, DOTWARD_SHIM_LOG=f"{d}/shim.log", DOTWARD_SHIM_PID="1")
    r, w = os.pipe()
    p = subprocess.Popen([BIN], cwd=d, stdin=r, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    os.close(r)
    def lines(name):
        try: return open(f"{d}/{name}").read().splitlines()
        except FileNotFoundError: return []
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if kind == "log":
            L = lines("keys.log")
            if what == "dot" and L and L[-1].endswith(" 02FC 1"): break
            if what == "dash" and len(L) > 40 and all(x.endswith(" 02FC 1") for x in L[-30:]): break
        else:
            L = lines("shim.log")
            if L and L[-1] == f"BIC RTS -> DTR pid {p.pid}":
                if what == "dot": break
                # in the long dash: the key-down written again and again
                if sum(1 for x in L[-5:] if x.startswith("BIC RTS -> DTR")) >= 1 and len(L) > 30: break
        time.sleep(0.002)
    g = children(p.pid)[0]
    t0 = time.monotonic()
    os.kill(p.pid, signal.SIGKILL)
    seen = None
    while time.monotonic() < t0 + 2:
        if kind == "log":
            L = lines("keys.log")
            if L and L[-1].endswith(" 02FC 2 guardian"): seen = time.monotonic(); break
        else:
            L = lines("shim.log")
            if L and L[-1] == f"BIC DTR -> RTS pid {g}": seen = time.monotonic(); break
        time.sleep(0.0005)
    p.wait(); os.close(w)
    gone = None
    while time.monotonic() < t0 + 2:
        if ended(g): gone = time.monotonic(); break
        time.sleep(0.0005)
    stamp = None
    if kind == "log" and seen:
        stamp = float(L[-1].split()[0]) - t0
    return seen and seen - t0, stamp, gone and gone - t0
# The pseudo-terminal stays open, both ends, for the whole run.
master, slave = os.openpty()
pty = os.ttyname(slave)
for kind in ["log", "serial"] if os.path.exists(SHIM) else ["log"]:
    for what in ["dot", "dash"]:
        res = [run(kind, what, i, pty if kind == "serial" else None) for i in range(TRIALS)]
        ok = [r for r in res if r[0] is not None and r[0] < 0.05 and r[2] is not None]
        seen = [r[0]*1000 for r in res if r[0] is not None]
        st = [r[1]*1000 for r in res if r[1] is not None]
        gone = [r[2]*1000 for r in res if r[2] is not None]
        print(f"{kind} {what}: released within 50 ms and guardian exited: {len(ok)}/{TRIALS}; "
              f"seen ms median {statistics.median(seen):.2f} max {max(seen):.2f}; "
              + (f"log stamp ms median {statistics.median(st):.2f} max {max(st):.2f}; " if st else "")
              + f"guardian gone ms median {statistics.median(gone):.2f} max {max(gone):.2f}", flush=True)
