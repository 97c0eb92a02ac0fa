# Two entry points for a fresh machine:
#   make demo   installs what is needed, builds, and runs the editor on the demo
#               phone, `plinkora --demo` (make demo ARGS="read" runs a command)
#   make test   installs what is needed, builds, and runs every test
# Both run scripts/setup first, which is quiet when everything is present.

JOBS ?= $(shell nproc)
RELEASE := build/release
ASAN := build/asan
FUZZ_SECONDS ?= 10

CMAKE_COMMON := -G Ninja -DPLINKORA_WERROR=ON

.PHONY: demo test setup configure program build unit asan-configure sanitize fuzz bench lint clean web web-test web-check web-e2e skill-check

setup:
	@./scripts/setup

configure: setup
	@cmake -S . -B $(RELEASE) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# The program alone, with its embedded editor: all that `make demo` needs.
program: configure
	@cmake --build $(RELEASE) -j $(JOBS) --target plinkora

# Everything: the program, the tray app, the tests and the benchmarks.
build: configure
	@cmake --build $(RELEASE) -j $(JOBS)

demo: program
	@$(RELEASE)/app/plinkora --demo $(ARGS)

unit: build
	@ctest --test-dir $(RELEASE) --output-on-failure --timeout 600 -j $(JOBS)

# One clang build under AddressSanitizer and UndefinedBehaviorSanitizer (far
# quicker than g++ at -O1 with UBSan on Asio code) holds both the unit tests
# and the libFuzzer targets, so the code is compiled with the sanitizers once.
asan-configure: setup
	@cmake -S . -B $(ASAN) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DPLINKORA_SANITIZE=ON -DPLINKORA_FUZZ=ON \
	  -DPLINKORA_BENCH=OFF -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_CXX_FLAGS=-O1 >/dev/null

# The unit tests again under the sanitizers.
sanitize: asan-configure
	@cmake --build $(ASAN) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  ctest --test-dir $(ASAN) --output-on-failure --timeout 900 -j $(JOBS)

# Every libFuzzer target runs briefly so they stay buildable and the
# decoders stay crash-free on what a short run finds.
fuzz: asan-configure
	@cmake --build $(ASAN) -j $(JOBS) --target fuzzers
	@./scripts/run-fuzzers $(ASAN) $(FUZZ_SECONDS) $(JOBS)

# Each figure is printed as it is measured and kept in a temporary folder,
# from which the summary at the end sets every figure beside its peer.
bench: build
	@out=$$(mktemp -d) && trap 'rm -rf "$$out"' EXIT && \
	for b in $(RELEASE)/bench/*_bench; do \
	  [ -x "$$b" ] || continue; name=$$(basename "$$b"); \
	  BENCHMARK_OUT="$$out/$$name.json" BENCHMARK_OUT_FORMAT=json BENCHMARK_ENABLE_RANDOM_INTERLEAVING=true \
	    "$$b" | tee "$$out/$$name.txt"; \
	done; \
	python3 bench/cli_timing.py $(RELEASE)/app/plinkora | tee "$$out/cli_timing.txt"; \
	./bench/editor_http_bench.sh $(RELEASE)/app/plinkora; \
	./bench/sim_phone_read.py $(RELEASE) | tee "$$out/sim_phone_read.txt"; \
	./bench/peer_read.py $(RELEASE) | tee "$$out/peer_read.txt"; \
	sh tests/sim/avahi_netns.sh sh tests/device/wifi/secret_service_session.sh \
	  ./bench/sim_phone_wifi_read.py $(RELEASE) | tee "$$out/sim_phone_wifi_read.txt"; \
	node bench/web_pointer_move.mjs; \
	node bench/web_first_render.mjs $(RELEASE); \
	python3 bench/peer_summary.py "$$out"

# The agent skill's shell examples on the demo phone (also part of `unit`).
skill-check: build
	@./scripts/check-skill $(RELEASE)/app/plinkora

# Source checks for compiler faults the tests cannot see.
lint:
	@./scripts/check-co-await

# The browser editor, built into the three files the server embeds.
WEB_OUT := build/web
web: setup
	@./scripts/build-web $(WEB_OUT)

web-test: web
	@cd web && npx --no-install tsc --noEmit && npx --no-install eslint . && npx --no-install prettier --check --log-level warn . \
	  && npx --no-install vitest run && node scripts/size-check.mjs ../$(WEB_OUT)

# The client op rules against /preview of a running `plinkora --demo`.
web-check: build
	@cd web && node scripts/check-preview.mjs ../$(RELEASE)/app/plinkora

# The editor in headless chromium against a fresh `plinkora --demo` per test
# file; screenshots go to build/release/web-e2e.
web-e2e: build
	@cd web && node --test --test-concurrency=1 e2e/*.e2e.mjs

# Every phase in turn under one runner, which fails the run when a phase
# leaves a process running and ends with a line saying what ran.
TEST_PHASES := lint unit web-test web-check web-e2e sanitize fuzz
test: setup
	@./scripts/run-tests $(TEST_PHASES)

clean:
	rm -rf build
