// The coverage hooks for everything but the fuzz targets in a build where all
// code is compiled for fuzzing: the sanitized test binaries and programs call
// them at every branch and ignore them. Weak, so the fuzz targets' own
// counters (coverage_counters.cpp) take their place.

extern "C" __attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {}
extern "C" __attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
