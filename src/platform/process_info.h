// The running process: its id and its standard output.
#pragma once

namespace kv::platform {

int CurrentProcessId();

// Points standard output at /dev/null. A GUI installer shows its log lines only when asked for the
// debug console; everything else written to standard output goes nowhere, as it would with no
// console attached. Standard error is left alone.
void DiscardStandardOutput();

}  // namespace kv::platform
