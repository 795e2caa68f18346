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

}  // namespace vornel
