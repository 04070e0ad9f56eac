#pragma once
/// What the run asks of its process: safe standard streams and the number of
/// CPUs it may use.

namespace clipcorpus {

/// Makes sure no file the run opens can take the place of standard input,
/// output or error; fails when standard output is closed. A file-size limit
/// or a pipe without a reader makes writes fail instead of ending the process.
void guard_standard_streams();

/// The CPUs this process may run on (its affinity mask), at least 1.
unsigned usable_cpu_count();

}  // namespace clipcorpus
