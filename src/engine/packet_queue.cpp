/*
 * Keeps packets in a singly linked list with a tail pointer, and parks emptied node records on a
 * second list for reuse. Appends go through one helper that expects the lock to be held, so
 * starting the queue and putting a packet share the same steps. A queue has to be initialised and
 * then started before it accepts packets. Flushing empties it for further use, while destroying it
 * also gives back the node records and the lock.
 */
#include "engine/packet_queue.h"

#include "loader/av_api.h"

namespace vantor {

namespace {

constexpr int kNodeSize = static_cast<int>(sizeof(TMyAVPacketList));

// Caller holds q->mutex.
int pq_append_locked(TPacketQueue* q, AVPacket* pkt) REQUIRES(q->mutex) {
  // Tested before a node is taken or the packet touched, so a refused append leaves both the queue
  // and the caller's reference as they were.
  if (q->abort_request) return -1;
  TMyAVPacketList* node = q->free_nodes;
  if (node) {
    q->free_nodes = node->next;
  } else {
    node = static_cast<TMyAVPacketList*>(avutil::av_malloc(sizeof(TMyAVPacketList)));
    if (!node) return -1;
  }
  const bool flush = pkt == q->flush_pkt;
  if (flush) {
    // The flush packet owns nothing: a plain copy, so the playback's record stays as it is.
    node->pkt = *pkt;
    // Raised before the node is stamped below: with serial at 4, the flush node and the packets
    // after it carry 5.
    q->serial.fetch_add(1);
  } else {
    node->pkt = *pkt;  // takes the reference; the caller's record is blanked below
    pkt->buf = nullptr;
    pkt->data = nullptr;
    pkt->size = 0;
    pkt->side_data = nullptr;
    pkt->side_data_elems = 0;
  }
  node->next = nullptr;
  node->serial = q->serial.load();
  if (!q->last_pkt)
    q->first_pkt = node;
  else
    q->last_pkt->next = node;
  q->last_pkt = node;
  q->nb_packets.fetch_add(1);
  q->size.fetch_add(node->pkt.size + kNodeSize);
  q->eof = 0;
  q->cond.Signal();
  return 0;
}

}  // namespace

// Runs before the queue's lock exists and before any other thread knows the queue.
int pq_init(const TPlayerSDL* sdl, TPacketQueue* q, const AVPacket* flush_pkt) NO_THREAD_SAFETY_ANALYSIS {
  q->first_pkt = q->last_pkt = q->free_nodes = nullptr;
  q->nb_packets = 0;
  q->size = 0;
  q->serial = 0;
  q->eof = 0;
  q->abort_request = 1;
  q->flush_pkt = flush_pkt;
  if (!q->mutex.Create(sdl) || !q->cond.Create(sdl)) return -12;
  return 0;
}

void pq_start(TPacketQueue* q) {
  TSDLLock lock(q->mutex);
  q->abort_request = 0;
  // Appended under the same lock that clears the abort flag, so no other packet can get in ahead
  // of the flush packet.
  pq_append_locked(q, const_cast<AVPacket*>(q->flush_pkt));
}

int pq_put(TPacketQueue* q, AVPacket* pkt) {
  int ret;
  {
    TSDLLock lock(q->mutex);
    ret = pq_append_locked(q, pkt);
  }
  if (ret < 0 && pkt != q->flush_pkt) avcodec::av_packet_unref(pkt);
  return ret;
}

int pq_put_empty(TPacketQueue* q, int stream_index) {
  AVPacket pkt{};
  pkt.pts = pkt.dts = AV_NOPTS_VALUE;
  pkt.pos = -1;
  pkt.data = nullptr;
  pkt.size = 0;
  pkt.stream_index = stream_index;
  return pq_put(q, &pkt);
}

int pq_get(TPacketQueue* q, AVPacket* pkt, int block, int* serial) {
  TSDLLock lock(q->mutex);
  for (;;) {
    if (q->abort_request) return -1;
    TMyAVPacketList* node = q->first_pkt;
    if (node) {
      q->first_pkt = node->next;
      // Without this, the next append would link its node behind a recycled one and first_pkt
      // would stay null.
      if (!q->first_pkt) q->last_pkt = nullptr;
      q->nb_packets.fetch_sub(1);
      q->size.fetch_sub(node->pkt.size + kNodeSize);
      *pkt = node->pkt;
      if (serial) *serial = node->serial;
      node->next = q->free_nodes;
      q->free_nodes = node;
      return 1;
    }
    if (!block) return 0;
    // The wait releases the mutex; after waking, the loop tests abort and the list again.
    q->cond.Wait(q->mutex);
  }
}

void pq_flush(TPacketQueue* q) {
  if (!q->mutex.Valid()) return;
  TSDLLock lock(q->mutex);
  TMyAVPacketList* node = q->first_pkt;
  while (node) {
    TMyAVPacketList* next = node->next;
    if (&node->pkt != q->flush_pkt && !is_flush_packet(&node->pkt, q->flush_pkt)) avcodec::av_packet_unref(&node->pkt);
    node->next = q->free_nodes;
    q->free_nodes = node;
    node = next;
  }
  q->first_pkt = q->last_pkt = nullptr;
  q->nb_packets = 0;
  q->size = 0;
}

void pq_abort(TPacketQueue* q) {
  if (!q->mutex.Valid()) return;
  TSDLLock lock(q->mutex);
  q->abort_request = 1;
  q->cond.Signal();
}

void pq_destroy(TPacketQueue* q) {
  pq_flush(q);
  if (q->mutex.Valid()) {
    TSDLLock lock(q->mutex);
    // The flush above has moved the queued nodes here, so this loop frees them too.
    while (q->free_nodes) {
      TMyAVPacketList* next = q->free_nodes->next;
      avutil::av_free(q->free_nodes);
      q->free_nodes = next;
    }
  }
  q->cond.Destroy();
  q->mutex.Destroy();
}

}  // namespace vantor
