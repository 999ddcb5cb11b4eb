# Two doors: `make run` sets up, builds and starts Tillvane; `make test`
# sets up, builds and runs every test.
.PHONY: deps build run test test-host test-js test-e2e bench

deps:
	scripts/deps.sh

build: deps
	scripts/build.sh

run: build
	scripts/run.sh

test: build
	scripts/test.sh

bench: build
	scripts/bench.sh
