# Two commands do the whole set-up on a fresh Debian 12 machine: `make run` and `make test`.
BUILD_RELEASE ?= build/release
BUILD_TEST    ?= build/asan
BUILD_BENCH   ?= build/bench
BUILD_DEEP    ?= build/deep
BUILD_CLANG   ?= build/clang
BUILD_FUZZ    ?= build/fuzz
FUZZ_SECONDS  ?= 60
JOBS          ?= $(shell nproc)
RUN_DIR       ?= $(CURDIR)/rundata

# The compiler cache, when installed, lives outside the clone (ccache's own folder) and hashes the
# paths below the source folder relative to it, so a fresh clone in another folder hits what an
# earlier one stored (the build folder's own path is left out of the hash for the same reason).
CCACHE := $(shell command -v ccache 2>/dev/null)
ifneq ($(CCACHE),)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
LAUNCHER := -DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE)
endif

.PHONY: deps release run test ci-time bench check-deep check-clang fuzz clean

deps:
	@./scripts/install-deps

release: deps
	cmake -S . -B $(BUILD_RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQORV_TESTS=OFF $(LAUNCHER)
	cmake --build $(BUILD_RELEASE) -j $(JOBS)

run: release
	./scripts/run-demo $(BUILD_RELEASE) $(RUN_DIR)

test: deps
	cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQORV_SANITIZE=ON -DQORV_TESTS=ON $(LAUNCHER)
	cmake --build $(BUILD_TEST) -j $(JOBS)
	@date +%s > $(BUILD_TEST)/built-at
	# A failed test runs once more: the console end-to-end suites follow a 60-times clock and can
	# miss a real-time wait on a loaded machine. A test that fails twice fails the run.
	cd $(BUILD_TEST) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 300 --repeat until-pass:2

# `make test` with one line of its times at the end: set-up and build, tests, total.
ci-time:
	@./scripts/ci-time $(BUILD_TEST) $(MAKE) --no-print-directory test

# The Debian package of the collector (in build/release), built with CPack.
.PHONY: package
package: release
	cd $(BUILD_RELEASE) && cpack -G DEB

bench: deps
	cmake -S . -B $(BUILD_BENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQORV_TESTS=OFF -DQORV_BENCH=ON $(LAUNCHER)
	cmake --build $(BUILD_BENCH) -j $(JOBS)
	./scripts/run-benches $(BUILD_BENCH)

check-deep: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(BUILD_DEEP) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQORV_TSAN=ON -DQORV_FUZZ=ON -DQORV_TESTS=ON $(LAUNCHER)
	cmake --build $(BUILD_DEEP) -j $(JOBS)
	cd $(BUILD_DEEP) && TSAN_OPTIONS=suppressions=$(CURDIR)/testsupport/tsan-suppressions.txt \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

# The libFuzzer targets under AddressSanitizer and UndefinedBehaviorSanitizer, all code with the
# fuzzers' coverage, each run FUZZ_SECONDS in turn; a finding lands in BUILD_FUZZ/findings/.
fuzz: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQORV_SANITIZE=ON -DQORV_FUZZ=ON -DQORV_TESTS=OFF $(LAUNCHER)
	cmake --build $(BUILD_FUZZ) -j $(JOBS)
	mkdir -p $(BUILD_FUZZ)/findings
	for f in $$(find $(BUILD_FUZZ) -type f -name '*_fuzz' -perm -u+x | sort); do \
	  echo "== $$f"; $$f -max_total_time=$(FUZZ_SECONDS) -timeout=30 -artifact_prefix=$(BUILD_FUZZ)/findings/ || exit 1; \
	done

# Every source of the deep build (its tests and fuzz targets too) parsed by clang-14 without code
# generation: what only clang refuses fails here, in CI's time, before `make check-deep` is run.
check-clang: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(BUILD_CLANG) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQORV_TSAN=ON -DQORV_FUZZ=ON -DQORV_TESTS=ON
	./scripts/clang-syntax-check $(BUILD_CLANG) $(JOBS)

clean:
	rm -rf build
