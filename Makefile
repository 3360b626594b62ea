# Entry points for people and CI. `make demo` renders the demo; `make test`
# installs what it needs, builds everything and runs every test.
BUILD ?= build
MINGW_BUILD ?= build-mingw
JOBS ?= $(shell nproc)

.PHONY: all deps build demo test windows windows-test clean

all: build

deps:
	./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# The built-in clip through the effect: quorvel-demo.mp4 and its contact
# sheet quorvel-demo.png, here (replacing those of an earlier run).
demo: build
	$(BUILD)/bin/quorvel demo quorvel-demo.mp4 --overwrite

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Windows: cross-builds Quorvel.aex, the test programs and quorvel.exe with
# mingw-w64, checks the .aex as a PE file, and runs the programs under Wine,
# comparing its renders with the Linux build's.
windows: build
	cmake -S . -B $(MINGW_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DQUORVEL_LINUX_BUILD=$(abspath $(BUILD))
	cmake --build $(MINGW_BUILD) -j $(JOBS)

windows-test: windows
	ctest --test-dir $(MINGW_BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) build-*
