# make run   build and start the headless gateway on the saved port (8080 on a new machine)
# make app   build and start the desktop application (velkora)
# make demo  build and start halvex-demo, a window showing the library's calculators
# make install  build, then install velkora, velkora-gateway, the menu entry and the
#            icon under PREFIX (default /usr/local; PREFIX=~/.local for one user)
# make test  install what is missing, build, and run every test: normal build,
#            address/undefined-behaviour sanitizer build, the thread sanitizer
#            build of the server, client and log-store tests, and the fuzz
#            targets for a bounded time
.PHONY: run app demo install test deps release debug tsan fuzz bench clean

JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

deps:
	@scripts/install-deps.sh

release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

debug: deps
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)

tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)

run: release
	@if [ -x build/release/velkora-gateway ]; then \
	  exec build/release/velkora-gateway $(ARGS); \
	else \
	  echo "velkora-gateway is not built yet: the headless gateway program does not exist in this tree." >&2; \
	  exit 1; \
	fi

app: release
	exec build/release/bin/velkora $(ARGS)

demo: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target halvex-demo
	exec build/release/examples/halvex-demo/halvex-demo

install: release
	cmake --install build/release --prefix "$(PREFIX)"

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz

test: release debug tsan
	scripts/with-keyring.sh ctest --preset release
	scripts/with-keyring.sh ctest --preset debug
	ctest --preset tsan
	$(MAKE) fuzz

bench: release
	scripts/run-benchmarks.sh

clean:
	rm -rf build
