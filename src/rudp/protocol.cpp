// SPDX-License-Identifier: GPL-3.0-or-later
#include "rudp/protocol.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace Rudp {

const char* stateName(State state) {
  switch (state) {
    case State::Closed: return "CLOSED";
    case State::SynRcvd: return "SYN_RCVD";
    case State::Established: return "ESTABLISHED";
    case State::CloseWait: return "CLOSE_WAIT";
    case State::LastAck: return "LAST_ACK";
    case State::Reset: return "RESET";
    case State::ConnectRequested: return "CONNECT_REQUESTED";
    case State::OpenPending: return "OPEN_PENDING";
    case State::SynSent: return "SYN_SENT";
    case State::ClosePending: return "CLOSE_PENDING";
    case State::FinWait1: return "FIN_WAIT_1";
    case State::FinWait2: return "FIN_WAIT_2";
    case State::Closing: return "CLOSING";
    case State::TimeWait: return "TIME_WAIT";
  }
  // Returned for a value that has no enumerator.
  return "?";
}

Protocol::Protocol(Endpoint local, Output output) : local_(local), output_(std::move(output)) {
  // The block starts bound to the socket's own endpoint, which acceptsEvents() compares against.
  localInfo_ = local_;
}

bool Protocol::takeChanged() {
  const bool changed = changed_;
  changed_ = false;
  return changed;
}

Protocol::Snapshot Protocol::snapshot() const {
  return Snapshot{state_,       remoteInfo_, rcvNext_,    consumedSeq_, sndUna_,    sndNext_,   sndEnd_,
                  ownWindow_,   peerWindow_, blockCount_, appCount_,    retriesLeft_};
}

// Re-entering the same state re-arms the timer and refills the retries without flagging a change.
// In ESTABLISHED each data segment therefore restores 120 retries.
void Protocol::setState(State state, std::uint32_t now) {
  if (state != state_) {
    state_ = state;
    changed_ = true;
  }
  timerStart_ = now;
  rto_ = kRtoMs;
  retriesLeft_ = state == State::Established ? kEstablishedRetries : kRetries;
}

void Protocol::resetReceive(std::uint32_t rcvNext) {
  rcvNext_ = consumedSeq_ = rcvNext;
  rcvStart_ = 0;
  blockCount_ = 0;
}

void Protocol::resetSend(std::uint32_t isn) {
  // All three send counters restart at the ISN, and ring index 0 holds that number.
  sndNext_ = sndUna_ = sndEnd_ = isn;
  sndStart_ = 0;
  // A new connection starts with an empty application buffer, which is what
  // the full window it advertises promises.
  appCount_ = 0;
  ownWindow_ = kAppBufferSize;
}

// ---------------------------------------------------------------------------
// Building and sending segments

void Protocol::build(std::uint8_t flags, std::size_t dataLength) {
  const std::uint32_t first = sndNext_;
  // The ring index is relative to `sndStart_` (the index of sndUna). With kRingSize 1501,
  // `sndStart_` 1480 and 30 bytes in flight, copying starts at index 9.
  std::size_t pos = (sndStart_ + (sndNext_ - sndUna_)) % kRingSize;
  for (std::size_t i = 0; i < dataLength; ++i) {
    segment_[kHeaderSize + i] = sndRing_[pos];
    pos = pos + 1 == kRingSize ? 0 : pos + 1;
  }
  sndNext_ += static_cast<std::uint32_t>(dataLength);

  SegmentHeader h;
  h.seq = first;
  // Data starts at the ISN, and the SYN takes the number before it. The peer's ACK of the SYN
  // therefore equals sndUna.
  if (state_ == State::SynRcvd || state_ == State::SynSent) h.seq -= 1;  // the SYN's number
  if (state_ == State::FinWait2 || state_ == State::Closing || state_ == State::TimeWait) h.seq += 1;  // our FIN's
  h.ack = rcvNext_;
  if (state_ == State::CloseWait || state_ == State::LastAck || state_ == State::Closing ||
      state_ == State::TimeWait) {
    // The peer's FIN is not counted in rcvNext, so each segment sent after it acknowledges one
    // number beyond.
    h.ack += 1;  // the peer's FIN
  }
  h.window = ownWindow_;
  h.flags = flags;
  // Kept for retransmit(), which rebuilds a control segment from these flags, and for read(),
  // which compares windows.
  lastFlags_ = flags;
  advertisedWindow_ = ownWindow_;
  encodeHeader(h, segment_);
  segmentLength_ = kHeaderSize + dataLength;
  // One segment buffer per step: a second build before flushProduced() would replace the first.
  produced_ = true;
}

void Protocol::output(bool force) {
  const std::uint32_t unsent = std::min<std::uint32_t>(sndEnd_ - sndNext_, kMaxSegmentData);
  const std::int32_t inFlight = static_cast<std::int32_t>(sndNext_ - sndUna_);
  const std::int32_t room = static_cast<std::int32_t>(peerWindow_) - inFlight;
  // With 300 bytes unsent (below the segment cap), a peer window of 400 and 250 bytes in flight,
  // the room is 150 and one 150-byte segment is built.
  const std::int32_t n = std::min(static_cast<std::int32_t>(unsent), room);
  // Queued data goes out even when force is false. force only adds a bare ACK when no data fits.
  if (n <= 0 && !force) return;
  if (n > 0) {
    build(Flag::ACK | Flag::PSH, static_cast<std::size_t>(n));
  } else {
    build(Flag::ACK, 0);
  }
}

void Protocol::flushProduced() {
  if (!produced_) return;
  produced_ = false;
  // Always addressed to the bound peer, never to the sender of the datagram being handled.
  output_(segment_, segmentLength_, remoteInfo_);
}

void Protocol::answerReset(const SegmentHeader& header, int length, const Endpoint& to) {
  // Never answer a reset with a reset: two ends that both no longer know the
  // other would otherwise bounce resets for ever.
  if (header.flags & Flag::RST) return;
  SegmentHeader h;
  h.seq = header.ack;
  // Mirrors the offending segment: its ACK becomes our sequence number, and its length plus one
  // for SYN or FIN becomes our ACK. A bare SYN with seq 1000 is answered with ack 1001. A
  // header-only datagram arrives as length -1 and counts as 0.
  h.ack = header.seq + static_cast<std::uint32_t>(std::max(length, 0)) +
          ((header.flags & (Flag::SYN | Flag::FIN)) ? 1u : 0u);
  h.flags = Flag::RST | Flag::ACK;
  h.window = 0;
  std::uint8_t bytes[kHeaderSize];
  encodeHeader(h, bytes);
  // Sent at once, bypassing `produced_`, so a segment already built for the peer is not replaced.
  output_(bytes, sizeof bytes, to);
}

// ---------------------------------------------------------------------------
// Receive ring

void Protocol::storeData(std::uint32_t seq, const std::uint8_t* data, int length) {
  if (length <= 0) return;
  std::uint32_t end = seq + static_cast<std::uint32_t>(length);
  if (seqDiff(end, rcvNext_) <= 0) return;  // nothing new
  if (seqDiff(seq, rcvNext_) < 0) {
    // Drops the part already received. With rcvNext 100, a 30-byte segment at seq 90 stores only
    // bytes 100 to 119.
    data += rcvNext_ - seq;
    seq = rcvNext_;
  }
  // Only positions below consumedSeq + 1501 are free; anything beyond would
  // overwrite bytes the application has not taken yet.
  const std::uint32_t limit = consumedSeq_ + static_cast<std::uint32_t>(kRingSize);
  // Bytes beyond the ring limit are dropped here and must arrive again later.
  if (seqDiff(end, limit) > 0) end = limit;
  if (seqDiff(end, seq) <= 0) return;
  const std::uint32_t n = end - seq;

  std::size_t pos = (rcvStart_ + (seq - consumedSeq_)) % kRingSize;
  const std::size_t first = std::min<std::size_t>(n, kRingSize - pos);
  std::memcpy(rcvRing_ + pos, data, first);
  // Copies in two pieces when the range wraps past the ring end; the second copy is empty
  // otherwise.
  std::memcpy(rcvRing_, data + first, n - first);

  if (seq == rcvNext_) {
    rcvNext_ = end;
    // In-order data may now reach or pass buffered blocks. Each block starting at or before the
    // new rcvNext is absorbed, and rcvNext moves to its end when that lies further.
    while (blockCount_ > 0 && seqDiff(blocks_[0].seq, rcvNext_) <= 0) {
      const std::uint32_t blockEnd = blocks_[0].seq + blocks_[0].length;
      if (seqDiff(blockEnd, rcvNext_) > 0) rcvNext_ = blockEnd;
      std::memmove(blocks_, blocks_ + 1, (blockCount_ - 1) * sizeof(Block));
      --blockCount_;
    }
  } else {
    recordBlock(seq, n);
  }
}

void Protocol::recordBlock(std::uint32_t seq, std::uint32_t length) {
  const std::uint32_t end = seq + length;
  std::size_t i = 0;
  while (i < blockCount_ && seqDiff(blocks_[i].seq + blocks_[i].length, seq) < 0) ++i;
  if (i == blockCount_) {
    // With 16 blocks already held, a range beyond all of them is not recorded.
    if (blockCount_ < kMaxBlocks) blocks_[blockCount_++] = Block{seq, length};
    return;
  }
  if (seqDiff(end, blocks_[i].seq) < 0) {
    if (blockCount_ == kMaxBlocks) --blockCount_;  // the last block is lost
    std::memmove(blocks_ + i + 1, blocks_ + i, (blockCount_ - i) * sizeof(Block));
    blocks_[i] = Block{seq, length};
    ++blockCount_;
    return;
  }
  // Merges with block i and then with every following block that starts at or before the merged
  // end. Blocks [200,250) and [300,350) with a new range 240 to 310 become one block [200,350).
  std::uint32_t start = seqDiff(seq, blocks_[i].seq) < 0 ? seq : blocks_[i].seq;
  std::uint32_t merged = blocks_[i].seq + blocks_[i].length;
  if (seqDiff(end, merged) > 0) merged = end;
  while (i + 1 < blockCount_ && seqDiff(blocks_[i + 1].seq, merged) <= 0) {
    const std::uint32_t nextEnd = blocks_[i + 1].seq + blocks_[i + 1].length;
    if (seqDiff(nextEnd, merged) > 0) merged = nextEnd;
    std::memmove(blocks_ + i + 1, blocks_ + i + 2, (blockCount_ - i - 2) * sizeof(Block));
    --blockCount_;
  }
  blocks_[i] = Block{start, merged - start};
}

// Moves in-order bytes from the receive ring to the application buffer, as
// many as it has room for.
void Protocol::deliver() {
  const std::size_t ready = rcvNext_ - consumedSeq_;
  // Limited by free space in the application buffer. With 700 bytes ready and 1200 held, 300 move
  // and the advertised window drops to 0.
  const std::size_t n = std::min(ready, kAppBufferSize - appCount_);
  if (n > 0) {
    const std::size_t first = std::min(n, kRingSize - rcvStart_);
    std::memcpy(app_ + appCount_, rcvRing_ + rcvStart_, first);
    std::memcpy(app_ + appCount_ + first, rcvRing_, n - first);
    appCount_ += n;
    consumedSeq_ += static_cast<std::uint32_t>(n);
    rcvStart_ = (rcvStart_ + n) % kRingSize;
    changed_ = true;
  }
  ownWindow_ = static_cast<std::uint16_t>(kAppBufferSize - appCount_);
}

// ---------------------------------------------------------------------------
// Input

void Protocol::datagram(const std::uint8_t* data, std::size_t length, const Endpoint& from, std::uint32_t now) {
  if (length > kMaxDatagram || length < kHeaderSize) return;
  const SegmentHeader header = decodeHeader(data);
  // A header-only datagram passes -1, which every consumer treats as carrying no data.
  const int dataLength = length == kHeaderSize ? -1 : static_cast<int>(length - kHeaderSize);
  const bool syn = (header.flags & Flag::SYN) != 0;

  // While the connection opens, a SYN from the peer's address may come from
  // another port (a NAT maps the peer's first datagrams as it likes) and
  // moves the connection there. Once open, the port is fixed: anyone else at
  // that address (another device behind the same NAT) is a stranger.
  const bool opening = state_ == State::Closed || state_ == State::ConnectRequested ||
                       state_ == State::OpenPending || state_ == State::SynSent || state_ == State::SynRcvd;
  // A SYN from the peer's address may change the port only while opening. Once established, only
  // the exact endpoint matches.
  bool matches = localInfo_ == local_ && remoteInfo_.address == from.address &&
                 ((syn && opening) || remoteInfo_.port == from.port);
  if (matches && syn) remoteInfo_.port = from.port;
  // An idle block adopts the first sender, so a passive open can start from any endpoint.
  if (!matches && state_ == State::Closed) {
    localInfo_ = local_;
    remoteInfo_ = from;
    matches = true;
  }
  if (!matches) {
    // A stranger: answer it, but keep sending our own segments to our peer.
    answerReset(header, dataLength, from);
    return;
  }
  input(header, data + kHeaderSize, dataLength, from, now);
  flushProduced();
  checkInvariants();
}

void Protocol::input(const SegmentHeader& header, const std::uint8_t* data, int length, const Endpoint& from,
                     std::uint32_t now) {
  lastSeq_ = header.seq;
  lastAck_ = header.ack;
  peerWindow_ = header.window;
  const std::uint8_t f = header.flags & Flag::kStateMask;

  if (f & Flag::RST) {
    // The switch below then sees RESET, so a reset ends in CLOSED within the same call.
    setState(State::Reset, now);
  } else if ((f & Flag::ACK) && seqDiff(header.ack, sndUna_) >= 0 && seqDiff(sndNext_, header.ack) >= 0) {
    if (header.ack != sndUna_) {
      sndStart_ = (sndStart_ + (header.ack - sndUna_)) % kRingSize;
      sndUna_ = header.ack;
      changed_ = true;
    }
  }

  switch (state_) {
    case State::Closed:
      if (f == Flag::SYN) {
        resetReceive(header.seq + 1);
        // The ISN comes from the current tick.
        resetSend(now * 256);
        if (acceptsEvents()) {
          setState(State::SynRcvd, now);
          build(Flag::SYN | Flag::ACK, 0);
        } else {
          answerReset(header, length, from);
        }
      } else {
        // Any other segment to an idle block is refused; an RST is never answered.
        answerReset(header, length, from);
      }
      break;

    case State::SynRcvd:
      storeData(header.seq, data, length);
      // Only an ACK of our SYN (ack equal to sndUna) that is not ahead of rcvNext completes the
      // passive open.
      if (f == Flag::ACK && seqDiff(header.seq, rcvNext_) <= 0 && header.ack == sndUna_) {
        if (acceptsEvents()) {
          setState(State::Established, now);
          deliver();
          // Data that came with the handshake's last ACK is acknowledged now
          // rather than at the next timer expiry.
          if (length > 0) output(true);
        } else {
          setState(State::ClosePending, now);
        }
      } else if (header.seq == rcvNext_ - 1) {
        build(Flag::SYN | Flag::ACK, 0);
      }
      break;

    case State::SynSent:
      // Simultaneous open: the peer's SYN is acknowledged and remembered. An ACK of our own SYN,
      // arriving later, then completes the open.
      if (f == Flag::SYN) {
        resetReceive(header.seq + 1);
        build(Flag::ACK, 0);
        peerSynSeen_ = true;
      } else if (f == (Flag::SYN | Flag::ACK) || (f == Flag::ACK && peerSynSeen_)) {
        if (header.ack == sndUna_) {
          // The peer's SYN fixed rcvNext; a later ACK (perhaps sent from the
          // peer's ESTABLISHED, one number further) must not move it.
          if (!peerSynSeen_) resetReceive(header.seq + 1);
          setState(State::Established, now);
          deliver();
          build(Flag::ACK, 0);
        } else {
          answerReset(header, length, from);
        }
      } else if (f != 0) {
        answerReset(header, length, from);
      }
      break;

    case State::Established:
      if (length > 0 && f != 0) setState(State::Established, now);  // data from the peer re-arms the timer
      // An in-order FIN is answered with a combined FIN|ACK, moving straight to LAST_ACK.
      if ((f & Flag::FIN) && header.seq == rcvNext_) {
        storeData(header.seq, data, length);
        if (acceptsEvents()) {
          setState(State::LastAck, now);
          build(Flag::FIN | Flag::ACK, 0);
        } else {
          setState(State::CloseWait, now);
          output(true);
        }
      } else {
        storeData(header.seq, data, length);
        deliver();
        if (!acceptsEvents()) {
          setState(State::ClosePending, now);
          output(true);
        } else {
          // A pure ACK sends nothing unless queued data now fits the peer window; a data segment
          // is always acknowledged.
          output(length > 0);
        }
      }
      break;

    case State::CloseWait:
      if (acceptsEvents()) {
        setState(State::LastAck, now);
        build(Flag::FIN | Flag::ACK, 0);
      } else {
        output(false);
      }
      break;

    case State::LastAck:
    case State::Closing:
      // The ACK of our FIN carries the peer's number after its own FIN, which is rcvNext + 1.
      if (f == Flag::ACK && header.seq == rcvNext_ + 1) setState(State::Closed, now);
      break;

    case State::Reset:
      setState(State::Closed, now);
      break;

    case State::ClosePending:
      storeData(header.seq, data, length);
      // The FIN waits until every queued byte has been acknowledged.
      if (sndEnd_ != sndUna_) {
        output(false);
      } else if (acceptsEvents()) {
        setState(State::FinWait1, now);
        build(Flag::FIN | Flag::ACK, 0);
      }
      break;

    case State::FinWait1:
      if ((f & Flag::FIN) && header.seq == rcvNext_) {
        storeData(header.seq, data, length);
        // Our FIN took number sndNext, so ack sndNext + 1 acknowledges it.
        if ((f & Flag::ACK) && header.ack == sndNext_ + 1) {
          setState(State::TimeWait, now);
        } else if (!(f & Flag::ACK) || header.ack == sndNext_) {
          setState(State::Closing, now);
        }
        build(Flag::ACK, 0);
      } else if ((f & Flag::ACK) && header.ack == sndNext_ + 1) {
        storeData(header.seq, data, length);
        setState(State::FinWait2, now);
      }
      break;

    case State::FinWait2:
      if ((f & Flag::FIN) && header.seq == rcvNext_) {
        storeData(header.seq, data, length);
        setState(State::TimeWait, now);
        build(Flag::ACK, 0);
      }
      break;

    // TIME_WAIT ends at the next segment or the next idle step; there is no long wait.
    case State::TimeWait:
      setState(State::Closed, now);
      break;

    case State::ConnectRequested:
    case State::OpenPending:
      break;
  }
}

// The input step without a segment: what the worker's timer drives.
void Protocol::inputIdle(std::uint32_t now) {
  switch (state_) {
    case State::ConnectRequested:
      // connect() runs this step once, so the SYN is built only by the worker's next timer step.
      setState(State::OpenPending, now);
      break;
    case State::OpenPending:
      resetReceive(0);
      // rcvNext stays 0 until the peer's SYN sets it.
      resetSend(now * 100);
      setState(State::SynSent, now);
      build(Flag::SYN, 0);
      peerSynSeen_ = false;
      break;
    case State::Established:
      deliver();
      // Sends whatever queued data the peer window allows, without forcing an ACK.
      output(false);
      break;
    case State::CloseWait:
      if (acceptsEvents()) {
        setState(State::LastAck, now);
        build(Flag::FIN | Flag::ACK, 0);
      } else {
        output(false);
      }
      break;
    case State::ClosePending:
      if (sndEnd_ != sndUna_) {
        output(false);
      } else if (acceptsEvents()) {
        setState(State::FinWait1, now);
        build(Flag::FIN | Flag::ACK, 0);
      }
      break;
    case State::Reset:
    case State::TimeWait:
      setState(State::Closed, now);
      break;
    default:
      break;
  }
}

void Protocol::retransmit(std::uint32_t now) {
  switch (state_) {
    case State::Established:
    case State::CloseWait:
    case State::ClosePending:
      // Go-back: everything unacknowledged is sent again from sndUna. With nothing in flight this
      // builds a bare ACK.
      sndNext_ = sndUna_;  // go back to the oldest unacknowledged byte
      output(true);
      break;
    case State::ConnectRequested:
    case State::OpenPending:
    case State::Reset:
      // Nothing of this state has been sent yet: a late worker must not
      // repeat a segment of the previous connection.
      inputIdle(now);
      break;
    default:
      // Rebuilds the last control segment without data, such as the SYN in SYN_SENT or FIN|ACK in
      // FIN_WAIT_1.
      build(lastFlags_, 0);
      break;
  }
}

bool Protocol::timerStep(std::uint32_t now) {
  if (state_ == State::Closed) return false;
  // Wrap-tolerant: the interval is measured from the last re-arm, and each expiry re-arms it.
  if (seqDiff(now - timerStart_, rto_) >= 0) {
    timerStart_ = now;
    // The post-decrement gives 13 retransmits with 12 retries (retriesLeft 12 down to 0). The next
    // expiry, finding -1, gives up and sends RST to the peer.
    if (retriesLeft_-- < 0) {
      setState(State::Closed, now);
      build(Flag::RST, 0);
    } else {
      retransmit(now);
    }
  } else {
    // Between expiries the step runs the idle transitions, such as sending the SYN or queued data.
    inputIdle(now);
  }
  const bool sent = produced_;
  flushProduced();
  checkInvariants();
  // The worker keeps stepping while this is true.
  return sent;
}

// ---------------------------------------------------------------------------
// Application side

bool Protocol::connect(const Endpoint& remote, std::uint32_t now) {
  // A block opened by a stray SYN from another address is dropped. One for the same address leaves
  // the call returning false.
  if (state_ != State::Closed && remoteInfo_.address != remote.address) {
    // A stranger's opening got here first; the caller asked for someone else.
    setState(State::Closed, now);
  }
  if (state_ != State::Closed) return false;
  localInfo_ = local_;
  remoteInfo_ = remote;
  setState(State::ConnectRequested, now);
  inputIdle(now);
  return true;
}

std::size_t Protocol::write(const std::uint8_t* data, std::size_t length) {
  const std::size_t held = sndEnd_ - sndUna_;
  // At most 1500 bytes are held, with no state check. With 1200 held, a 500-byte write queues 300.
  const std::size_t n = std::min(length, kAppBufferSize - held);
  std::size_t pos = (sndStart_ + held) % kRingSize;
  const std::size_t first = std::min(n, kRingSize - pos);
  std::memcpy(sndRing_ + pos, data, first);
  std::memcpy(sndRing_, data + first, n - first);
  sndEnd_ += static_cast<std::uint32_t>(n);
  return n;
}

std::size_t Protocol::read(std::uint8_t* out, std::size_t length, std::uint32_t now) {
  (void)now;
  const std::size_t n = std::min(length, appCount_);
  if (n == 0) return 0;
  std::memcpy(out, app_, n);
  // Keeps unread bytes at the front of the buffer, which deliver() appends to.
  std::memmove(app_, app_ + n, appCount_ - n);
  appCount_ -= n;
  ownWindow_ = static_cast<std::uint16_t>(kAppBufferSize - appCount_);
  if (state_ == State::Established) {
    deliver();  // bytes that waited in the ring for room
    // The peer only learns of the room we made from our next segment; when
    // it last saw a window at least a segment smaller, tell it now instead
    // of leaving it to the next timer expiry.
    if (ownWindow_ >= advertisedWindow_ + kMaxSegmentData) {
      output(true);
      flushProduced();
    }
  }
  return n;
}

void Protocol::close(std::uint32_t now) {
  // In any other state the call changes nothing.
  if (state_ == State::Established || state_ == State::SynRcvd) setState(State::ClosePending, now);
}

// Only the state changes; no segment is built, and the peer learns nothing.
void Protocol::abort(std::uint32_t now) { setState(State::Closed, now); }

void Protocol::checkInvariants() const {
#ifndef NDEBUG
  assert(seqDiff(sndNext_, sndUna_) >= 0 && seqDiff(sndEnd_, sndNext_) >= 0);
  assert(sndEnd_ - sndUna_ <= kAppBufferSize);
  assert(seqDiff(rcvNext_, consumedSeq_) >= 0 && rcvNext_ - consumedSeq_ <= kRingSize);
  for (std::size_t i = 0; i < blockCount_; ++i) {
    assert(seqDiff(blocks_[i].seq, rcvNext_) > 0);
    assert(seqDiff(blocks_[i].seq + blocks_[i].length, consumedSeq_ + kRingSize) <= 0);
    if (i > 0) assert(seqDiff(blocks_[i].seq, blocks_[i - 1].seq + blocks_[i - 1].length) > 0);
  }
  assert(appCount_ <= kAppBufferSize);
#endif
}

}  // namespace Rudp
