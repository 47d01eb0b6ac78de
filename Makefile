# Front door over CMake. `make demo` runs the main job, `make test` every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
TCLSH ?= tclsh

.PHONY: all deps configure build test demo clean

all: build

deps:
	@tools/ensure-deps.sh

$(BUILD)/CMakeCache.txt:
	@tools/ensure-deps.sh
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

configure: $(BUILD)/CMakeCache.txt

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	TCLLIBPATH=$(abspath $(BUILD)) $(TCLSH) examples/demo.tcl

clean:
	rm -rf $(BUILD)
