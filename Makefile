# Front door over CMake. `make demo` runs the main job, `make test` every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# The Tcl to build for: 8.6, 9.0 or a path to tclConfig.sh (empty: 8.6 when installed, else 9.0).
ZELTCL_TCL ?=
export ZELTCL_TCL
TCL_FLAGS = $(if $(ZELTCL_TCL),-DZELTCL_TCL=$(ZELTCL_TCL))
# The build links its Tcl's shell here.
TCLSH ?= $(abspath $(BUILD))/tclsh

.PHONY: all deps configure build test test-tcl9 demo examples bench test-asan test-valgrind fuzz install clean

all: build

deps:
	@tools/ensure-deps.sh

$(BUILD)/CMakeCache.txt:
	@tools/ensure-deps.sh
	cmake -S . -B $(BUILD) $(TCL_FLAGS) $(CMAKE_FLAGS)

configure: $(BUILD)/CMakeCache.txt

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole CTest suite against Tcl 9.0: here when it is installed, else in a
# Debian 13 chroot that tools/test-tcl9.sh makes once (build folder build-tcl9);
# the demo and the examples; then the 8.6 and 9.0 builds installed side by side.
test-tcl9:
	JOBS=$(JOBS) tools/test-tcl9.sh test demo examples

demo: build
	TCLLIBPATH=$(abspath $(BUILD)) $(TCLSH) examples/demo.tcl $(BUILD)/demo.svf

# The short examples for newcomers, one after the other, and the
# interconnect test of the demo board.
examples: build
	TCLLIBPATH=$(abspath $(BUILD)) $(TCLSH) examples/target_tour.tcl
	TCLLIBPATH=$(abspath $(BUILD)) $(TCLSH) examples/chain_table.tcl
	TCLLIBPATH=$(abspath $(BUILD)) $(TCLSH) examples/svf_record.tcl boards/vb_io8.bsd $(BUILD)/svf_record.svf
	TCLLIBPATH=$(abspath $(BUILD)) $(TCLSH) examples/interconnect.tcl
	TCLLIBPATH=$(abspath $(BUILD)) $(TCLSH) examples/svf_play.tcl examples/demo_board.svf

# Every benchmark in one run, each figure beside its target.
bench: build
	$(TCLSH) tools/bench-report.tcl $(BUILD)

# Every test, C++ and Tcl, under AddressSanitizer and UndefinedBehaviorSanitizer.
ASAN_BUILD ?= build-asan
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZELTCL_SANITIZE=ON -DZELTCL_BUILD_BENCH=OFF $(TCL_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

# Each libFuzzer target for FUZZ_SECONDS, from the seed corpus in fuzz/corpus.
# clang's libFuzzer runtime is a package of its own on Debian.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= $(notdir $(basename $(wildcard fuzz/fuzz_*.cpp)))
fuzz:
	@tools/ensure-deps.sh clang libclang-rt-dev
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELTCL_FUZZ=ON \
	  -DZELTCL_BUILD_TESTS=OFF -DZELTCL_BUILD_BENCH=OFF $(TCL_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS)
	@set -e; for t in $(FUZZ_TARGETS); do \
	  name=$${t#fuzz_}; mkdir -p $(FUZZ_BUILD)/corpus/$$name; \
	  echo "== $$t for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_BUILD)/$$name- $(FUZZ_BUILD)/corpus/$$name fuzz/corpus/$$name 2>&1 \
	    | grep -E '^(stat::number_of_executed_units|==[0-9]+==|SUMMARY|property failed)' || true; \
	  ls $(FUZZ_BUILD)/$$name-* >/dev/null 2>&1 && { echo "finding in $$t: $$(ls $(FUZZ_BUILD)/$$name-*)"; exit 1; } || true; \
	done

# The tcltest suites in one tclsh under valgrind: no leak from our code.
test-valgrind: build
	TCLSH=$(TCLSH) tools/valgrind-tcl.sh $(BUILD)

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) build-tcl9 build-tcl9-8.6
