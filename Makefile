# Tonebird: `make run` starts the piano, `make test` runs every test.
# Both install what is missing from Debian's packages first.

BUILD   := build
HOST    := $(BUILD)/host
WIN     := $(BUILD)/win
CLANG   := $(BUILD)/clang
FUZZ    := $(BUILD)/fuzz
FUZZ_SECONDS ?= 60
JOBS    := $(shell nproc)

PACKAGES := cmake make g++ libgtest-dev clang-format \
	g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 \
	wine wine64 xvfb xdotool x11-utils imagemagick \
	fonts-horai-umefont fonts-ipafont-gothic fonts-wine locales python3 python3-pil librsvg2-bin \
	clang lld llvm libclang-rt-14-dev python3-xlib \
	fluidsynth fluid-soundfont-gm python3-numpy

SOURCES = $(shell git ls-files --cached --others --exclude-standard '*.cpp' '*.h' 2>/dev/null || find app midi window resources tests -name '*.cpp' -o -name '*.h')

.PHONY: all deps build build-clang build-fuzz fuzz bench run test format check-format clean
all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
		dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
		if [ "$$(id -u)" = 0 ]; then \
			apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
		else \
			echo "Tonebird needs these Debian packages; as root, run:"; \
			echo "  apt-get install$$missing"; \
			exit 1; \
		fi; \
	fi

build: deps
	cmake -S . -B $(WIN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WIN) -j $(JOBS)
	cmake -S . -B $(HOST) -DTONEBIRD_WIN_DIR=$(abspath $(WIN)) -DTONEBIRD_CLANG_DIR=$(abspath $(CLANG))
	cmake --build $(HOST) -j $(JOBS)

# The same program from a second toolchain: clang, lld and llvm-rc, warnings as errors.
build-clang: deps
	cmake -S . -B $(CLANG) -DCMAKE_TOOLCHAIN_FILE=cmake/clang-mingw-x86_64.cmake \
		-DCMAKE_BUILD_TYPE=Release -DTONEBIRD_WARNINGS_AS_ERRORS=ON
	cmake --build $(CLANG) -j $(JOBS)

# The message fuzzer on the stand-in platform, built with clang's sanitizers.
build-fuzz: deps
	cmake -S . -B $(FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DTONEBIRD_FUZZ=ON
	cmake --build $(FUZZ) -j $(JOBS)

# New inputs gather in $(FUZZ)/corpus; an input that breaks something is
# written to $(FUZZ)/ and belongs in tests/fuzz/regressions/ once mended.
fuzz: build-fuzz
	mkdir -p $(FUZZ)/corpus
	$(FUZZ)/tonebird_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=2048 -print_final_stats=1 \
		-artifact_prefix=$(FUZZ)/ $(FUZZ)/corpus tests/fuzz/regressions

# What the program costs beside a floor program that does nothing; prints, asserts
# nothing. BENCH_EXTRA: more builds of the piano to measure alongside; BENCH_FONTS:
# the prefix's font set-up (linked, windows or ipa).
bench: build
	/usr/bin/python3 tests/bench/bench.py $(WIN) $(BUILD)/bench $(BENCH_EXTRA)

run: build
	/usr/bin/python3 tests/e2e/run.py $(WIN)/tonebird.exe $(BUILD)

check-format:
	clang-format --dry-run -Werror $(SOURCES)

format:
	clang-format -i $(SOURCES)

test: build build-clang build-fuzz check-format
	cd $(FUZZ) && ctest --output-on-failure
	cd $(HOST) && ctest --output-on-failure

clean:
	rm -rf $(BUILD)
