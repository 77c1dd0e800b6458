// The entry decoder over zlib's inflate, with zlib's memory taken from the
// decoder's own arena.
#include "payload/entry_decoder.h"

namespace {

// zlib asks for its state once and for its window once; both come from the
// arena and are given back only with the decoder.
voidpf allocate_from_arena(voidpf opaque, uInt items, uInt size) {
    entry_decoder& decoder = *static_cast<entry_decoder*>(opaque);
    std::size_t bytes = (static_cast<std::size_t>(items) * size + 15) / 16 * 16;
    if (bytes > entry_decoder_arena_size - decoder.arena_used) return Z_NULL;
    void* block = decoder.arena + decoder.arena_used;
    decoder.arena_used += bytes;
    return block;
}

void keep_in_arena(voidpf, voidpf) {}

// At most this much input is handed to inflate at once: its counts are 32 bits.
constexpr std::uint64_t input_step = 1u << 30;

void feed_input(entry_decoder& decoder) {
    if (decoder.stream.avail_in != 0) return;
    std::uint64_t left = static_cast<std::uint64_t>(decoder.data_end - decoder.stream.next_in);
    decoder.stream.avail_in = static_cast<uInt>(left < input_step ? left : input_step);
}

}  // namespace

bool start_entry_decoding(entry_decoder& decoder, const unsigned char* data, std::uint64_t stored_size) {
    if (!decoder.started) {
        decoder.arena_used = 0;
        decoder.stream = z_stream{};
        decoder.stream.zalloc = allocate_from_arena;
        decoder.stream.zfree = keep_in_arena;
        decoder.stream.opaque = &decoder;
        // Negative window bits: a raw deflate stream, without zlib's wrapper.
        if (inflateInit2(&decoder.stream, -MAX_WBITS) != Z_OK) return false;
        decoder.started = true;
    } else if (inflateReset(&decoder.stream) != Z_OK) {
        return false;
    }
    decoder.stream.next_in = const_cast<unsigned char*>(data);
    decoder.stream.avail_in = 0;
    decoder.data_end = data + stored_size;
    return true;
}

decode_result decode_entry_chunk(entry_decoder& decoder, unsigned char* out, std::size_t capacity,
                                 std::size_t& produced) {
    z_stream& stream = decoder.stream;
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(capacity);
    int status = Z_OK;
    while (stream.avail_out != 0) {
        feed_input(decoder);
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK) break;
    }
    produced = capacity - stream.avail_out;
    if (status == Z_STREAM_END)
        return stream.next_in == decoder.data_end && stream.avail_in == 0 ? decode_result::end : decode_result::damaged;
    // Z_BUF_ERROR with output room left: the input ran out inside the stream.
    if (status != Z_OK) return decode_result::damaged;
    return decode_result::chunk;
}

std::uint32_t continue_checksum(std::uint32_t checksum, const unsigned char* bytes, std::size_t count) {
    // crc32 takes 32-bit counts.
    while (count > 0) {
        uInt step = static_cast<uInt>(count < input_step ? count : input_step);
        checksum = static_cast<std::uint32_t>(crc32(checksum, bytes, step));
        bytes += step;
        count -= step;
    }
    return checksum;
}
