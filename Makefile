# make run   build velkora-gateway (and only it) and start it on the saved port (8080 on a new machine)
# make app   build the desktop application, velkora (and only it), and start it
# make demo  build and start halvex-demo, a window showing the library's calculators
# make install  build, then install velkora, velkora-gateway, the menu entry and the
#            icon under PREFIX (default /usr/local; PREFIX=~/.local for one user)
# make test  install what is missing, build, and run every test: normal build,
#            address/undefined-behaviour sanitizer build, the thread sanitizer
#            build of the server, client and log-store tests, and the fuzz
#            targets for a bounded time
# make bench install what is missing, build, and run the benchmarks
#
# Each target installs only the packages it needs (scripts/install-deps.sh): run, app
# and demo what building and running needs, test that and the test tools, bench that
# and the benchmark tools.
.PHONY: run app demo install test deps release release-tests debug tsan fuzz bench clean configure-to-run

JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

deps:
	@scripts/install-deps.sh

# build/release as run, app and demo find it: configured once, without the tests and
# benchmarks, when nothing configured it before; a folder that test or bench
# configured keeps them.
configure-to-run:
	@scripts/install-deps.sh build
	@[ -f build/release/CMakeCache.txt ] || \
	  cmake --preset release -DVELKORA_TESTS=OFF -DVELKORA_BENCH=OFF

release:
	@scripts/install-deps.sh build test bench
	cmake --preset release -DVELKORA_TESTS=ON -DVELKORA_BENCH=ON
	cmake --build --preset release -j $(JOBS)

debug:
	@scripts/install-deps.sh build test
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)

tsan:
	@scripts/install-deps.sh build test
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)

run: configure-to-run
	cmake --build --preset release -j $(JOBS) --target velkora-gateway
	exec build/release/velkora-gateway $(ARGS)

app: configure-to-run
	cmake --build --preset release -j $(JOBS) --target velkora
	exec build/release/bin/velkora $(ARGS)

demo: configure-to-run
	cmake --build --preset release -j $(JOBS) --target halvex-demo
	exec build/release/examples/halvex-demo/halvex-demo

install: configure-to-run
	cmake --build --preset release -j $(JOBS)
	cmake --install build/release --prefix "$(PREFIX)"

fuzz:
	@scripts/install-deps.sh build test
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz

# build/release with the tests and without the benchmarks (make bench adds those).
release-tests:
	@scripts/install-deps.sh build test
	cmake --preset release -DVELKORA_TESTS=ON -DVELKORA_BENCH=OFF
	cmake --build --preset release -j $(JOBS)

test: release-tests debug tsan
	scripts/with-keyring.sh ctest --preset release
	scripts/with-keyring.sh ctest --preset debug
	ctest --preset tsan
	$(MAKE) fuzz

bench:
	@scripts/install-deps.sh build bench
	cmake --preset release -DVELKORA_TESTS=ON -DVELKORA_BENCH=ON
	cmake --build --preset release -j $(JOBS)
	scripts/run-benchmarks.sh

clean:
	rm -rf build
