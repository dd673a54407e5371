#!/usr/bin/env bash
# Builds the GUI program and its test programs with ThreadSanitizer in a
# folder of their own (build-tsan beside the source) and runs the GUI tests
# there, each on its own display. Any report fails its test (CTest sets the
# options and the toolkit suppressions, tests/gui/tsan.supp). A cold build
# takes some minutes; the tests about three under a light load.
#   tests/gui/run_tsan.sh [extra ctest arguments]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${VANTREL_TSAN_BUILD:-$source_dir/build-tsan}
jobs=${VANTREL_TSAN_JOBS:-4}
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_TSAN=ON
fi
targets=$(ninja -C "$build_dir" -t targets all | grep -o '^gui_test_[a-z_0-9]*:' | tr -d : | sort -u)
ninja -C "$build_dir" -j"$jobs" Vantrel8 Vantrel8n engine_control_test_job_gui $targets
# The job thread's GUI form, outside the display tests.
TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1 suppressions=$source_dir/tests/gui/tsan.supp" \
  "$build_dir/tests/engine_control_test_job_gui"
# The programs run several times slower under the sanitizer: fewer at once,
# so that the window tests see their windows in time.
ctest --test-dir "$build_dir" -L gui -j"${VANTREL_TSAN_TESTS:-2}" --output-on-failure "$@"
