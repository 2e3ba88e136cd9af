# The two commands a newcomer needs: `make run` and `make test`.
BUILD_DIR ?= build/release
TEST_DIR  ?= build/test
DIR       ?= $(CURDIR)
JOBS      ?= $(shell nproc)
PREFIX    ?= /usr/local

CMAKE_COMMON = -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

.PHONY: all setup build build-test run app install test bench clean

all: build

setup:
	@scripts/setup

# The build writes PREFIX into the polkit policies and the systemd unit, so
# it is configured with the prefix `install` puts it under.
build: setup
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DTW_BUILD_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX="$(PREFIX)" >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The test build compiles each target's files in batches (one translation
# unit per batch reads the shared headers once) and keeps line tables but no
# variable records in its debug info: sanitizer reports still name file and
# line, at a fraction of the compile and link work. `make test` must finish
# within the hour on a two-core machine.
TEST_CMAKE = -DCMAKE_BUILD_TYPE=Debug -DTW_SANITIZE=ON -DTW_BUILD_BENCH=OFF \
             -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8 \
             -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1

build-test: setup
	@cmake -S . -B $(TEST_DIR) $(CMAKE_COMMON) $(TEST_CMAKE) >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)

# `run` opens the app when there is a display (scanning DIR when DIR is
# given); without one it scans DIR into the user's snapshot and prints the
# rules report: no keyring, no network.
TWCLEANUP = $(BUILD_DIR)/Sources/twcleanup/twcleanup
QUILLMOOR = $(BUILD_DIR)/App/Quillmoor
DIR_GIVEN = $(filter-out file default undefined,$(origin DIR))
# The app scans the folder as given, so a relative DIR is made absolute here.
DIR_ABS   = $(if $(filter /%,$(DIR)),$(DIR),$(CURDIR)/$(DIR))
run: build
ifneq ($(DISPLAY)$(WAYLAND_DISPLAY),)
	@$(QUILLMOOR) $(if $(DIR_GIVEN),--viz-scan "$(DIR_ABS)")
else
	@$(TWCLEANUP) scan "$(DIR)" && $(TWCLEANUP) rules
	@echo "No display here: on a desktop session, \`make run\` opens the app (or \`make app DIR=...\`)."
endif

# `app` opens the app on the current display and scans DIR into its map.
app: build
	@$(QUILLMOOR) --viz-scan "$(DIR_ABS)"

# `install` puts the app, twcleanup, the helper daemon, twremove, the
# desktop entry and the icon under PREFIX, and the polkit policies and the
# daemon's systemd unit where polkit and systemd read them.
install: build
	@cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# The app's window tests draw on a virtual X server started for the run;
# -noreset keeps it from restarting (and refusing connections) whenever the
# last running test disconnects.
test: build-test
	@cd $(TEST_DIR) && xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" ctest --output-on-failure -j $(JOBS)

bench: build
	@bench/run_all.sh $(BUILD_DIR)

clean:
	rm -rf build
