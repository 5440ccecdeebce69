# Tonvelo: `make run` and `make test` do all the set-up on a fresh Debian 12 machine.
BUILD      ?= build
SAN_BUILD  ?= build-asan
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
SECONDS    ?= 60
MINUTES    ?= 10
CMAKE_GEN  := -G Ninja

.PHONY: all setup configure build run test test-main test-asan test-tsan fuzz bench format screenshot \
        soak

all: build

setup:
	@scripts/setup

$(BUILD)/build.ninja:
	@scripts/setup
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: setup $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/app/tonvelo

# Runs the real program under Xvfb and writes docs/screenshot.png.
screenshot: build
	scripts/screenshot $(BUILD)

test: build
	$(MAKE) --no-print-directory test-main test-asan test-tsan

test-main:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The library, the tools and the fuzz corpus again under AddressSanitizer and UBSan, built
# with clang (which the fuzzer needs anyway).
$(SAN_BUILD)/build.ninja:
	@scripts/setup
	CC=clang CXX=clang++ cmake -S . -B $(SAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DTONVELO_SANITIZE=address,undefined -DTONVELO_GUI=OFF -DTONVELO_BENCH=OFF -DTONVELO_FUZZ=ON

test-asan: $(SAN_BUILD)/build.ninja
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS) -L sanitize

# The player under ThreadSanitizer: random controls from a second thread against the real timer.
$(TSAN_BUILD)/build.ninja:
	@scripts/setup
	CC=clang CXX=clang++ cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTONVELO_SANITIZE=thread -DTONVELO_GUI=OFF -DTONVELO_BENCH=OFF

test-tsan: $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target player_stress_tests
	ctest --test-dir $(TSAN_BUILD) --output-on-failure -L tsan

$(FUZZ_BUILD)/build.ninja:
	@scripts/setup
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTONVELO_SANITIZE=address,undefined -DTONVELO_GUI=OFF -DTONVELO_BENCH=OFF -DTONVELO_FUZZ=ON

# Coverage-guided fuzzing of the file reader for SECONDS seconds; new inputs go to fuzz/out,
# crashes to fuzz/crashes.
fuzz: $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_midi_load
	mkdir -p fuzz/out fuzz/crashes
	$(FUZZ_BUILD)/fuzz/fuzz_midi_load -max_total_time=$(SECONDS) -timeout=10 -print_final_stats=1 \
	  -artifact_prefix=fuzz/crashes/ fuzz/out fuzz/corpus

# The real window under Xvfb and a private JACK server, worked with random user actions for
# MINUTES minutes (SEED=N repeats a run); what it saw is kept in $(BUILD)/soak.
soak: configure
	cmake --build $(BUILD) -j $(JOBS) --target tonvelo soak_listener
	/usr/bin/python3 tests/soak/soak.py --program $(BUILD)/app/tonvelo \
	  --listener $(BUILD)/tests/soak/soak_listener --minutes $(MINUTES) \
	  --artifacts $(BUILD)/soak $(if $(SEED),--seed $(SEED))

bench: build
	$(BUILD)/bench/midi/bench_midi_load
	$(BUILD)/bench/platform/bench_platform
	$(BUILD)/bench/player/bench_player --cpu 0

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
