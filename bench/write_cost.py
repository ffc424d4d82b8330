#!/usr/bin/env python3
# In the hardware lab's virtual PC (bench/write_cost_hwlab.sh copies it there): the cost of
# one key write on each device, N writes alternating the level, each timed with the
# monotonic clock around its system call alone (Python adds about a microsecond).
import fcntl, os, struct, sys, time, statistics
N = 200
def timed(name, write):
    costs = []
    for i in range(N):
        t = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        write(i % 2)
        costs.append((time.clock_gettime_ns(time.CLOCK_MONOTONIC) - t) / 1e3)
        time.sleep(0.002)
    print("cost %s median %.1f us, max %.1f us" % (name, statistics.median(costs), max(costs)))
TIOCMSET = 0x5418
fd = os.open("/dev/ttyS1", os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
timed("serial-8250-TIOCMSET", lambda v: fcntl.ioctl(fd, TIOCMSET, struct.pack("i", 0x002 if v else 0)))
os.close(fd)
fd = os.open("/dev/parport0", os.O_RDWR)
fcntl.ioctl(fd, 0x708b)  # PPCLAIM
timed("parport-PPWDATA", lambda v: fcntl.ioctl(fd, 0x40017086, struct.pack("B", v)))
fcntl.ioctl(fd, 0x708c)  # PPRELEASE
os.close(fd)
if len(sys.argv) > 1:
    chip = os.open(sys.argv[1], os.O_RDWR)
    req = bytearray(592)
    struct.pack_into("I", req, 0, int(sys.argv[2]) if len(sys.argv) > 2 else 0)
    req[256:263] = b"wcost\0\0"
    struct.pack_into("Q", req, 288, 1 << 3)  # GPIO_V2_LINE_FLAG_OUTPUT
    struct.pack_into("I", req, 560, 1)  # num_lines
    fcntl.ioctl(chip, 0xC250B407, req)
    line = struct.unpack_from("i", req, 588)[0]
    timed("gpio-sim-SET_VALUES", lambda v: fcntl.ioctl(line, 0xC010B40F, struct.pack("QQ", v, 1)))
    os.close(line); os.close(chip)
if len(sys.argv) > 3:
    fd = os.open(sys.argv[3], os.O_RDWR)
    timed("cm108-fake-report", lambda v: os.write(fd, bytes([0, 0, 4 if v else 0, 4, 0])))
    os.close(fd)
fd = os.open("/root/wcost.log", os.O_WRONLY | os.O_CREAT | os.O_APPEND)
timed("key-log-line-write", lambda v: os.write(fd, b"1234.567890123 02FC %d\n" % v))
os.close(fd)
