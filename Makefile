# Front door: `make run` builds the program alone and runs it, `make test` builds
# and runs every test, `make package` builds the program and its Debian package.
BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_GEN   = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
# ccache keys on paths relative to the checkout, so that every clone of the project
# on one machine (CI's fresh clone among them) shares one cache.
export CCACHE_BASEDIR   := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: setup build program run test package sanitize fuzz-build fuzz fuzz-smoke bench clean

setup:
	@tools/setup.sh

$(BUILD)/build.ninja: | setup
	cmake -S . -B $(BUILD) $(CMAKE_GEN)

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The program without the tests: what `make run` and `make package` need.
program: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target liverec

run: program
	tools/run.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# build/liverec_VERSION_ARCH.deb, from the install rules of CMakeLists.txt.
package: program
	cd $(BUILD) && cpack -G DEB

# AddressSanitizer + UndefinedBehaviorSanitizer over every test, ThreadSanitizer over
# the threaded and window ones (only those, and the program, are built for it). Each
# has its own build folder; suppressions cover third-party libraries only. Some tests
# start the program with a shim library preloaded, ahead of the ASan runtime: the
# link-order check would refuse that. The window tests run Qt's and libmpv's own
# threads, which hand memory over inside those uninstrumented libraries: for them
# ThreadSanitizer ignores allocations and copies made from such libraries, and still
# checks every access our code makes.
ASAN_ENV = ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0:suppressions=$(CURDIR)/tests/asan.supp \
           LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
           UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
TSAN_FLAGS = halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp
TSAN_ENV = TSAN_OPTIONS="$(TSAN_FLAGS)"
TSAN_WINDOW_ENV = TSAN_OPTIONS="$(TSAN_FLAGS) ignore_noninstrumented_modules=1"

sanitize: setup
	cmake -S . -B build-asan $(CMAKE_GEN) -DSANITIZE=address,undefined
	cmake --build build-asan -j $(JOBS)
	cd build-asan && $(ASAN_ENV) ctest --output-on-failure -j $(JOBS) --timeout 600
	cmake -S . -B build-tsan $(CMAKE_GEN) -DSANITIZE=thread
	cmake --build build-tsan -j $(JOBS) --target threaded_tests
	cd build-tsan && $(TSAN_ENV) ctest --output-on-failure -j $(JOBS) --timeout 600 -L threaded
	cd build-tsan && $(TSAN_WINDOW_ENV) ctest --output-on-failure -j $(JOBS) --timeout 600 -L window

# libFuzzer targets (tests/fuzz/), built with clang under ASan + UBSan in their own
# build folder. `make fuzz` runs each for FUZZ_SECONDS, `make fuzz-smoke` (CI) for
# FUZZ_SMOKE_SECONDS; a crash fails the run and leaves its input in
# $(FUZZ_BUILD)/crashes/.
FUZZ_BUILD         ?= build-fuzz
FUZZ_SECONDS       ?= 60
FUZZ_SMOKE_SECONDS ?= 8

$(FUZZ_BUILD)/build.ninja: | setup
	cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DLIVEREC_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

fuzz-build: setup $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-smoke: fuzz-build
	tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS)

# Every comparison of tools/bench (tools/bench/README.md), tables in $(BUILD)/bench.md.
bench: build
	tools/bench/compare.sh -o $(BUILD)/bench.md $(BUILD) all
	tools/bench/hostile.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-asan build-tsan $(FUZZ_BUILD)
