// Whether the control-group library can start on this host, asked in a
// short-lived child process.
#pragma once

// True when the library's initialisation succeeds in a forked child. The
// library's start clears a static mount table of about 2.4 MiB; done in the
// daemon itself, some 800 KiB of it would stay resident for good, while the
// agent writes its group files directly and needs only the answer. Cost: one
// fork and the child's run (a few milliseconds) at start. False also when the
// fork fails or the child's status cannot be had.
bool CgroupLibraryStarts();
