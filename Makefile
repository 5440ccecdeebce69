# Tonvelo: `make run` and `make test` do all the set-up on a fresh Debian 12 machine.
BUILD      ?= build
SAN_BUILD  ?= build-asan
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
DEB_BUILD  ?= build-deb
SECONDS    ?= 60
PREFIX     ?= /usr/local
MINUTES    ?= 10
CMAKE_GEN  := -G Ninja

# Our own builds treat warnings as errors. The check also turns that on in a build folder that
# was configured before the switch existed.
developer = @grep -qx 'TONVELO_DEVELOPER:BOOL=ON' $(1)/CMakeCache.txt || \
	cmake -S . -B $(1) -DTONVELO_DEVELOPER=ON >/dev/null

.PHONY: all setup configure build run test test-main test-asan test-tsan fuzz fuzz-play fuzz-lyrics fuzz-m3u \
	bench format screenshot \
	screenshot-shift-jis screenshot-lyrics screenshot-playlist install deb soak

all: build

setup:
	@scripts/setup

$(BUILD)/build.ninja:
	@scripts/setup
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTONVELO_DEVELOPER=ON

configure: setup $(BUILD)/build.ninja
	$(call developer,$(BUILD))

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/app/tonvelo

# Runs the real program under Xvfb and writes docs/screenshot.png.
screenshot: build
	scripts/screenshot $(BUILD)

# The same with the band's track names in Shift_JIS and the channel list dropped down:
# docs/screenshot-shift-jis.png.
screenshot-shift-jis: build
	TONVELO_SCREENSHOT_SONG=examples/band-shift-jis.mid TONVELO_SCREENSHOT_CHANNELS=1 \
	  TONVELO_SCREENSHOT_OUT=docs/screenshot-shift-jis.png scripts/screenshot $(BUILD)

# The lyrics window, opened from the context menu while examples/karaoke.kar plays:
# docs/screenshot-lyrics.png.
screenshot-lyrics: build
	scripts/screenshot-lyrics $(BUILD)

# The playlist window beside the main window, a queue of four songs playing:
# docs/screenshot-playlist.png.
screenshot-playlist: build
	scripts/screenshot-playlist $(BUILD)

test: build
	$(MAKE) --no-print-directory test-main test-asan test-tsan

# A test that has no time limit of its own gets TEST_TIMEOUT seconds: one that hangs fails with
# its name instead of holding up the whole run.
TEST_TIMEOUT ?= 300

test-main:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT)

# The library, the tools and the fuzz corpus again under AddressSanitizer and UBSan, built
# with clang (which the fuzzer needs anyway).
$(SAN_BUILD)/build.ninja:
	@scripts/setup
	CC=clang CXX=clang++ cmake -S . -B $(SAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DTONVELO_SANITIZE=address,undefined -DTONVELO_GUI=OFF -DTONVELO_BENCH=OFF -DTONVELO_FUZZ=ON \
	  -DTONVELO_DEVELOPER=ON

test-asan: $(SAN_BUILD)/build.ninja
	$(call developer,$(SAN_BUILD))
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT) -L sanitize

# The player under ThreadSanitizer: random controls from a second thread against the real timer;
# the JACK output against its process callback.
$(TSAN_BUILD)/build.ninja:
	@scripts/setup
	CC=clang CXX=clang++ cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTONVELO_SANITIZE=thread -DTONVELO_GUI=OFF -DTONVELO_BENCH=OFF -DTONVELO_DEVELOPER=ON

test-tsan: $(TSAN_BUILD)/build.ninja
	$(call developer,$(TSAN_BUILD))
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target player_stress_tests jack_output_tests platform_tests
	ctest --test-dir $(TSAN_BUILD) --output-on-failure --timeout $(TEST_TIMEOUT) -L tsan

$(FUZZ_BUILD)/build.ninja:
	@scripts/setup
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTONVELO_SANITIZE=address,undefined -DTONVELO_GUI=OFF -DTONVELO_BENCH=OFF -DTONVELO_FUZZ=ON \
	  -DTONVELO_DEVELOPER=ON

# Coverage-guided fuzzing of the file reader for SECONDS seconds; new inputs go to fuzz/out,
# crashes to fuzz/crashes.
fuzz: $(FUZZ_BUILD)/build.ninja
	$(call developer,$(FUZZ_BUILD))
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_midi_load
	mkdir -p fuzz/out fuzz/crashes
	$(FUZZ_BUILD)/fuzz/fuzz_midi_load -max_total_time=$(SECONDS) -timeout=10 -print_final_stats=1 \
	  -artifact_prefix=fuzz/crashes/ fuzz/out fuzz/corpus

# The same for the player: inputs that load are played on the virtual clock into capture
# devices and what they receive is checked; new inputs go to fuzz/out-play.
fuzz-play: $(FUZZ_BUILD)/build.ninja
	$(call developer,$(FUZZ_BUILD))
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_midi_play
	mkdir -p fuzz/out-play fuzz/crashes
	$(FUZZ_BUILD)/fuzz/fuzz_midi_play -max_total_time=$(SECONDS) -timeout=10 -print_final_stats=1 \
	  -artifact_prefix=fuzz/crashes/play- fuzz/out-play fuzz/corpus

# The lyrics: what loads has its lyrics taken and the display model asked where it stands at
# positions from the input's last bytes; new inputs go to fuzz/out-lyrics.
fuzz-lyrics: $(FUZZ_BUILD)/build.ninja
	$(call developer,$(FUZZ_BUILD))
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_lyrics
	mkdir -p fuzz/out-lyrics fuzz/crashes
	$(FUZZ_BUILD)/fuzz/fuzz_lyrics -max_total_time=$(SECONDS) -timeout=10 -print_final_stats=1 \
	  -artifact_prefix=fuzz/crashes/lyrics- fuzz/out-lyrics fuzz/corpus-lyrics fuzz/corpus

# The playlist reader: bytes read as .m3u and .m3u8 and checked against its promises, line by
# line and through the writer; it opens no file. New inputs go to fuzz/out-m3u.
fuzz-m3u: $(FUZZ_BUILD)/build.ninja
	$(call developer,$(FUZZ_BUILD))
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_m3u
	mkdir -p fuzz/out-m3u fuzz/crashes
	$(FUZZ_BUILD)/fuzz/fuzz_m3u -max_total_time=$(SECONDS) -timeout=10 -print_final_stats=1 \
	  -artifact_prefix=fuzz/crashes/m3u- fuzz/out-m3u fuzz/corpus-m3u

# The commands, the desktop entry, the icon, the AppStream metadata, the MIME type of RIFF MIDI
# files and the man pages, under $(DESTDIR)$(PREFIX). A real install (no DESTDIR) also refreshes
# the desktop's MIME cache, so that .mid files offer Tonvelo, and the MIME database, so that
# .rmi files have their type.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
	@if [ -z "$(DESTDIR)" ] && command -v update-desktop-database >/dev/null; then \
	  update-desktop-database -q "$(PREFIX)/share/applications" || true; fi
	@if [ -z "$(DESTDIR)" ] && [ -d "$(PREFIX)/share/mime/packages" ] && \
	  command -v update-mime-database >/dev/null; then \
	  update-mime-database "$(PREFIX)/share/mime" >/dev/null 2>&1 || true; fi

# A Debian package built the way a packager would: a Release build without the tests, warnings
# not fatal. Writes tonvelo_<version>_<arch>.deb here, for `apt install ./tonvelo_*.deb`.
$(DEB_BUILD)/build.ninja:
	@scripts/setup
	cmake -S . -B $(DEB_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DTONVELO_TESTS=OFF \
	  -DTONVELO_BENCH=OFF

deb: setup $(DEB_BUILD)/build.ninja
	cmake --build $(DEB_BUILD) -j $(JOBS)
	rm -f $(DEB_BUILD)/tonvelo_*.deb tonvelo_*.deb
	cd $(DEB_BUILD) && cpack
	cp $(DEB_BUILD)/tonvelo_*.deb .

# The real window under Xvfb and a private JACK server, worked with random user actions for
# MINUTES minutes (SEED=N repeats a run); what it saw is kept in $(BUILD)/soak.
soak: configure
	cmake --build $(BUILD) -j $(JOBS) --target tonvelo soak_listener tonvelo-dump tonvelo-play
	/usr/bin/python3 tests/soak/soak.py --program $(BUILD)/app/tonvelo \
	  --listener $(BUILD)/tests/soak/soak_listener --minutes $(MINUTES) \
	  --artifacts $(BUILD)/soak $(if $(SEED),--seed $(SEED))

bench: build
	$(BUILD)/bench/midi/bench_midi_load
	$(BUILD)/bench/platform/bench_platform
	$(BUILD)/bench/platform/bench_jack_lateness
	$(BUILD)/bench/player/bench_player --cpu 0
	$(BUILD)/bench/player/bench_song_change
	/usr/bin/python3 bench/render/render_vs_fluidsynth.py --play $(BUILD)/tools/tonvelo-play

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
