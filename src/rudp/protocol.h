// SPDX-License-Identifier: GPL-3.0-or-later
// The connection control block of the reliable-UDP stream: a TCP-like state
// machine with a send ring and a receive ring, free of sockets, threads and
// clocks. Datagrams and the current millisecond tick are passed in; every
// segment it produces leaves through the injected output function. The
// socket front (rudp_context) and the tests drive the same code.
//
// States (numeric values are part of the shared protocol description):
//
//   CLOSED --SYN--> SYN_RCVD --ACK--> ESTABLISHED            (passive open)
//   CLOSED --connect--> CONNECT_REQUESTED -> OPEN_PENDING --SYN sent-->
//       SYN_SENT --SYN|ACK, or SYN then ACK--> ESTABLISHED    (active and
//                                                             simultaneous open)
//   ESTABLISHED --peer FIN--> LAST_ACK --ACK--> CLOSED
//   ESTABLISHED --close--> CLOSE_PENDING --all acked--> FIN_WAIT_1
//       FIN_WAIT_1 --FIN|ACK--> TIME_WAIT --next step--> CLOSED
//       FIN_WAIT_1 --ACK of FIN--> FIN_WAIT_2 --FIN--> TIME_WAIT
//       FIN_WAIT_1 --FIN without ACK of ours--> CLOSING --ACK--> CLOSED
//   any --RST--> RESET --> CLOSED;  any --retries exhausted--> CLOSED (RST sent)
//
// Timer: every (re)entry of a state arms a fixed 500 ms timer with 12 retries
// (120 in ESTABLISHED, re-armed by every received data segment). Expiry
// retransmits; an expiry with no retry left gives up.
//
// Invariants (checked in debug builds): sndUna <= sndNext <= sndEnd and
// sndEnd - sndUna <= 1500; consumedSeq <= rcvNext <= consumedSeq + 1501;
// out-of-order blocks are sorted, disjoint, beyond rcvNext and inside the ring.
//
// Ring positions are relative to the oldest byte each ring holds (sndUna in
// the send ring, consumedSeq in the receive ring), so the 32-bit sequence
// numbers may wrap freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "rudp/segment.h"

namespace Rudp {

enum class State : std::uint32_t {
  Closed = 0,
  SynRcvd = 1,
  Established = 2,
  CloseWait = 3,
  LastAck = 4,
  Reset = 5,
  ConnectRequested = 6,
  OpenPending = 8,
  SynSent = 9,
  ClosePending = 10,
  FinWait1 = 11,
  FinWait2 = 12,
  Closing = 13,
  TimeWait = 14,
};

const char* stateName(State state);

// An IPv4 endpoint, address and port in host byte order.
struct Endpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

class Protocol {
 public:
  using Output = std::function<void(const std::uint8_t* data, std::size_t length, const Endpoint& to)>;

  static constexpr std::uint32_t kRtoMs = 500;
  static constexpr int kRetries = 12;
  static constexpr int kEstablishedRetries = 120;

  // `local` is the socket's own endpoint, known from its creation.
  Protocol(Endpoint local, Output output);
  Protocol(const Protocol&) = delete;
  Protocol& operator=(const Protocol&) = delete;

  // One received datagram (any size; out-of-range sizes are ignored). Only
  // the peer's endpoint reaches the state machine; a SYN from the peer's
  // address on another port moves the connection there while it opens, never
  // after. Anyone else is answered with a reset and changes nothing.
  void datagram(const std::uint8_t* data, std::size_t length, const Endpoint& from, std::uint32_t now);

  // One timer step of the worker; true when it sent a segment.
  bool timerStep(std::uint32_t now);

  // Active open towards `remote`. Starts nothing when a connection with the
  // same peer address is already under way or open; a block held by another
  // address (a stray SYN that came first) is dropped in favour of `remote`.
  // True when the worker has an opening SYN to send.
  bool connect(const Endpoint& remote, std::uint32_t now);

  // Application side. write() queues into the send ring (at most 1500 bytes
  // are held) and returns the count queued. read() takes in-order bytes from
  // the application buffer and tells the peer when that reopened a window it
  // last saw well below full.
  std::size_t write(const std::uint8_t* data, std::size_t length);
  std::size_t read(std::uint8_t* out, std::size_t length, std::uint32_t now);
  // Graceful close from ESTABLISHED or SYN_RCVD (remaining data, then FIN).
  void close(std::uint32_t now);
  // Forces CLOSED.
  void abort(std::uint32_t now);

  State state() const { return state_; }
  std::size_t appCount() const { return appCount_; }
  // True once since the last call when a waiter may see something new: a
  // state change, freed send-ring space or data for the application.
  bool takeChanged();

  struct Snapshot {
    State state;
    Endpoint remote;
    std::uint32_t rcvNext, consumedSeq, sndUna, sndNext, sndEnd;
    std::uint16_t ownWindow, peerWindow;
    std::size_t outOfOrderBlocks, appCount;
    int retriesLeft;
  };
  Snapshot snapshot() const;

 private:
  struct Block {
    std::uint32_t seq;
    std::uint32_t length;
  };
  static constexpr std::size_t kMaxBlocks = 16;

  void setState(State state, std::uint32_t now);
  void input(const SegmentHeader& header, const std::uint8_t* data, int length, const Endpoint& from, std::uint32_t now);
  void inputIdle(std::uint32_t now);
  void retransmit(std::uint32_t now);
  void build(std::uint8_t flags, std::size_t dataLength);
  void output(bool force);
  void answerReset(const SegmentHeader& header, int length, const Endpoint& to);
  void storeData(std::uint32_t seq, const std::uint8_t* data, int length);
  void recordBlock(std::uint32_t seq, std::uint32_t length);
  void deliver();
  void resetReceive(std::uint32_t rcvNext);
  void resetSend(std::uint32_t isn);
  bool acceptsEvents() const { return localInfo_ == local_; }
  void flushProduced();
  void checkInvariants() const;

  const Endpoint local_;
  Output output_;

  State state_ = State::Closed;  // connection state
  Endpoint localInfo_;           // local end the block is bound to
  Endpoint remoteInfo_;          // peer the block is bound to; its segments go there

  std::uint8_t rcvRing_[kRingSize];  // received bytes from consumedSeq on
  std::size_t rcvStart_ = 0;         // ring index of consumedSeq
  std::uint32_t rcvNext_ = 0;        // next sequence number expected in order
  std::uint32_t consumedSeq_ = 0;    // first byte not yet moved to the application buffer
  Block blocks_[kMaxBlocks];         // out-of-order data beyond rcvNext, sorted
  std::size_t blockCount_ = 0;

  std::uint8_t sndRing_[kRingSize];  // bytes from sndUna to sndEnd
  std::size_t sndStart_ = 0;         // ring index of sndUna
  std::uint32_t sndEnd_ = 0;         // after the last byte written by the application
  std::uint32_t sndUna_ = 0;         // oldest unacknowledged byte
  std::uint32_t sndNext_ = 0;        // next byte to send

  std::uint32_t timerStart_ = 0;  // tick at the last (re)arm
  std::uint32_t rto_ = kRtoMs;    // fixed retransmission interval
  int retriesLeft_ = kRetries;    // expiries left before giving up

  std::uint16_t ownWindow_ = kAppBufferSize;         // 1500 - appCount, what we advertise
  std::uint16_t peerWindow_ = 0;                     // what the peer advertised last
  std::uint16_t advertisedWindow_ = kAppBufferSize;  // window carried by our last segment
  std::uint32_t lastSeq_ = 0, lastAck_ = 0;          // header fields of the last segment received
  std::uint8_t lastFlags_ = 0;                       // flags of the last segment built
  bool peerSynSeen_ = false;                         // SYN_SENT: peer's SYN seen and acknowledged

  std::uint8_t app_[kAppBufferSize];  // in-order data waiting for read()
  std::size_t appCount_ = 0;

  std::uint8_t segment_[kMaxDatagram];  // the segment being built
  std::size_t segmentLength_ = 0;
  bool produced_ = false;  // a segment was built by the current step
  bool changed_ = false;
};

}  // namespace Rudp
