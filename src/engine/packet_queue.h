#pragma once
// TPacketQueue: the FIFO of compressed packets between the demultiplexing thread (producer) and one
// stream's decoding thread (consumer).
//
// Serials: every append of the flush packet (each seek or flush) raises `serial`; each node remembers
// the serial it was appended under, so a consumer can tell packets read before a seek from packets
// read after it and drop the stale ones. `serial` only grows while the state lives.
//
// Threads: every field changes only under `mutex`. The counters the demultiplexer and the decoder poll
// without the lock (nb_packets, size, serial, abort_request, eof) are atomics. No other lock is ever
// taken while `mutex` is held.
//
// Nodes are recycled: a node taken by pq_get goes to a free list instead of back to the allocator, so
// after the first seconds of playback a packet costs no allocation of ours.
#include <atomic>
#include <cstdint>

#include "engine/sdl_sync.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace vantor {

struct TMyAVPacketList {
  AVPacket pkt;  // the queue owns its payload (moved in by reference)
  TMyAVPacketList* next;
  int serial;
};

struct TPacketQueue {
  TSDLMutex mutex;
  TSDLCond cond;
  // --- guarded by mutex
  TMyAVPacketList* first_pkt GUARDED_BY(mutex) = nullptr;
  TMyAVPacketList* last_pkt GUARDED_BY(mutex) = nullptr;
  TMyAVPacketList* free_nodes GUARDED_BY(mutex) = nullptr;  // recycled node records
  // --- written under mutex, read without it by the demultiplexer and the decoder
  std::atomic<int> nb_packets{0};
  std::atomic<int> size{0};  // payload bytes plus one node record per packet
  std::atomic<int> abort_request{1};
  std::atomic<int> serial{0};
  std::atomic<int> eof{0};  // also set without the lock by the demultiplexer at end of input
  // --- the queue's lock and its condition (declared first in use, so the fields above can name it)
  // The flush packet of the owning playback (its data pointer is its own address).
  const AVPacket* flush_pkt = nullptr;
};

// True for the flush packet after it has been copied out of a queue.
inline bool is_flush_packet(const AVPacket* pkt, const AVPacket* flush_pkt) {
  return pkt->data != nullptr && pkt->data == flush_pkt->data;
}

// Creates the lock and condition; the queue starts aborted (appends fail until pq_start). -12 when SDL
// could not create them.
int pq_init(const TPlayerSDL* sdl, TPacketQueue* q, const AVPacket* flush_pkt);
// Clears the abort flag and appends the flush packet (serial + 1).
void pq_start(TPacketQueue* q);
// Takes the packet's reference (the caller's packet is left blank). -1 when the queue is aborted or a
// node cannot be allocated; the packet is then freed (the flush packet never is).
int pq_put(TPacketQueue* q, AVPacket* pkt);
// Appends the end-of-stream marker: an empty packet for `stream_index`.
int pq_put_empty(TPacketQueue* q, int stream_index);
// 1: a packet was moved into `pkt` (its serial into *serial); 0: empty and block is 0; -1: aborted
// (abort wins even when packets are queued).
int pq_get(TPacketQueue* q, AVPacket* pkt, int block, int* serial);
// Frees every queued packet; serial, eof and abort_request stay.
void pq_flush(TPacketQueue* q);
void pq_abort(TPacketQueue* q);
// pq_flush, then frees the recycled nodes and the lock and condition.
void pq_destroy(TPacketQueue* q);

}  // namespace vantor
