# Entry points for people and CI. `make demo` renders the demo; `make test`
# installs what it needs, builds everything and runs every test;
# `make install PREFIX=P` installs the build under P; `make package` makes
# the Debian package and the Windows and macOS zips in build/package/.
BUILD ?= build
MINGW_BUILD ?= build-mingw
ARM64_BUILD ?= build-arm64
CLANG_BUILD ?= build-clang
LAYOUT_BUILD ?= build-layout
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
# The mingw-w64 cross build (make windows; make package builds its module).
MINGW_CONFIGURE = cmake -S . -B $(MINGW_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DQUORVEL_LINUX_BUILD=$(abspath $(BUILD))

.PHONY: all deps build demo install package test test-sanitize test-threads fuzz windows \
  windows-test arm64 arm64-test clang-test layout-test clean

all: build

deps:
	./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORVEL_WINDOWS_BUILD=$(abspath $(MINGW_BUILD))
	cmake --build $(BUILD) -j $(JOBS)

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
# sheet quorvel-demo.png, here (replacing those of an earlier run).
demo: build
	$(BUILD)/bin/quorvel demo quorvel-demo.mp4 --overwrite

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) test-sanitize test-threads fuzz windows-test arm64-test clang-test layout-test

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer;
# any report fails the run.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
test-sanitize: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORVEL_SANITIZE=address,undefined -DQUORVEL_BUILD_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	$(SANITIZER_ENV) ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# Many frames rendered at once on one instance, under ThreadSanitizer.
test-threads: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORVEL_SANITIZE=thread -DQUORVEL_BUILD_BENCH=OFF
	cmake --build build-tsan -j $(JOBS) --target Quorvel thread_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir build-tsan --output-on-failure -L threads

# libFuzzer targets (clang), about a minute each, under ASan and UBSan.
FUZZ_SECONDS ?= 60
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORVEL_BUILD_FUZZ=ON -DQUORVEL_SANITIZE=address,undefined -DQUORVEL_BUILD_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzz_passes fuzz_effect_main
	$(SANITIZER_ENV) ./scripts/run-fuzzers.sh build-fuzz $(FUZZ_SECONDS)

# Windows: cross-builds Quorvel.aex, the test programs and quorvel.exe with
# mingw-w64, checks the .aex as a PE file, and runs the programs under Wine,
# comparing its renders with the Linux build's.
windows: build
	$(MINGW_CONFIGURE)
	cmake --build $(MINGW_BUILD) -j $(JOBS)

windows-test: windows
	ctest --test-dir $(MINGW_BUILD) --output-on-failure -j $(JOBS)

# arm64 Linux: cross-builds Quorvel.so, the test programs and quorvel with
# Debian's aarch64 GCC, runs every test program under qemu-user and compares
# quorvel's renders with the x86-64 build's, byte for byte.
arm64: build
	cmake -S . -B $(ARM64_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DQUORVEL_REFERENCE_BUILD=$(abspath $(BUILD))
	cmake --build $(ARM64_BUILD) -j $(JOBS)

arm64-test: arm64
	ctest --test-dir $(ARM64_BUILD) --output-on-failure -j $(JOBS)

# The whole suite built with clang, and its renders compared with the GCC
# build's, byte for byte (no benchmarks: they time, they prove nothing here).
clang-test: build
	CC=clang CXX=clang++ cmake -S . -B $(CLANG_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORVEL_BUILD_BENCH=OFF -DQUORVEL_REFERENCE_BUILD=$(abspath $(BUILD))
	cmake --build $(CLANG_BUILD) -j $(JOBS)
	ctest --test-dir $(CLANG_BUILD) --output-on-failure -j $(JOBS)

# The whole suite, module and offline host rebuilt with every host record
# laid out with unused fields around ours (api/effect_api.h).
layout-test: deps
	cmake -S . -B $(LAYOUT_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORVEL_FOREIGN_LAYOUT=ON -DQUORVEL_BUILD_BENCH=OFF
	cmake --build $(LAYOUT_BUILD) -j $(JOBS)
	ctest --test-dir $(LAYOUT_BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) build-*
