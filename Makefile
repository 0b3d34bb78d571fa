# The two commands of the README. Both install what is missing first.
JOBS ?= $(shell nproc)

.PHONY: run test build build-sanitize setup

setup:
	@scripts/setup

build: setup
	cmake -S . -B build -G Ninja -DCMAKE_CXX_COMPILER=g++
	cmake --build build -j $(JOBS)

# The tests again under clang with AddressSanitizer and UndefinedBehaviorSanitizer, in a folder of
# their own, so a memory fault fails the run.
build-sanitize: setup
	cmake -S . -B build-sanitize -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug -DORVANIX_SANITIZE=ON
	cmake --build build-sanitize -j $(JOBS)

run: build
	build/orvanix $(ARGS)

test: build build-sanitize
	cd build && ctest --output-on-failure -j $(JOBS)
	cd build-sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)
