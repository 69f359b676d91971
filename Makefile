# make run   build and start the headless gateway on the saved port (8080 on a new machine)
# make app   build and start the desktop application (velkora)
# make demo  build and start halvex-demo, a window showing the library's calculators
# make test  install what is missing, build, and run every test: normal build,
#            sanitizer build, and the fuzz targets for a bounded time
.PHONY: run app demo test deps release debug fuzz bench clean

JOBS ?= $(shell nproc)

deps:
	@scripts/install-deps.sh

release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

debug: deps
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)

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

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz

test: release debug
	scripts/with-keyring.sh ctest --preset release
	scripts/with-keyring.sh ctest --preset debug
	$(MAKE) fuzz

bench: release
	scripts/run-benchmarks.sh

clean:
	rm -rf build
