// Decoding the raw deflate stream of one compressed payload entry, read in
// place from the payload, into chunks of a caller's buffer.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

// Room for zlib's inflate state and its 32 KiB window: a decoder allocates
// nothing from the heap, and it stays at this size however large an entry is.
constexpr std::size_t entry_decoder_arena_size = 64 << 10;

struct entry_decoder {
    z_stream stream;
    const unsigned char* data_end;  // one past the entry's stored data
    bool started;                   // inflate's state is set up
    std::size_t arena_used;
    alignas(16) unsigned char arena[entry_decoder_arena_size];
};

enum class decode_result {
    chunk,    // bytes were produced and more may follow
    end,      // the stream ended with the entry's data; the bytes produced are the last
    damaged,  // the stream is not valid deflate, is cut, or does not end with the data
};

// Readies decoder for the stream of stored_size bytes at data. False when
// zlib cannot be set up (its state does not fit the arena).
bool start_entry_decoding(entry_decoder& decoder, const unsigned char* data, std::uint64_t stored_size);

// Decodes at most capacity bytes into out and sets produced to their count.
decode_result decode_entry_chunk(entry_decoder& decoder, unsigned char* out, std::size_t capacity,
                                 std::size_t& produced);

// The CRC-32 of bytes, continued from checksum (0 to start).
std::uint32_t continue_checksum(std::uint32_t checksum, const unsigned char* bytes, std::size_t count);
