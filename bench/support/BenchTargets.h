#pragma once
// Targets of the ours/peer ratios: a benchmark file states the most its pairs may take, and the
// table after the run says whether each holds. A pair with no target is listed without one.

namespace vantu_bench {

// pattern is a glob (fnmatch) on the pair's name as the table shows it, without ":ours".
// Returns a value to initialise a static with, so a file can register at start-up.
int addTarget(const char* pattern, double maxRatio);

} // namespace vantu_bench
