# Tonebird: `make run` starts the piano, `make test` runs every test.
# Both install what is missing from Debian's packages first: `make run` only
# what running needs, `make test` what the tests need besides.

BUILD   := build
LINUX   := $(BUILD)/linux
HOST    := $(BUILD)/host
WIN     := $(BUILD)/win
CLANG   := $(BUILD)/clang
FUZZ    := $(BUILD)/fuzz
FUZZ_SECONDS ?= 60
# The cores this process may use (nproc follows the affinity mask, as
# taskset sets it), for every build; the tests run at least four at a time,
# since most of an end-to-end test's time is spent waiting on Wine and sound.
JOBS    := $(shell nproc)
TEST_JOBS := $(shell n=$$(nproc); echo $$(( n < 4 ? 4 : n )))
# Python writes its caches under the build folder, not beside the sources.
export PYTHONPYCACHEPREFIX := $(abspath $(BUILD))/pycache

# To build and run: the toolchains, Wine and a virtual display, the fonts, and
# the synthesizer host's libraries and sound font (not the fluidsynth program,
# whose package starts a synthesizer in every user's session).
RUN_PACKAGES := cmake make g++ pkg-config \
	g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 \
	wine wine64 xvfb x11-utils imagemagick \
	fonts-horai-umefont fonts-ipafont-gothic fonts-wine python3 python3-pil \
	libfluidsynth-dev libpipewire-0.3-dev fluid-soundfont-gm
# And to test: the test framework, the second toolchain and the fuzzer's, the
# tests' hands and ears, and a sound server to test against.
TEST_PACKAGES := libgtest-dev clang-format clang lld llvm libclang-rt-14-dev \
	xdotool locales python3-xlib python3-numpy lintian desktop-file-utils appstream \
	pulseaudio pulseaudio-utils pipewire pipewire-pulse pipewire-jack wireplumber dbus-daemon
# Their packages enable these for every user's login; the tests start their
# own servers, so what the install enabled is disabled again.
USER_UNITS := pulseaudio.service pulseaudio.socket pipewire.service pipewire.socket \
	pipewire-pulse.service pipewire-pulse.socket wireplumber.service

# To make the download and the package: dpkg-shlibdeps, and the icons from their drawing.
DIST_PACKAGES := dpkg-dev librsvg2-bin xz-utils
# Every artifact's time: the commit's.
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null)

SOURCES = $(shell git ls-files --cached --others --exclude-standard '*.cpp' '*.h' 2>/dev/null || find app midi window resources linux tests -name '*.cpp' -o -name '*.h')

.PHONY: all deps deps-test deps-dist dist build build-tests build-clang build-fuzz fuzz bench run test format check-format clean
all: build

# $(1): the packages. Units of $(USER_UNITS) that were not enabled before are
# disabled again after the install.
define install
	@missing=""; \
	for p in $(1); do \
		dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
		if [ "$$(id -u)" = 0 ]; then \
			enabled=""; \
			for u in $(USER_UNITS); do \
				systemctl --global is-enabled -q $$u 2>/dev/null && enabled="$$enabled $$u"; \
			done; \
			apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing || exit 1; \
			for u in $(USER_UNITS); do \
				case " $$enabled " in *" $$u "*) ;; *) systemctl --global disable -q $$u 2>/dev/null || true;; esac; \
			done; \
		else \
			echo "Tonebird needs these Debian packages; as root, run:"; \
			echo "  apt-get install --no-install-recommends$$missing"; \
			exit 1; \
		fi; \
	fi
endef

deps:
	$(call install,$(RUN_PACKAGES))

deps-test: deps deps-dist
	$(call install,$(TEST_PACKAGES))

deps-dist: deps
	$(call install,$(DIST_PACKAGES))

# The program, and the synthesizer host that it plays through on Linux.
build: deps
	cmake -S . -B $(WIN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WIN) -j $(JOBS)
	cmake -S . -B $(LINUX) -DTONEBIRD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
	cmake --build $(LINUX) -j $(JOBS)

# The Windows zip, the Debian package and their SHA256SUMS, in $(BUILD)/dist.
dist: deps-dist build
	@test -n "$(SOURCE_DATE_EPOCH)" || { echo "make dist needs SOURCE_DATE_EPOCH outside a git checkout"; exit 1; }
	SOURCE_DATE_EPOCH=$(SOURCE_DATE_EPOCH) /usr/bin/python3 packaging/dist.py . $(BUILD)

# The native tests and the end-to-end tests' host build, with its own synthesizer host.
build-tests: deps-test build dist
	cmake -S . -B $(HOST) -DTONEBIRD_WIN_DIR=$(abspath $(WIN)) -DTONEBIRD_CLANG_DIR=$(abspath $(CLANG)) \
		-DTONEBIRD_DIST_DIR=$(abspath $(BUILD)/dist)
	cmake --build $(HOST) -j $(JOBS)

# The same program from a second toolchain: clang, lld and llvm-rc, warnings as errors.
build-clang: deps-test
	cmake -S . -B $(CLANG) -DCMAKE_TOOLCHAIN_FILE=cmake/clang-mingw-x86_64.cmake \
		-DCMAKE_BUILD_TYPE=Release -DTONEBIRD_WARNINGS_AS_ERRORS=ON
	cmake --build $(CLANG) -j $(JOBS)

# The message fuzzer on the stand-in platform, built with clang's sanitizers.
build-fuzz: deps-test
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
bench: build-tests
	PYTHONPATH=$(CURDIR):$(CURDIR)/tests/e2e /usr/bin/python3 tests/bench/bench.py $(WIN) $(BUILD)/bench $(BENCH_EXTRA)
	PYTHONPATH=$(CURDIR):$(CURDIR)/tests/e2e /usr/bin/python3 tests/bench/latency.py $(WIN) $(BUILD)/latency

run: build
	/usr/bin/python3 -m launcher --checkout $(BUILD)

check-format:
	clang-format --dry-run -Werror $(SOURCES)

format:
	clang-format -i $(SOURCES)

# Every test; one of them, a label of them, as the README says:
#   cd build/host && ctest -R e2e.keys --output-on-failure
#   cd build/host && ctest -L sound -j 4 --output-on-failure
test: build-tests build-clang build-fuzz check-format
	cd $(FUZZ) && ctest -j $(TEST_JOBS) --output-on-failure
	cd $(HOST) && ctest -j $(TEST_JOBS) --output-on-failure

clean:
	rm -rf $(BUILD)
