// A look at a segment's MP4 boxes before FFmpeg reads it. FFmpeg's MP4
// reader allocates its sample tables from the counts the boxes announce,
// before it reads the entries: a box of a few bytes announcing hundreds of
// millions of entries makes it ask for gigabytes. A segment whose tables
// announce more entries than their boxes hold is refused here.
#pragma once

#include <cstddef>
#include <cstdint>

// The source FFmpeg reads: head (the initialisation segment, may be empty)
// followed by body. True when it is not MP4 (nothing to check) or when every
// sample table it holds fits in its box; false, with the box's name in
// bad_box (5 bytes), when one announces more than it holds.
bool hls_mp4_tables_fit(const uint8_t* head, size_t head_size, const uint8_t* body, size_t body_size,
                        char bad_box[5]);
