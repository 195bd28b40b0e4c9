# Front door: `make run` records on the local demo platform, `make test` builds and runs every test.
BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_GEN   = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache

.PHONY: setup build run test sanitize bench clean

setup:
	@tools/setup.sh

$(BUILD)/build.ninja: | setup
	cmake -S . -B $(BUILD) $(CMAKE_GEN)

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	tools/run.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# AddressSanitizer + UndefinedBehaviorSanitizer over every test, ThreadSanitizer over the threaded ones.
sanitize: setup
	cmake -S . -B build-asan $(CMAKE_GEN) -DSANITIZE=address,undefined
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=suppressions=$(CURDIR)/tests/asan.supp LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600
	cmake -S . -B build-tsan $(CMAKE_GEN) -DSANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest --output-on-failure -j $(JOBS) --timeout 600 -L threaded

bench: build
	@for script in tools/bench/*.sh; do echo "== $$script"; "$$script" $(BUILD) || exit 1; done

clean:
	rm -rf $(BUILD) build-asan build-tsan
