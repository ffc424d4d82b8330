# make        the release build, build/dotward
# make run    the keyer in beacon/ (with the sample configuration when it has none)
# make test   every test: unit, scenario and end-to-end, in a sanitizer build
# make install   the release build installed under PREFIX (default /usr/local; DESTDIR honoured)
# make package   the release build as a Debian package, build/dotward_VERSION_ARCH.deb (debhelper)
# make systemtest   the operator's first day with the package, in a Debian 12 container booted
#                 with systemd (systemd-nspawn; about two minutes more the first time)
# make bench  timing, CPU and memory of the release binary on this machine (bench/results.md)
# make foreign   the build, the unit and scenario tests and the package in a Debian 12 root
#             of another architecture under qemu-user, for a Raspberry Pi: ARCH=arm64 or
#             armhf (both by default); root, -j4 unless JOBS is given, each root made once
#             (some ten minutes); E2E=1 adds the end-to-end tests. Says plainly (exit 77) when
#             this machine cannot run the other architecture.
# make hwtest the release build on real Linux drivers in the hardware lab's virtual PC (root,
#             a few minutes; tests/hw/hwtest.sh says plainly when the lab cannot be used)
# make pitest the arm64 package, cross-built, on a Raspberry Pi's own drivers and systemd in
#             the Pi lab's virtual Pi 3B (root, some four minutes; tests/pi/pitest.sh says
#             plainly when the lab cannot be used)
JOBS ?= $(shell nproc)

.PHONY: all deps run test fuzz bench clean format install package systemtest hwtest pitest foreign

all: deps
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build -j $(JOBS) --target dotward

deps:
	@bash tools/deps.sh

run: all
	@mkdir -p beacon
	@[ -f beacon/DOTWARD.CFG ] || cp examples/DOTWARD.CFG beacon/DOTWARD.CFG
	@cd beacon && ../build/dotward

test: deps
	@cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DDOTWARD_SANITIZE=ON -DDOTWARD_TESTS=ON >/dev/null
	@cmake --build build-test -j $(JOBS)
	@cd build-test && ctest --output-on-failure -j $(JOBS)

# Each fuzz target runs for FUZZ_SECONDS on a copy of its seed corpus; a crashing input is
# left in build-fuzz/ as crash-*: keep it in fuzz/regressions/NAME/ once fixed.
FUZZ_SECONDS ?= 60
fuzz: deps
	@command -v clang++ >/dev/null || { echo "make fuzz needs clang: apt-get install -y clang libclang-rt-dev" >&2; exit 1; }
	@cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOTWARD_SANITIZE=ON -DDOTWARD_FUZZ=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@set -e; for f in build-fuzz/*_fuzzer; do n=$$(basename $$f _fuzzer); \
	  mkdir -p build-fuzz/corpus/$$n; cp -r fuzz/corpus/$$n/. build-fuzz/corpus/$$n/ 2>/dev/null || true; \
	  echo "== $$n"; (cd build-fuzz && ./$$(basename $$f) -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 corpus/$$n 2>&1 | grep -E 'stat::number_of_executed_units|ERROR|SUMMARY|Done' ); done

PREFIX ?= /usr/local
install: all
	@cmake --install build --prefix $(PREFIX)

# debhelper over the project's install rules (debian/rules), built in build-deb/.
package: deps
	@dpkg-checkbuilddeps
	@rm -f debian/debhelper-build-stamp
	@DEB_BUILD_OPTIONS="parallel=$(JOBS) noautodbgsym" debian/rules binary DOTWARD_DEB_DIR=build

# The operator's first day with the package just made, in a booted Debian 12 container
# (also part of make test, on the package that the package test makes).
systemtest: package
	@bash tests/e2e/service_first_day_test.sh build/dotward_$$(dpkg-parsechangelog -S Version)_$$(dpkg --print-architecture).deb

# About ten minutes; the machine should be as idle as it can be.
bench: all
	@bash tools/deps.sh bench
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DDOTWARD_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS) --target dotward_bench >/dev/null
	@cmake --build build-bench -j $(JOBS) --target dotward_bench_decode cwdaemon_shim dotward_hearing_bench >/dev/null
	@bash bench/run_bench.sh build/dotward build-bench/dotward_bench build-bench/dotward_bench_decode bench/results.md

hwtest: all
	@bash tests/hw/hwtest.sh

pitest: deps
	@bash tests/pi/pitest.sh

ARCH ?= arm64 armhf
# Every architecture is tried; the status is 1 when a test failed in any, else 77 when one
# could not run here (make itself then says "Error 77" and ends with its own 2; the
# script's status is the 77).
foreign:
	@[ "$$(id -u)" -eq 0 ] || { echo "SKIP: make foreign enters a root with chroot, which needs root"; exit 77; }
	@bash tools/deps.sh foreign
	@status=0; for a in $(ARCH); do \
	  JOBS=$(if $(filter command line,$(origin JOBS)),$(JOBS),4) bash tests/foreign/foreign_test.sh $$a; s=$$?; \
	  if [ $$s -eq 77 ]; then [ $$status -ne 0 ] || status=77; elif [ $$s -ne 0 ]; then status=1; fi; done; \
	  exit $$status

clean:
	rm -rf build build-test build-fuzz build-bench build-foreign build-pi

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
