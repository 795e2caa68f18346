#pragma once
// Giving freed memory back to the system.
namespace vornel {

// The C library keeps the pages of freed blocks resident in the heap of the
// thread that freed them, giving back only a large enough free end of it.
// The feed's threads free whole markets of rows (a snapshot replaces them)
// and a connection's buffers (it ends); the blocks they leave free in the
// middle of a heap would stay resident, and over a day of snapshots and
// reconnections the process would creep. Gives back every whole free page of
// every heap. Called after those events only: it costs a walk of the free
// lists, small beside decoding a snapshot or a connection attempt.
void return_free_memory();

// Fixes the C library's thresholds before the feed starts. By default, freeing
// one large mapped block (the decoding of a snapshot of a whole market sent as
// one text) raises the size from which blocks are mapped to 32 MiB and the
// free end a heap keeps to 64 MiB, so everything decoded after it stays
// resident in the feed thread's heap for good (seen: 55 MB kept with nothing
// in use). Blocks of 4 MiB and more are mapped and unmapped when freed; a heap
// gives back a free end over 8 MiB. Smaller blocks (the rows of an update) are
// still reused from the heaps. All threads share one heap: by default each
// thread that allocates may get a heap of its own (the runtime's workers, a
// lookup thread per connection attempt), and every heap keeps pages that one
// small block still holds. Each TLS attempt (its context and trust store, some
// hundreds of KiB) left such pages in whichever heap its thread used, and heaps
// kept being added as threads came and went, so a day of wss reconnections
// crept by megabytes. The program allocates little beside its feed and its
// frames, so one lock for all is no bottleneck. Another allocator (a
// sanitizer's, or one preloaded) may refuse these settings: it then keeps its
// own policy, which is no reason not to run.
void set_memory_return_thresholds();

}  // namespace vornel
