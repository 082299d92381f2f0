# Sourced before building or running the sanitizer build (build-asan/): every
# finding stops the program, and every report also lands in a file under
# $VELORA_SANITIZER_REPORTS, so a finding in a child process (a program an
# end-to-end test starts) fails the leg even when its test only watches the
# window. Leaks inside GTK, GLib, WebKit and fontconfig are suppressed by
# tests/sanitizers/lsan.supp; ours are not.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export VELORA_SANITIZER_REPORTS=${VELORA_SANITIZER_REPORTS:-$root/build-asan/sanitizer-reports}
mkdir -p "$VELORA_SANITIZER_REPORTS"
# Allocation stacks are unwound from the debug tables (the system libraries
# have no frame pointers), so that a suppression names the library function
# that allocated, never ours. Their 16 innermost frames are kept: that holds
# every suppressed name, and the unwinding, which costs per frame on every
# allocation, takes about a third less of a window test's processor time
# than the default 30 frames.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_init_order=1:fast_unwind_on_malloc=0:malloc_context_size=16:log_path=$VELORA_SANITIZER_REPORTS/asan:log_exe_name=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$VELORA_SANITIZER_REPORTS/ubsan:log_exe_name=1"
# GLib hands out memory from its slices unless told otherwise, which hides leaks and overruns.
export G_SLICE=always-malloc G_DEBUG=gc-friendly
unset root
