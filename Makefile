# Front door: `make run` builds and starts the program, `make test` builds
# and runs every test. Both install the Debian packages they need first.
.PHONY: deps build run test test-asan test-batch fuzz bench package screenshot clean

deps:
	@./scripts/install-deps.sh

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release

run: build
	./build/release/ui/tintwright

test: build
	ctest --preset release

test-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset asan

# The batch command alone, built without Qt as a server would build it
# (build/batch), and its tests; the soak, which runs the same program in
# the release and sanitizer builds, is left out here.
test-batch: deps
	cmake --preset batch >/dev/null
	cmake --build --preset batch
	ctest --preset batch

fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz
	./scripts/run-fuzzers.sh $(or $(SECONDS),30)

bench: build
	./scripts/run-benchmarks.sh

# The two Debian packages of the release build: build/release/tintwright_*.deb
# (the window) and build/release/tintwright-batch_*.deb (the command, no Qt),
# installable with `apt install ./build/release/tintwright*_*.deb`.
package: build
	cd build/release && cpack -G DEB

# Refreshes docs/screenshot.png from the real program under Xvfb.
screenshot: build
	./scripts/screenshot.sh build/release

clean:
	rm -rf build
