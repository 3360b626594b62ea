# Entry points for people and CI. `make demo` renders the demo; `make test`
# installs what it needs, builds everything and runs every test; `make check`
# builds the plain tree and runs its suite (the quick loop while working);
# `make install PREFIX=P` installs the build under P; `make package` makes
# the Debian package and the Windows and macOS zips in build/package/.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
MINGW_BUILD ?= build-mingw
ARM64_BUILD ?= build-arm64
CLANG_BUILD ?= build-clang
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
CONFIGURE = cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The mingw-w64 cross build (make windows; make package builds its module).
MINGW_CONFIGURE = $(CONFIGURE) -B $(MINGW_BUILD) \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DQUORVEL_LINUX_BUILD=$(abspath $(BUILD))

# Each stage's build and test times, shown as a table at the end of make test.
TIMES = $(CURDIR)/$(BUILD)/stage-times.tsv
STAGE = ./scripts/stage.sh run $(TIMES)

.PHONY: all deps demo-deps build demo install package check test test-stages test-plain \
  test-sanitize test-threads fuzz windows windows-test arm64 arm64-test clang-test layout-test clean

all: build

deps:
	./scripts/install-deps.sh

demo-deps:
	./scripts/install-deps.sh demo

build: deps
	$(STAGE) plain build $(CONFIGURE) -B $(BUILD) -DQUORVEL_BUILD_TESTS=ON -DQUORVEL_BUILD_BENCH=ON \
	  -DQUORVEL_WINDOWS_BUILD=$(abspath $(MINGW_BUILD))
	$(STAGE) plain build cmake --build $(BUILD) -j $(JOBS)

# bin/quorvel, the module it finds by itself, the frei0r filter, the manual
# page, bash completion and the docs under PREFIX (DESTDIR is honoured).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# build/package/: quorvel_VERSION_ARCH.deb, and the zips of Quorvel.aex
# (from the mingw-w64 build, module only) and of the macOS bundle's files.
package: build
	$(MINGW_CONFIGURE)
	cmake --build $(MINGW_BUILD) -j $(JOBS) --target Quorvel
	cmake --build $(BUILD) --target package

# The built-in clip through the effect: quorvel-demo.mp4 and its contact
# sheet quorvel-demo.png, here (replacing those of an earlier run). Only the
# module and quorvel are built, with only their packages installed; a tree
# that make test configured keeps its tests.
demo: demo-deps
	[ -f $(BUILD)/CMakeCache.txt ] || $(CONFIGURE) -B $(BUILD) \
	  -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS) --target Quorvel quorvel
	$(BUILD)/bin/quorvel demo quorvel-demo.mp4 --overwrite

# The plain tree and its suite: the quick loop while working.
check: test-plain

# Every stage, each going on when another fails, then the table of times.
test: deps
	@rm -f $(TIMES)
	@$(MAKE) --no-print-directory -k test-stages; rc=$$?; ./scripts/stage.sh table $(TIMES); exit $$rc

test-stages: test-plain test-sanitize test-threads fuzz windows-test arm64-test clang-test

# ctest starts the tests CTest timed longest on an earlier run first (and,
# on a fresh tree, those the suites mark as costly), on every core.
CTEST = ctest --output-on-failure -j $(JOBS)

test-plain: build
	$(STAGE) plain test $(CTEST) --test-dir $(BUILD)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer;
# any report fails the run.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
test-sanitize: deps
	$(STAGE) asan build $(CONFIGURE) -B $(ASAN_BUILD) \
	  -DQUORVEL_SANITIZE=address,undefined -DQUORVEL_BUILD_BENCH=OFF
	$(STAGE) asan build cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(STAGE) asan test env $(SANITIZER_ENV) $(CTEST) --test-dir $(ASAN_BUILD)

# Many frames rendered at once on one instance, under ThreadSanitizer.
test-threads: deps
	$(STAGE) tsan build $(CONFIGURE) -B $(TSAN_BUILD) \
	  -DQUORVEL_SANITIZE=thread -DQUORVEL_BUILD_BENCH=OFF
	$(STAGE) tsan build cmake --build $(TSAN_BUILD) -j $(JOBS) --target Quorvel thread_tests
	$(STAGE) tsan test env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  $(CTEST) --test-dir $(TSAN_BUILD) -L threads

# libFuzzer targets (clang), about a minute each, side by side, under ASan
# and UBSan.
FUZZ_SECONDS ?= 60
fuzz: deps
	$(STAGE) fuzz build env CC=clang CXX=clang++ $(CONFIGURE) -B $(FUZZ_BUILD) \
	  -DQUORVEL_BUILD_FUZZ=ON -DQUORVEL_SANITIZE=address,undefined -DQUORVEL_BUILD_BENCH=OFF
	$(STAGE) fuzz build cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_passes fuzz_effect_main
	$(STAGE) fuzz test env $(SANITIZER_ENV) ./scripts/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Windows: cross-builds Quorvel.aex, the test programs and quorvel.exe with
# mingw-w64, checks the .aex as a PE file, and runs the programs under Wine,
# comparing its renders with the Linux build's.
windows: build
	$(STAGE) windows build $(MINGW_CONFIGURE)
	$(STAGE) windows build cmake --build $(MINGW_BUILD) -j $(JOBS)

windows-test: windows
	$(STAGE) windows test $(CTEST) --test-dir $(MINGW_BUILD)

# arm64 Linux: cross-builds Quorvel.so, the test programs and quorvel with
# Debian's aarch64 GCC, runs every test program under qemu-user and compares
# quorvel's renders with the x86-64 build's, byte for byte.
arm64: build
	$(STAGE) arm64 build $(CONFIGURE) -B $(ARM64_BUILD) \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DQUORVEL_REFERENCE_BUILD=$(abspath $(BUILD))
	$(STAGE) arm64 build cmake --build $(ARM64_BUILD) -j $(JOBS)

arm64-test: arm64
	$(STAGE) arm64 test $(CTEST) --test-dir $(ARM64_BUILD)

# The whole suite built with clang, with every host record laid out with
# unused fields around ours (api/effect_api.h), and its renders compared with
# the GCC build's, byte for byte (no benchmarks: they time, they prove
# nothing here). One build checks both: neither the compiler nor the layout
# may change a byte or a result.
clang-test: build
	$(STAGE) clang-layout build env CC=clang CXX=clang++ $(CONFIGURE) -B $(CLANG_BUILD) \
	  -DQUORVEL_FOREIGN_LAYOUT=ON -DQUORVEL_BUILD_BENCH=OFF -DQUORVEL_REFERENCE_BUILD=$(abspath $(BUILD))
	$(STAGE) clang-layout build cmake --build $(CLANG_BUILD) -j $(JOBS)
	$(STAGE) clang-layout test $(CTEST) --test-dir $(CLANG_BUILD)

layout-test: clang-test

clean:
	rm -rf $(BUILD) build-*
