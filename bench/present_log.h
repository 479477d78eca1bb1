/* The present times a preloaded present_counter.c keeps for grid_bench: a
 * file mapped shared by the presenting program and the bench, holding how
 * many pictures were presented so far and the last QIV_PRESENT_LOG_CAP
 * present times (CLOCK_MONOTONIC, nanoseconds) in a ring. The program writes
 * a time, then publishes the count (release); the bench reads the count
 * (acquire), then the times of that count's last entries. */
#ifndef QIV_BENCH_PRESENT_LOG_H
#define QIV_BENCH_PRESENT_LOG_H

#include <stdint.h>

/* More than a row's presents of one window (25 a second for ten minutes). */
#define QIV_PRESENT_LOG_CAP 16384

struct qiv_present_log {
  uint64_t count;
  int64_t ns[QIV_PRESENT_LOG_CAP];
};

#endif
