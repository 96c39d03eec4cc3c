# make run ARGS="..."   set up, build and start the program
# make test             set up, build and run every test
# make bench            build and run the benchmarks (they print figures)
# SANITIZE=1 builds with the address and undefined-behaviour sanitizers.

SANITIZE ?= 0
BUILD ?= $(if $(filter 1,$(SANITIZE)),build-san,build)
JOBS ?= $(shell nproc)
CMAKE_FLAGS = -G Ninja -DFW_SANITIZE=$(if $(filter 1,$(SANITIZE)),ON,OFF)

.PHONY: setup configure build run test bench clean

setup:
	@scripts/setup.sh

configure: setup
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/fistwright $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE manual

bench: build
	@for b in $(BUILD)/bench/bench_*; do case "$$b" in *.*) ;; *) "$$b" ;; esac; done

clean:
	rm -rf build build-san
