# Shared by scripts/test-sanitizers and scripts/fuzz (sourced, not run): the one
# AddressSanitizer + UndefinedBehaviorSanitizer build. The unit and server suites and
# the libFuzzer targets come from the same clang tree, build-asan/, so the test command
# compiles these sources once for both. Needs $root.
asan_build="$root/build-asan"

# configure_asan_build: configures build-asan; with nothing changed, a no-op.
configure_asan_build() {
  # A tree another compiler configured is started afresh: CMake cannot switch it.
  if [[ -f $asan_build/CMakeCache.txt ]] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang' "$asan_build/CMakeCache.txt"; then
    rm -rf "$asan_build"
  fi
  # clang, for libFuzzer; -O1 with line tables, all a report's stack needs.
  cmake -S "$root" -B "$asan_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" \
    -DCELVARA_BUILD_TESTS=ON -DCELVARA_WERROR=ON -DCELVARA_TEST_HOOKS=ON \
    -DCELVARA_SANITIZE=address,undefined -DCELVARA_FUZZ=ON >/dev/null
}
