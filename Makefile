# make        the release build, build/dotward
# make run    the keyer in beacon/ (with the sample configuration when it has none)
# make test   every test: unit, scenario and end-to-end, in a sanitizer build
JOBS ?= $(shell nproc)

.PHONY: all deps run test fuzz bench clean format

all:
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build -j $(JOBS) --target dotward

deps:
	@bash tools/deps.sh

run: deps all
	@mkdir -p beacon
	@[ -f beacon/DOTWARD.CFG ] || cp examples/DOTWARD.CFG beacon/DOTWARD.CFG
	@cd beacon && ../build/dotward

test: deps
	@cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DDOTWARD_SANITIZE=ON -DDOTWARD_TESTS=ON >/dev/null
	@cmake --build build-test -j $(JOBS)
	@cd build-test && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf build build-test build-fuzz build-bench

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
