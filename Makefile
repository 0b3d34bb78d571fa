# The two commands of the README. Both install what is missing first.
JOBS ?= $(shell nproc)

.PHONY: run test configure build build-sanitize release setup

setup:
	@scripts/setup

configure: setup
	cmake -S . -B build -G Ninja -DCMAKE_CXX_COMPILER=g++

build: configure
	cmake --build build -j $(JOBS)

# What players get, in a folder of its own: no tests, no test hooks (the answer trace), no
# development site in the page's policy, no variable that replaces the built-in origins, and no
# plain-http download to a local host.
release: setup
	cmake -S . -B build-release -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release \
	  -DORVANIX_TESTS=OFF -DORVANIX_ORIGIN_FROM_ENVIRONMENT=OFF -DORVANIX_LOCAL_HTTP_DOWNLOADS=OFF
	cmake --build build-release -j $(JOBS) --target orvanix

# The tests again under clang with AddressSanitizer and UndefinedBehaviorSanitizer, in a folder of
# their own, so a memory fault fails the run.
build-sanitize: setup
	cmake -S . -B build-sanitize -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug -DORVANIX_SANITIZE=ON
	cmake --build build-sanitize -j $(JOBS)

# Sandbox mode: a data folder and a demo game folder of the build's own (GAME=FOLDER names a real
# game folder instead). With a display the launcher opens its window; without one it serves the
# same page over HTTP on 127.0.0.1 and prints the address to open. Only the launcher is built (the
# front end and the desktop module come with it), so a first run does not wait for the tests.
run: configure
	cmake --build build -j $(JOBS) --target orvanix
	scripts/make-demo-game build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then host=; else host=--headless; fi; \
	  set -x; build/orvanix $$host --data-dir=$(CURDIR)/build/demo-data \
	    --game=$(abspath $(or $(GAME),build/demo-game)) $(ARGS)

test: build build-sanitize
	cd build && ctest --output-on-failure -j $(JOBS)
	cd build-sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# Every fuzz target of the sanitizer build at once, FUZZ_SECONDS each, from its committed seeds
# and what earlier runs found; each one's output goes to build-sanitize/fuzz-logs/NAME.log and a
# failing input to build-sanitize/fuzz-artifacts.
FUZZ_SECONDS ?= 600

.PHONY: fuzz
fuzz: build-sanitize
	@mkdir -p build-sanitize/fuzz-logs
	@running=""; for seeds in fuzz/corpus/*; do \
	  name=$$(basename $$seeds); \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    build-sanitize/fuzz/$$name -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
	    -artifact_prefix=build-sanitize/fuzz-artifacts/$$name- \
	    build-sanitize/fuzz-corpus/$$name $$seeds >build-sanitize/fuzz-logs/$$name.log 2>&1 & \
	  running="$$running $$!:$$name"; \
	done; \
	failed=0; for job in $$running; do \
	  name=$${job#*:}; \
	  if wait $${job%%:*}; then echo "$$name: nothing found"; \
	  else echo "$$name: FAILED, see build-sanitize/fuzz-logs/$$name.log"; failed=1; fi; \
	done; exit $$failed
