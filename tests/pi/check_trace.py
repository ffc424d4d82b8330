#!/usr/bin/env python3
"""The pitest's checks: the line edges and PL011 control-register writes the virtual Pi's
emulator traced (through the lab's pilab.py), cut into phases at the guest's "guest
at-NAME TIME" lines, and what the guest printed itself ("guest NAME VALUE"). Prints what
each phase did and one line per check; exits 1 when a check fails.

usage: check_trace.py PILAB OUT   (OUT: build-pi/, with guest-first.txt, guest-second.txt,
                                   trace-first/ and trace-second/)
"""
import json
import os
import re
import statistics
import sys

failed = []
UNIT = 60.0  # ms, at 20 WPM
# " PARIS": (level, units) from the first key-down of P to the last key-up of S.
PARIS = []
for i, letter in enumerate([".--.", ".-", ".-.", "..", "..."]):
    if i:
        PARIS.append((0, 3))
    for j, e in enumerate(letter):
        if j:
            PARIS.append((0, 1))
        PARIS.append((1, 1 if e == "." else 3))


def check(ok, text):
    print(("ok:   " if ok else "FAIL: ") + text)
    if not ok:
        failed.append(text)


def note(text):
    print("note: " + text)


def read_guest(path):
    one, every = {}, {}
    for line in open(path, errors="replace"):
        parts = line.rstrip("\n").split(None, 2)
        if len(parts) >= 2 and parts[0] == "guest":
            value = parts[2] if len(parts) > 2 else ""
            one[parts[1]] = value
            every.setdefault(parts[1], []).append(value)
    return one, every


class Trace:
    """One boot's trace: line edges (pilab.py's decoder) and the PL011's CR writes."""

    def __init__(self, pilab, folder):
        self.edges = pilab.edges(folder)
        state = json.load(open(os.path.join(folder, "trace-state.json")))
        self.cr = []
        with open(os.path.join(folder, "trace.log"), errors="replace") as f:
            f.seek(state["offset"])
            for line in f:
                if "name 'pl011'" not in line:
                    continue
                m = pilab.TRACE_RE.match(line)
                if m and m.group(1) and int(m.group(2), 16) & 0xFFF == 0x30:
                    v = int(m.group(3), 16)
                    self.cr.append((float(m.group(1)), (v >> 10 & 1) | (v >> 11 & 1) << 1))

    def gpio(self, a, b, line="GPIO17"):
        return [(t, v) for t, s, v in self.edges if s == line and a <= t < b]

    def lines(self, a, b):
        """PL011 CR writes in [a, b): (time, DTR + 2 * RTS)."""
        return [(t, v) for t, v in self.cr if a <= t < b]


def windows(guest):
    starts = sorted((float(v), k[3:]) for k, v in guest.items() if k.startswith("at-"))
    out = {}
    for i, (t, name) in enumerate(starts):
        out[name] = (t, starts[i + 1][0] if i + 1 < len(starts) else float("inf"))
    return out


def intervals(edges):
    return [(edges[i][1], (edges[i + 1][0] - edges[i][0]) * 1e3) for i in range(len(edges) - 1)]


def paris(tr, w):
    a, b = w
    ivs = intervals(tr.gpio(a, b))
    found = []
    for i in range(1, len(ivs) - len(PARIS) + 1):
        # A word starts after a space of 7 units or more.
        if ivs[i - 1][0] == 0 and ivs[i - 1][1] > 6 * UNIT and ivs[i][0] == 1:
            part = ivs[i:i + len(PARIS)]
            if all(l == e[0] for (l, _), e in zip(part, PARIS)):
                found.append(part)
    print("paris:  %d whole words of \" PARIS\" in the trace" % len(found))
    check(len(found) >= 1, "paris: GPIO17 keys the element order of PARIS after a word space")
    if not found:
        return
    word = found[1] if len(found) > 1 else found[0]  # past the emulator's first translation
    errors = [d - n * UNIT for (_, d), (_, n) in zip(word, PARIS)]
    print("        marks (ms): %s" % " ".join("%.1f" % d for (l, d) in word if l))
    print("        spaces (ms): %s" % " ".join("%.1f" % d for (l, d) in word if not l))
    worst = max(abs(e) - 0.03 * n * UNIT for e, (_, n) in zip(errors, PARIS))
    check(worst <= 4, "paris: every element and space within 3%% + 4 ms of its length at 20 WPM "
          "(median error %+.2f ms, largest %.2f ms)" % (statistics.median(errors), max(map(abs, errors))))
    unit = statistics.median(d / n for (_, d), (_, n) in zip(word, PARIS))
    check(abs(unit - UNIT) < 0.02 * UNIT, "paris: the unit's median is %.2f ms (60 ms at 20 WPM)" % unit)
    return unit


def released(tr, w, kill, name, within):
    """The line down before the kill and back at its key-up level (0) within `within` s."""
    before = [v for t, v in tr.gpio(w[0], kill)]
    after = tr.gpio(kill, w[1])
    up = next((t for t, v in after if v == 0), None)
    check(bool(before) and before[-1] == 1 and up is not None and up - kill < within and
          after[-1][1] == 0,
          "%s: GPIO17 down in the long dash, at its key-up level %s after the signal" %
          (name, "%.1f ms" % ((up - kill) * 1e3) if up is not None else "never"))


def gpio_checks(tr, guest, every, w):
    shown = [l for l in every.get("check", []) if l.startswith("port 2FCH")]
    print("check:  %s" % (shown[0] if shown else "(no port line)"))
    check(bool(shown) and re.match(r"port 2FCH: gpio GPIO17 \(gpiochip0:17\)", shown[0]),
          "check: --check names gpiochip0 and the offset 17 where GPIO17 was found")
    check(bool(shown) and "pinctrl-bcm2835" in shown[0],
          "check: --check names the chip's label pinctrl-bcm2835 (chips: %s)" % guest.get("chips"))
    paris(tr, w["paris"])
    for name, status in (("paris", "143"), ("term", "143"), ("kill", "137"), ("stuck", "143")):
        check(guest.get(name + "-status") == status and name + "-left" not in guest,
              "%s: the keyer ended by its signal (status %s), nothing left running" %
              (name, guest.get(name + "-status")))
    kill = float(guest["paris-kill"])
    edges = tr.gpio(*w["paris"])
    check(bool(edges) and edges[-1][1] == 0, "paris: GPIO17 at its key-up level after SIGTERM")
    released(tr, w["term"], float(guest["term-kill"]), "term", 0.1)
    released(tr, w["kill"], float(guest["kill-kill"]), "kill (the guardian)", 0.1)
    ivs = [d for l, d in intervals(tr.gpio(*w["stuck"])) if l == 1]
    longest = max(ivs) if ivs else 0
    print("stuck:  the longest key-down %.0f ms with a 2 s limit" % longest)
    check(1600 <= longest < 3000 and tr.gpio(*w["stuck"])[-1][1] == 0,
          "stuck: a key held past the 2 s limit is released by the guardian (%.2f s), which ends "
          "the keyer" % (longest / 1e3))
    err = every.get("gpio99-stderr", [])
    check(guest.get("gpio99-status") == "124" and
          err == ['dotward: waiting for gpio GPIO99 (port 2FCH): no GPIO line is named "GPIO99"'],
          "gpio99: a name no chip has is waited for, said once (%s)" % " | ".join(err))
    twice = guest.get("dt-twice", "").split()
    if twice:
        note("the device tree names lines %s twice: not checked here" % twice)
    else:
        note("ambiguous names: the device tree names no line twice (%s), and Debian's arm64 "
             "kernel has no gpio-sim to add one: not checked on the Pi" % guest.get("chips"))


def keyed_part(ws, kill=float("inf")):
    """From the first write that raises a line to the signal: the keyer's own key writes
    (after it come its release, then the driver's close, which writes the lines unchanged)."""
    first = next((i for i, (_, v) in enumerate(ws) if v), len(ws))
    return [(t, v) for t, v in ws[first:] if t < kill]


def serial_checks(tr, guest, w):
    def show(ws):
        return " ".join(str(v) for _, v in ws[:24]) + (" ..." if len(ws) > 24 else "")

    for name, status in (("dtr", "143"), ("rts", "143"), ("ptt", "137")):
        check(guest.get(name + "-status") == status and name + "-left" not in guest,
              "%s: the keyer ended by its signal (status %s), nothing left running" %
              (name, guest.get(name + "-status")))
    # DTR, first open at the boot's speed.
    ws = tr.lines(*w["dtr"])
    print("dtr:    ttyAMA0 DTR+2*RTS at each CR write: %s" % show(ws))
    drop = next((i for i in range(1, len(ws)) if ws[i][1] == 0 and ws[i - 1][1] == 3), None)
    check(guest.get("dtr-stty-before") == "speed 9600 baud" and drop is not None,
          "dtr: at the boot's speed (%s) the open raises DTR and RTS, dropped by the keyer's "
          "speed 0" % guest.get("dtr-stty-before"))
    if drop is not None:
        raised = next(t for t, v in ws if v == 3)
        print("        the open raised DTR+RTS for %.2f ms" % ((ws[drop][0] - raised) * 1e3))
        keyed = keyed_part(ws[drop + 1:], float(guest["dtr-kill"]))
        check(len(keyed) >= 4 and all(v in (0, 1) for _, v in keyed),
              "dtr: the key on DTR alone (%d writes)" % len(keyed))
        check(all(keyed[i][1] != keyed[i - 1][1] for i in range(1, len(keyed))),
              "dtr: one CR write per key change")
    check(bool(ws) and ws[-1][1] == 0, "dtr: both lines low after the close (the key-up value 0)")
    check(guest.get("dtr-stty-after") == "speed 0 baud -hupcl",
          "dtr: the port is left at speed 0 and -hupcl (%s)" % guest.get("dtr-stty-after"))
    # RTS, the open after that close.
    ws = tr.lines(*w["rts"])
    print("rts:    ttyAMA0 DTR+2*RTS at each CR write: %s" % show(ws))
    keyed = keyed_part(ws, float(guest["rts-kill"]))
    check(bool(keyed) and keyed[0][1] == 2, "rts: the first line raised is the key's RTS")
    check(len(keyed) >= 4 and all(v in (0, 2) for _, v in keyed) and
          all(keyed[i][1] != keyed[i - 1][1] for i in range(1, len(keyed))),
          "rts: the key on RTS alone, one CR write per key change (%d writes)" % len(keyed))
    check(bool(ws) and ws[-1][1] == 1, "rts: the end byte 1 (DTR) on the lines after the end")
    # PTT on RTS.
    ws = tr.lines(*w["ptt"])
    ch = [ws[i] for i in range(len(ws)) if i == 0 or ws[i][1] != ws[i - 1][1]]
    print("ptt:    ttyAMA0 DTR+2*RTS changes: %s" % show(ch))
    first = keyed_part(ws)
    check(bool(first) and first[0][1] == 2 and (len(first) < 2 or first[1][1] == 3),
          "ptt: after a close at speed 0 the open raises nothing: the first line up is PTT's RTS")
    check(all(v != 1 for _, v in ch), "ptt: the key (DTR) is never down while PTT (RTS) is off")
    leads, tails = [], []
    for i in range(2, len(ch)):
        if ch[i - 2][1] == 0 and ch[i - 1][1] == 2 and ch[i][1] == 3:
            leads.append((ch[i][0] - ch[i - 1][0]) * 1e3)
        if ch[i - 2][1] == 3 and ch[i - 1][1] == 2 and ch[i][1] == 0:
            tails.append((ch[i][0] - ch[i - 1][0]) * 1e3)
    print("        leads (ms): %s" % " ".join("%.2f" % x for x in leads))
    print("        tails (ms): %s" % " ".join("%.2f" % x for x in tails))
    check(len(leads) >= 3 and all(x >= 100 for x in leads) and abs(statistics.median(leads) - 100) < 2,
          "ptt: RTS raised the lead before each first key-down, none short (median %s ms)" %
          ("%.2f" % statistics.median(leads) if leads else "none"))
    check(len(tails) >= 2 and abs(statistics.median(tails) - 300) < 5,
          "ptt: RTS dropped the tail after the last key-up (median %s ms)" %
          ("%.2f" % statistics.median(tails) if tails else "none"))
    check(bool(ch) and ch[-1][1] == 0, "ptt: after SIGKILL the guardian leaves key and PTT off")


def second_checks(tr, guest, every, w):
    check(guest.get("boot-status") == "143", "boot: the keyer ended by SIGTERM (%s)" % guest.get("boot-status"))
    ws = tr.lines(*w["boot"])
    print("boot:   ttyAMA0 DTR+2*RTS at each CR write: %s (dotward-quiet-ports.service %s)" %
          (" ".join(str(v) for _, v in ws[:16]), guest.get("boot-quiet")))
    keyed = keyed_part(ws, float(guest.get("boot-kill", "inf")))
    check(bool(keyed) and keyed[0][1] == 1 and all(v != 3 for _, v in ws),
          "boot: the first open after boot raises nothing: the quiet-ports rule left the PL011 at speed 0")
    check(guest.get("service-example-status") == "0",
          "service: the README's Pi example runs (%s)" % " | ".join(every.get("service-example-out", [])))
    keying = guest.get("service-keying", "").split(None, 1)
    check(len(keying) == 2 and keying[1].startswith("cycle "),
          "service: dotward-headless keys (%s)" % (keying[1] if len(keying) == 2 else "no status"))
    k = guest.get("service-kill", "").split()
    if not k:
        check(False, "service: the keyer was killed")
        return
    kill = float(k[0])
    a, b = w["service"]
    before = tr.gpio(a, kill)
    after = tr.gpio(kill, b)
    up = next((t for t, v in after if v == 0), None)
    down = next((t for t, v in after if v == 1 and up is not None and t > up), None)
    check(bool(before) and before[-1][1] == 1 and up is not None and up - kill < 0.1,
          "service: kill -9 of the keyer in its long dash: GPIO17 released %s after" %
          ("%.1f ms" % ((up - kill) * 1e3) if up is not None else "never"))
    check(down is not None and down - kill < 5,
          "service: back on the air %s after the kill" %
          ("%.2f s" % (down - kill) if down is not None else "never"))
    status = every.get("service-status", [])
    print("service: %s" % " | ".join(l.strip() for l in status[:8]))
    check(guest.get("service-restarts") == "1" and any('Status: "cycle ' in l for l in status),
          "service: restarted once, systemctl status shows the cycle (%s restarts)" % guest.get("service-restarts"))
    stop = float(guest.get("service-stopped", "0 x").split()[0])
    tail = tr.gpio(a, b)
    check(bool(tail) and tail[-1][1] == 0 and tail[-1][0] <= stop + 0.5,
          "service: GPIO17 at its key-up level after systemctl stop")


def main():
    pilab_dir, out = sys.argv[1], sys.argv[2]
    sys.path.insert(0, pilab_dir)
    import pilab  # the lab's client: its trace decoder
    guest, every = read_guest(os.path.join(out, "guest-first.txt"))
    print("install: %s in %s s" % (guest.get("install-state"), guest.get("install-seconds")))
    check(guest.get("install-status") == "0" and guest.get("install-state", "").startswith("install ok installed"),
          "install: apt installs the package and the dependencies beside it")
    w = windows(guest)
    missing = [n for n in ("paris", "term", "kill", "stuck", "dtr", "rts", "ptt") if n not in w]
    check(not missing, "first boot: every phase ran (missing: %s)" % (missing or "none"))
    if not missing:
        tr = Trace(pilab, os.path.join(out, "trace-first"))
        gpio_checks(tr, guest, every, w)
        serial_checks(tr, guest, w)
    guest, every = read_guest(os.path.join(out, "guest-second.txt"))
    w = windows(guest)
    if "boot" in w and "service" in w:
        second_checks(Trace(pilab, os.path.join(out, "trace-second")), guest, every, w)
    else:
        check(False, "second boot: every phase ran")
    print("pitest: %s" % ("every check held" if not failed else "%d checks failed" % len(failed)))
    sys.exit(1 if failed else 0)


main()
