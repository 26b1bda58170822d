#pragma once
// How the process's allocator hands freed memory back to the system.
//
// By default glibc gives the free top of its heap back as soon as it passes a small threshold that
// only grows as large blocks come and go. A frame of a large model on the software rasteriser
// frees tens of megabytes of the driver's working memory at its end and takes them again in the
// next frame; whether the heap's top is given back in between depends on which blocks happened to
// come and go before. When it is, every page of it faults in again in the next frame: on a
// virtual machine a frame of 1,000,000 triangles then took three to five times as long as its
// drawing (bench/bench_viewport). The program keeps what it freed, up to a bound, and reuses it.

// Up to 256 MB of free heap top stay with the process, and blocks below 32 MB (the most glibc
// takes from its heap on its own) come from the heap, where they are reused. Call once at start-up,
// before the first large allocation; nothing where the C library is not glibc.
void KeepFreedMemory();
