// Runs this same program again as a child with other arguments and collects what it prints,
// so that every measurement starts from a fresh process and a fresh heap.
#pragma once

#include <string>
#include <vector>

// The child's standard output; `exitStatus` is its exit code, or -1 when it did not exit normally.
std::string RunSelf(const std::vector<std::string>& args, int& exitStatus);

// The process's peak resident set so far, in kilobytes: VmHWM of /proc/self/status, which
// is ru_maxrss of getrusage without what exec carries over. A spawned child's ru_maxrss starts
// at its parent's peak, which would hide the child's own growth.
long PeakRssKb();
