#!/usr/bin/env python3
"""The hwtest's checks: the register writes of each phase (trace2regs.py output, cut at the
marker bytes 1 to 6 the guest writes to port 0x402) and the guest's own "guest NAME VALUE"
lines (the GPIO lines by name and the CM108 fake's report log are seen there alone). Prints what each phase wrote and one line per check; exits 1 when a check fails.

usage: check_trace.py REGS GUEST
"""
import re
import statistics
import sys

failed = []


def check(ok, text):
    print(("ok:   " if ok else "FAIL: ") + text)
    if not ok:
        failed.append(text)


def phases(path):
    out, current = {}, None
    for line in open(path):
        parts = line.split()
        if len(parts) < 3:
            continue
        t, reg, value = float(parts[0]), parts[1], int(parts[2], 16)
        if reg.startswith("MARK.") and 1 <= value <= 9:
            current = value
            out[current] = []
        elif current is not None and not reg.startswith("MARK."):
            out[current].append((t, reg, value))
    return out


def writes(phase, reg):
    return [(t, v) for t, r, v in phase if r == reg]


def changes(ws):
    out = []
    for t, v in ws:
        if not out or out[-1][1] != v:
            out.append((t, v))
    return out


def keying(ws):
    """The keyer's own writes: from its first key-down (DTR) to its close (OUT2 off); the
    driver's open rewrites the lines' state unchanged once or twice before."""
    first = next((i for i, (_, v) in enumerate(ws) if v & 1), len(ws))
    out = []
    for t, v in ws[first:]:
        if not v & 8:
            break
        out.append((t, v))
    return out


def shown(ws, n=12):
    text = " ".join("%02x" % v for _, v in ws[:n])
    return text + (" ..." if len(ws) > n else "")


def named_lines(guest, every):
    """GPIO lines by their names (gpio-sim's key0..key3; key3 on a second chip too)."""
    check(guest.get("named-status") == "137" and "named-left" not in guest,
          "named: the keyer ended by SIGKILL, nothing left running")
    shown = [l for l in every.get("named-check", []) if l.startswith("port 2FCH")]
    print("named:  --check %s" % (shown[0] if shown else "(no port line)"))
    check(bool(shown) and re.match(r"port 2FCH: gpio key1 \(gpiochip\d+:1\): line free", shown[0]),
          "named: --check shows the chip and offset where the name key1 was found")
    check(guest.get("named-before-kill") == "1" and guest.get("named-after-kill") == "0",
          "named: keyed through the name, released by the guardian after SIGKILL (%s, %s)" %
          (guest.get("named-before-kill"), guest.get("named-after-kill")))
    err = " ".join(every.get("name-key3-stderr", []))
    check(guest.get("name-key3-status") == "1" and
          re.search(r'"key3" is on more than one line \(gpiochip\d+:3, gpiochip\d+:1\)', err),
          "named: a name on two chips is refused at start-up, naming both lines (%s)" % err)
    shown = every.get("name-key3-check", [])
    check(len(shown) == 1 and "line free" not in shown[0] and
          re.search(r'"key3" is on more than one line', shown[0]),
          "named: --check says a name on two chips is on both, never that a line is free (%s)" %
          " ".join(shown))
    err = every.get("name-nosuch-stderr", [])
    check(guest.get("name-nosuch-status") == "124" and err ==
          ['dotward: waiting for gpio nosuch (port 2FCH): no GPIO line is named "nosuch"'],
          "named: a name no chip has is waited for, said once, naming it (%s)" % " ".join(err))
    err = every.get("late-stderr", [])
    after = guest.get("late-keyed-after", "")
    print("named:  a chip brought late, keyed %s s after it came" % after)
    check(sum("waiting for gpio latekey" in l for l in err) == 1 and
          sum(l.startswith("dotward: there now: gpio latekey") for l in err) == 1,
          "named: the wait for a late chip is said once, and once more when it comes (%s)" %
          " | ".join(err))
    check(guest.get("late-status") == "143" and after != "" and float(after) < 2,
          "named: the late chip's line is keyed within 2 s of the chip appearing (%s s)" % after)


def fake_outs(lines):
    """(time, bytes, refused) of each OUT line of a CM108 fake's log."""
    out = []
    for l in lines:
        f = l.split()
        if len(f) > 2 and f[1] == "OUT":
            data = [x for x in f[2:] if re.fullmatch(r"[0-9a-f]{2}", x)]
            out.append((float(f[0]), " ".join(data), "refused=" in l or "ignored=" in l))
    return out


def cm108(guest, every):
    """The CM108 fake: PTT on cm108:auto beside a logged key; a CM119's GPIO4 as the key."""
    node = guest.get("cm108-node", "?")
    for name in ("cm108", "cm119"):  # cm108kill: below
        check(guest.get(name + "-status") == "137" and name + "-left" not in guest,
              "%s: the keyer ended by SIGKILL, nothing left running" % name)
    line = [l for l in every.get("cm108-check", []) if l.startswith("PTT line")]
    print("cm108:  --check %s" % (line[0] if line else "(no PTT line)"))
    check(bool(line) and line[0].startswith(
        "PTT line: cm108 %s:3 (auto: the only CM108-family device present, 0d8c:000c): opens" % node),
        "cm108: --check names the device cm108:auto chose and why")
    outs = fake_outs(every.get("cm108-fake", []))
    print("cm108:  reports %s" % " | ".join(b for _, b, _ in outs[:8]))
    check(bool(outs) and all(not r and b in ("00 00 04 04 00", "00 00 00 04 00") for _, b, r in outs),
          "cm108: every report is GPIO3 high or low, 5 bytes, none refused")
    keys = []
    for l in every.get("cm108-keys", []):
        f = l.split()
        if len(f) >= 3:
            keys.append((float(f[0]), int(f[2]), "guardian" in l))
    # This run's reports: up to the guardian's, the first after its key log line.
    mark = next((t for t, _, g in keys if g), None)
    if mark is not None:
        ends = [i for i, (t, _, _) in enumerate(outs) if t >= mark]
        first_run = outs[:ends[0] + 1] if ends else outs
    else:
        first_run = outs
    ptt = []  # (time, on) at each change
    for t, b, _ in first_run:
        on = b == "00 00 04 04 00"
        if not ptt or ptt[-1][1] != on:
            ptt.append((t, on))

    def ptt_at(t):
        state = False
        for when, on in ptt:
            if when <= t:
                state = on
        return state
    downs = [t for t, v, _ in keys if v == 1]
    check(bool(downs) and all(ptt_at(t) for t in downs),
          "cm108: the key is never down while the PTT line is off (%d key-downs)" % len(downs))
    leads, tails = [], []
    for i, (t, on) in enumerate(ptt):
        if on:
            d = next((k for k in downs if k >= t), None)
            if d is not None:
                leads.append((d - t) * 1e3)
        else:
            # The key's last key-up: the first 0 after the last key-down (the keyer writes
            # the key-up byte again between characters).
            last = [k for k in downs if k <= t]
            ups = [k for k, v, g in keys if v == 0 and last and k > last[-1] and not g]
            if ups and ups[0] <= t:
                tails.append((t - ups[0]) * 1e3)
    print("        leads (ms): %s" % " ".join("%.2f" % x for x in leads))
    print("        tails (ms): %s" % " ".join("%.2f" % x for x in tails))
    # The fake logs a report when it has it, the key log when the key is written: a few ms of
    # the emulated guest lie between them; the order and the rough size are what count here.
    check(len(leads) >= 3 and all(x >= 100 for x in leads) and statistics.median(leads) < 120,
          "cm108: PTT raised at least the lead (100 ms) before each first key-down (median %s)" %
          ("%.2f" % statistics.median(leads) if leads else "none"))
    check(len(tails) >= 2 and all(x >= 300 for x in tails) and statistics.median(tails) < 330,
          "cm108: PTT dropped the tail (300 ms) after the last key-up (median %s)" %
          ("%.2f" % statistics.median(tails) if tails else "none"))
    after = [b for t, b, _ in first_run if mark is not None and t >= mark]
    check(mark is not None and after == ["00 00 00 04 00"],
          "cm108: after SIGKILL the guardian writes GPIO3 low, the run's last report (%s)" %
          (after or "no report after the guardian's key log line"))
    check(guest.get("cm108kill-status") == "137" and "cm108kill-left" not in guest,
          "cm108kill: the keyer ended by SIGKILL, nothing left running")
    mark = next((float(l.split()[0]) for l in every.get("cm108kill-keys", []) if "guardian" in l),
                None)
    before = [b for t, b, _ in outs if mark is not None and t < mark]
    after = [b for t, b, _ in outs if mark is not None and t >= mark]
    check(bool(before) and before[-1] == "00 00 04 04 00" and after == ["00 00 00 04 00"],
          "cm108kill: SIGKILL in the long dash with PTT up: the guardian's GPIO3 low is the last "
          "report (before: %s, after: %s)" % (before[-1:] or "none", after or "none"))
    start = float(guest.get("cm119stuck-from", "inf"))
    outs = [o for o in fake_outs(every.get("cm119-fake", [])) if o[0] < start]
    highs = [t for t, b, _ in outs if b == "00 00 08 08 00"]
    check(bool(highs) and all(not r and b in ("00 00 08 08 00", "00 00 00 08 00") for _, b, r in outs),
          "cm119: the key on GPIO4 is GPIO4 high or low, none refused (%d reports)" % len(outs))
    check(bool(highs) and outs[-1][1] == "00 00 00 08 00" and outs[-1][0] > highs[-1],
          "cm119: SIGKILL in the long dash: the guardian's GPIO4 low is the last report")
    # The stuck-key limit (2 s) through the chip's input report, inside a 5 s long dash.
    lines = [l.split() for l in every.get("cm119-fake", []) if not l.startswith("#")]
    lines = [(float(f[0]), f[1], " ".join(f[2:7])) for f in lines if len(f) > 2 and float(f[0]) >= start]
    reads = [t for t, kind, _ in lines if kind == "GET"]
    # The long dash: the run of high reports before the first low that follows a read-back.
    high = low = None
    for t, kind, b in lines:
        if kind == "OUT" and b == "00 00 08 08 00" and high is None:
            high = t
        elif kind == "OUT" and b == "00 00 00 08 00":
            if high is not None and any(high < r < t for r in reads) and t - high > 1:
                low = t
                break
            high = None
    print("cm119stuck: %d read-backs; key-down %s s, released %s s after the start" % (
        len(reads), "%.2f" % (high - start) if high else "-", "%.2f" % (low - start) if low else "-"))
    check(guest.get("cm119stuck-status") == "143" and bool(reads) and low is not None and
          1.6 <= low - high < 3 and low - start < 5.5,
          "cm119stuck: the guardian reads the pin back and ends a key held past the limit "
          "(status %s)" % guest.get("cm119stuck-status"))
    shown = [l for l in every.get("cm108late-check", []) if l.startswith("PTT line: cm108")]
    check(guest.get("cm108late-check-status") == "0" and len(shown) == 1 and
          shown[0].endswith("no CM108-family device is present: not there yet, the keyer waits for it"),
          "cm108late: with none present --check passes, saying the keyer waits (%s)" % shown)
    err = every.get("cm108late-stderr", [])
    check(sum("waiting for the PTT line cm108 auto" in l for l in err) == 1 and
          sum(l.startswith("dotward: there now: the PTT line cm108 auto") for l in err) == 1,
          "cm108late: the wait is said once, and once more when it comes (%s)" % " | ".join(err))
    outs = fake_outs(every.get("cm108late-fake", []))
    came = float(guest.get("cm108late-came", "nan"))
    raised = next((t for t, b, _ in outs if b == "00 00 04 04 00"), None)
    print("cm108late: PTT raised %s s after the node came" %
          ("%.2f" % (raised - came) if raised is not None else "never"))
    check(guest.get("cm108late-status") == "143" and raised is not None and raised - came < 2,
          "cm108late: a CM108 plugged in late has its PTT raised within 2 s")
    err = " ".join(every.get("cm108auto-stderr", []))
    check(guest.get("cm108auto-status") == "1" and "several CM108-family devices (" in err,
          "cm108: with two present cm108:auto is refused at start-up, naming them (%s)" % err)


def device_gone(guest, every, name, gone, error):
    """A PTT line's device lost while keying at `gone` (monotonic seconds): the key up within
    50 ms, not down again, the loss said, status 2."""
    keys = []
    for l in every.get(name + "-keys", []):
        f = l.split()
        if len(f) >= 3 and f[1] == "02FC":
            keys.append((float(f[0]), int(f[2])))
    # The key-up after the last key-down: the release, or the last element's own key-up
    # when the loss fell in a gap.
    downs = [t for t, v in keys if v == 1]
    up = next((t for t, v in keys if v == 0 and downs and t > downs[-1]), None)
    late = [t for t, v in keys if gone is not None and t > gone + 0.05 and v == 1]
    err = every.get(name + "-stderr", [])
    print("%s: key up %s ms after the loss; %s" % (
        name, "%.1f" % ((up - gone) * 1e3) if up is not None and gone is not None else "-",
        " | ".join(err)))
    check(gone is not None and up is not None and up - gone < 0.05 and not late,
          "%s: the key goes up within 50 ms of the device's loss, and not down again" % name)
    check(any("lost (%s): every key is up, and the keyer ends" % error in l for l in err) and
          any("Device unavailable" in l for l in err) and guest.get(name + "-status") == "2",
          "%s: the loss is said and the keyer ends with status 2 (%s)" %
          (name, guest.get(name + "-status")))


def lost_devices(guest, every):
    # The fake logs its destroy once it is done: the loss lies before.
    gone = next((float(l.split()[1]) for l in every.get("cm108gone-fake", [])
                 if "UHID_DESTROY sent" in l), None)
    device_gone(guest, every, "cm108gone", gone, "No such device")
    # /proc/uptime counts in hundredths: the removal lies up to 10 ms after the reading.
    removed = guest.get("gpiogone-removed")
    device_gone(guest, every, "gpiogone", float(removed) + 0.01 if removed else None,
                "No such device")


def cm108_key(guest, every):
    """A CM108's GPIO3 as the key at 20 WPM: dots from the fake's own log, no level repeated."""
    outs = [o for o in fake_outs(every.get("cm108key-fake", [])) if not o[2]]
    levels = [(t, int(b.split()[2], 16) >> 2 & 1) for t, b, _ in outs]
    repeats = sum(1 for i in range(1, len(levels)) if levels[i][1] == levels[i - 1][1])
    check(guest.get("cm108key-status") == "143" and len(levels) > 20,
          "cm108key: keyed through the CM108 until SIGTERM (%d reports)" % len(levels))
    check(repeats == 0, "cm108key: no report repeats the level GPIO3 has (%d of %d did)" %
          (repeats, len(levels)))
    downs = [(levels[i + 1][0] - levels[i][0]) * 1e3 for i in range(len(levels) - 1)
             if levels[i][1] == 1 and levels[i + 1][1] == 0]
    dots = [d for d in downs if d < 100]
    keyed = [l.split() for l in every.get("cm108key-keys", [])]
    stamps = [(float(f[0]), int(f[2])) for f in keyed if len(f) >= 3 and f[1] == "02FC"]
    logged = [(stamps[i + 1][0] - stamps[i][0]) * 1e3 for i in range(len(stamps) - 1)
              if stamps[i][1] == 1 and stamps[i + 1][1] == 0]
    logged_dots = [d for d in logged if d < 100]
    # Each report against the keyer's own stamp of the same change: the write's cost up
    # to the fake's answer.
    changes_logged = [t for i, (t, b) in enumerate(stamps) if i == 0 or b != stamps[i - 1][1]]
    delays = [(o[0] - t) * 1e3 for o, t in zip(levels, changes_logged)]
    median = statistics.median(dots) if dots else float("nan")
    print("cm108key: dots %s ms (median %.3f; the keying log's %.3f); report after the keyer's "
          "stamp %s ms (median)" % (
              " ".join("%.2f" % d for d in dots[:12]), median,
              statistics.median(logged_dots) if logged_dots else float("nan"),
              "%.3f" % statistics.median(delays) if delays else "?"))
    # The keyer's own dot is 60 ms as its calibration gives it (0.3 % longer or 0.6 % shorter
    # from one start to the next, a little more in the emulator); the write adds nothing.
    own = statistics.median(logged_dots) if logged_dots else float("nan")
    check(len(dots) >= 5 and abs(median - own) <= 0.3 and abs(median - 60) <= 0.6,
          "cm108key: the dots' median is within 0.5 %% of the keyer's own dot and 1 %% of 60 ms "
          "(%.3f ms, the keyer's %.3f)" % (median, own))


def late_driver(guest, every):
    journal = every.get("alsalate-journal", [])
    print("alsalate: %s" % " | ".join(journal))
    check(guest.get("alsalate-loaded-before") == "0" and
          sum("a driver came while waiting (alsa" in l for l in journal) == 1 and
          sum("status=3" in l for l in journal) == 1,
          "alsalate: a driver loaded while the service waits ends the keyer with status 3, said once")
    check(guest.get("alsalate-restarts") == "1" and guest.get("alsalate-state") == "active" and
          guest.get("alsalate-status", "").startswith("cycle "),
          "alsalate: the restart plays on the card (%s restart, %s)" %
          (guest.get("alsalate-restarts"), guest.get("alsalate-status")))


def monitor(guest, every):
    rows = every.get("monitor-row", [])
    print("monitor: %s" % " | ".join(rows + every.get("monitor-stderr", [])))
    keyed = [r.split(",") for r in rows[1:] if len(r.split(",")) >= 4]
    keyed = [r for r in keyed if float(r[2] or 0) > 0.5]
    check(len(keyed) >= 2 and all(r[3] == "yes" for r in keyed),
          "monitor: the speaker heard through snd-aloop in every keyed window (%d)" % len(keyed))
    check(guest.get("monitor-status") == "124",
          "monitor: the keyer kept keying until it was ended (status %s)" % guest.get("monitor-status"))


def main():
    regs, guest_path = sys.argv[1], sys.argv[2]
    p = phases(regs)
    guest, every = {}, {}
    for line in open(guest_path):
        parts = line.split(None, 2)
        if len(parts) >= 2 and parts[0] == "guest":
            guest[parts[1]] = parts[2].strip() if len(parts) > 2 else ""
            every.setdefault(parts[1], []).append(guest[parts[1]])
    for n in range(1, 10):
        if n not in p:
            check(False, "phase %d's marker is in the trace" % n)
            return
    for name, status in (("first", "143"), ("second", "143"), ("ptt", "137"), ("lpt", "137"),
                         ("gpio", "137"), ("guardian", "137")):
        check(guest.get(name + "-status") == status,
              "%s: the keyer ended by its signal (status %s)" % (name, guest.get(name + "-status")))
        check(name + "-left" not in guest, "%s: no keyer or guardian left running" % name)

    # 1. The first open, at 9600 baud with HUPCL.
    mcr = writes(p[1], "COM2.MCR")
    print("first:  COM2.MCR %s" % shown(mcr, 40))
    drop = next((i for i in range(1, len(mcr)) if mcr[i][1] & 3 == 0 and mcr[i - 1][1] & 3 == 3), None)
    check(drop is not None, "first: the open's raise (DTR+RTS) is dropped by the speed 0")
    if drop is not None:
        raised = next(t for t, v in mcr if v & 3 == 3)
        print("        the open raised DTR+RTS for %.2f ms before speed 0 dropped them" %
              ((mcr[drop][0] - raised) * 1e3))
        keyed = keying(mcr[drop + 1:])
        check(all(v & 3 in (1, 2) for _, v in keyed),
              "first: after it every key write is DTR or RTS alone, no state between")
        check(len(changes(keyed)) == len(keyed) and len(keyed) >= 6,
              "first: one MCR write per key change (%d writes, %d changes)" %
              (len(keyed), len(changes(keyed))))
    check(bool(mcr) and mcr[-1][1] & 3 == 2 and not mcr[-1][1] & 8,
          "first: after the close the lines stay at the release byte 2, RTS (last MCR %02x)" %
          (mcr[-1][1] if mcr else -1))
    check(guest.get("first-stty") == "speed 0 baud -hupcl",
          "first: the port is left at speed 0 and -hupcl (%s)" % guest.get("first-stty"))

    # 2. The second open, at speed 0, with end=0.
    mcr = writes(p[2], "COM2.MCR")
    print("second: COM2.MCR %s" % shown(mcr, 40))
    check(all(v & 3 != 3 for _, v in mcr), "second: the open raises nothing (no DTR+RTS write)")
    keyed = keying(mcr)
    check(len(keyed) >= 6 and len(changes(keyed)) == len(keyed),
          "second: one MCR write per key change (%d writes)" % len(keyed))
    check(bool(mcr) and mcr[-1][1] & 3 == 0,
          "second: the end byte 0 is on the lines after the end (last MCR %02x)" %
          (mcr[-1][1] if mcr else -1))

    # 3. PTT on RTS, lead 100 ms, tail 300 ms; SIGKILL: the guardian.
    mcr = changes(writes(p[3], "COM2.MCR"))
    print("ptt:    COM2.MCR %s" % shown(mcr, 40))
    check(all(v & 3 != 1 for _, v in mcr), "ptt: the key (DTR) is never down while PTT (RTS) is off")
    leads, tails = [], []
    for i in range(1, len(mcr)):
        before, now = mcr[i - 1][1] & 3, mcr[i][1] & 3
        if before == 2 and now == 3 and i >= 2 and mcr[i - 2][1] & 3 == 0:
            leads.append((mcr[i][0] - mcr[i - 1][0]) * 1e3)
        if before == 2 and now == 0 and i >= 2 and mcr[i - 2][1] & 3 == 3:
            tails.append((mcr[i][0] - mcr[i - 1][0]) * 1e3)
    print("        leads (ms): %s" % " ".join("%.2f" % x for x in leads))
    print("        tails (ms): %s" % " ".join("%.2f" % x for x in tails))
    # The emulator translates code the first time it runs, which can make the first lead or
    # tail a few ms long: the medians are judged, every one is shown.
    check(len(leads) >= 3 and abs(statistics.median(leads) - 100) < 1,
          "ptt: the lead's median is within 1 ms of 100 ms (%s)" %
          ("%.2f" % statistics.median(leads) if leads else "none"))
    check(bool(leads) and all(x >= 100 for x in leads), "ptt: no lead shorter than 100 ms")
    check(len(tails) >= 2 and abs(statistics.median(tails) - 300) < 5,
          "ptt: the tail drops RTS 300 ms after the last key-up (median within 5 ms: %s)" %
          ("%.2f" % statistics.median(tails) if tails else "none"))
    check(bool(mcr) and mcr[-1][1] & 3 == 0,
          "ptt: after SIGKILL the guardian leaves key and PTT off (last MCR %02x)" %
          (mcr[-1][1] if mcr else -1))

    # 4. The parallel port: key bit 0, PTT bit 7; SIGKILL in the long dash.
    data = changes(writes(p[4], "LPT1.DATA"))
    print("lpt:    LPT1.DATA %s" % shown(data, 40))
    check(all(not (v & 1) or v & 0x80 for _, v in data), "lpt: the key is never down while PTT is off")
    check(any(v == 0x81 for _, v in data), "lpt: keyed with PTT on (81)")
    check(bool(data) and data[-1][1] == 0,
          "lpt: after SIGKILL the guardian leaves the data lines at 0 (last %02x)" %
          (data[-1][1] if data else -1))

    # 5. GPIO after SIGKILL.
    check(guest.get("gpio-before-kill") == "1", "gpio: key-down in the long dash before the kill (%s)"
          % guest.get("gpio-before-kill"))
    check(guest.get("gpio-after-kill") == "0", "gpio: released by the guardian after SIGKILL (%s)"
          % guest.get("gpio-after-kill"))

    # 6. SIGKILL on the serial port: the guardian writes the release byte and, its copy
    # of the port closed last, HUPCL being clear, the lines stay there.
    mcr = writes(p[6], "COM2.MCR")
    print("guardian: COM2.MCR %s" % shown(mcr, 40))
    check(len(changes(keying(mcr))) == len(keying(mcr)) and len(keying(mcr)) >= 4,
          "guardian: one MCR write per key change, the guardian's release included")
    check(bool(mcr) and mcr[-1][1] == 0x02,
          "guardian: after the guardian's close the lines stay at the release byte 2 (last MCR %02x)"
          % (mcr[-1][1] if mcr else -1))

    # 7, 8. The keyer and its guardian SIGKILLed together leave DTR up; dotward --release
    # (the units' stop step) opens the port at speed 0, so that its open raises nothing, and
    # writes the key-up value 2 (RTS) in one MCR write.
    mcr = writes(p[7], "COM2.MCR")
    check(guest.get("double-status") == "137", "double: the keyer was SIGKILLed (status %s)" %
          guest.get("double-status"))
    check(bool(mcr) and mcr[-1][1] & 3 == 1,
          "double: killed together, keyer and guardian leave the key (DTR) down (last MCR %02x)" %
          (mcr[-1][1] if mcr else -1))
    mcr = writes(p[8], "COM2.MCR")
    print("release: COM2.MCR %s" % shown(mcr, 40))
    check(guest.get("double-release-status") == "0" and
          guest.get("double-release") == "dotward: released port 2FCH: serial /dev/ttyS1: 2",
          "release: says what it released (%s, status %s)" %
          (guest.get("double-release"), guest.get("double-release-status")))
    check(all(v & 3 != 3 for _, v in mcr), "release: its open raises nothing (no DTR+RTS write)")
    check([v for _, v in changes([(t, v & 3) for t, v in mcr])] in ([1, 2], [2]),
          "release: the key goes up in one write, straight to the key-up value 2 (RTS)")

    named_lines(guest, every)
    cm108(guest, every)
    lost_devices(guest, every)
    cm108_key(guest, every)
    late_driver(guest, every)
    monitor(guest, every)

    print("hwtest: %s" % ("every check held" if not failed else "%d checks failed" % len(failed)))
    sys.exit(1 if failed else 0)


main()
