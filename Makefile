# make run ARGS="..."   set up, build and start the program
# make demo             set up, build and play the test game (headless without a display)
# make test             set up, build and run every test
# make bench            build and run the benchmarks (they print figures)
# make install          build and install under PREFIX (default /usr/local)
# make package          build the Linux tarball fistwright-<version>-linux-<machine>.tar.gz in $(BUILD)
# make windows          cross-build the Windows program into a folder and a zip (build/win/package)
# SANITIZE=1 builds with the address and undefined-behaviour sanitizers.

SANITIZE ?= 0
BUILD ?= $(if $(filter 1,$(SANITIZE)),build-san,build)
JOBS ?= $(shell nproc)
CMAKE_FLAGS = -G Ninja -DFW_SANITIZE=$(if $(filter 1,$(SANITIZE)),ON,OFF)
PREFIX ?= /usr/local

.PHONY: setup configure build program run demo test bench install package windows clean

setup:
	@scripts/setup.sh

configure: setup
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# What playing needs, without the test suites and benchmarks (make test
# builds those): the program and the test game.
program: configure
	@cmake --build $(BUILD) -j $(JOBS) --target fistwright testgame

run: program
	$(BUILD)/fistwright $(ARGS)

# The project's own test game in a window; without a display, headless: a
# coin, a start and a short fight, frames as PPM and the sound as WAV in $(DEMO).
DEMO = $(BUILD)/demo
DEMO_SCRIPT = 100:coin1,110:coin1,130:start1,150:p1right:50,210:p1hf,250:p1up,280:p1lm,320:p1left:30,360:p1hq
demo: program
	@mkdir -p $(DEMO) && ln -sfn ../testgame/sm2 $(DEMO)/run
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  echo "demo: 5 coin, 1 start, arrows move, A S D punch, Z X C kick; close the window to stop"; \
	  cd $(DEMO) && ../fistwright --game sm2 --data-dir .; \
	else \
	  echo "demo: no display here, so the test game runs headless instead"; \
	  cd $(DEMO) && SM2_CONSOLE=1 SM2_WAV=demo.wav ../fistwright --game sm2 --data-dir . --headless 420 \
	    --shot-every 60 --script $(DEMO_SCRIPT) && echo "demo: frames and demo.wav are in $(DEMO)"; \
	fi

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE manual

bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target bench_rec_frames
	@for b in $(BUILD)/bench/bench_*; do case "$$b" in *.*) ;; *) "$$b" ;; esac; done

install: build
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

package: build
	cmake --build $(BUILD) --target package

windows:
	@scripts/windows_package.sh $(BUILD)/win

clean:
	rm -rf build build-san
