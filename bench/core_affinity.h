#pragma once

namespace bench {

// Narrows the calling thread, and every thread and process it starts from
// now on, to the first `cores` of the processors it may use, as `taskset`
// does from outside. Call it before any other thread starts. False where it
// may use fewer, or the system refused.
bool use_cores(unsigned cores);

}  // namespace bench
