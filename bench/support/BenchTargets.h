#pragma once
// Targets of the ours/peer ratios: a benchmark file states the most its pairs may take, and the
// table after the run says whether each holds. A pair with no target is listed without one.

namespace vantu_bench {

// pattern is a glob (fnmatch) on the pair's name as the table shows it, without ":ours".
// Returns a value to initialise a static with, so a file can register at start-up.
int addTarget(const char* pattern, double maxRatio);

// Something a benchmark file set out to measure could not be measured: said at once, and the
// program ends with status 1 after its table. Callable from static initialisers.
void reportFailure(const char* why);

} // namespace vantu_bench
