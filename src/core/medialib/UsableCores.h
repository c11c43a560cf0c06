// The cores this process may run on: its affinity mask (taskset, a container's cpuset), as
// FFmpeg's codecs count them. The converter shares them among its codec threads, its probe
// threads and the tasks it lets run at once.
// Threads: any thread.
#pragma once

// At least 1.
int AffinityCores();
