#!/usr/bin/env bash
# The cost of a key write on each device of the hardware lab's virtual PC (Debian 12's
# kernel under TCG): the 8250's TIOCMSET, ppdev's PPWDATA, a gpio-sim line's set-values
# ioctl, a report to the uhid CM108 fake (a control transfer it answers) and a key log
# line on the guest's disk; bench/write_cost.py times each in the guest. Needs root and the
# lab built (its make_root.sh); exit status 2 when the lab cannot be used. Not part of make
# test or make bench.
#
#   bash bench/write_cost_hwlab.sh
# Environment: HWLAB (the lab's scripts; default ../shared/hwlab beside the repository),
# HWLAB_BUILD (its build folder).
set -u
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
source "$repo/tests/hw/lab.sh"
lab_open write_cost_hwlab
"$HWLAB/run.sh" -i 'cat >/root/write_cost.py' <"$here/write_cost.py" || unusable "the script could not be copied in"
"$HWLAB/run.sh" -t 300 '
bash /root/tests/gpio_sim_test.sh >/dev/null 2>&1
chip=/dev/$(cat /sys/kernel/config/gpio-sim/hwlab/bank0/chip_name)
/root/tests/cm108_fake.py /root/wcost.fake >/root/wcost.node &
fake=$!
for _ in $(seq 100); do [ -s /root/wcost.node ] && break; sleep 0.1; done
python3 /root/write_cost.py "$chip" 0 "$(cat /root/wcost.node)"
kill -TERM $fake; wait $fake
'
