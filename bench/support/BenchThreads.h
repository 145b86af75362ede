#pragma once
// Thread counts of the many-thread rows. A row made for more threads than the machine has
// processors runs with the processors there are (more would measure the scheduler, not us);
// the row's name then carries the real count ("/threads:N") and a note under the table says so.

namespace vantu_bench {

int threadsFor(int wanted);

} // namespace vantu_bench
