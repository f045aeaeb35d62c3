// A launch's claim on its stream's argument pools. Launches reach the
// scheduler in the order of their tickets, and a slot pool starts its next
// round only once every ticket of the round is counted in, so a ticket that
// is dropped unsubmitted is counted in by its destructor: otherwise every
// later launch of the stream would wait for it forever.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

#include "engine/event.h"

namespace quorvane {

class Stream;

class QUORVANE_EXPORT ArgumentTicket {
public:
  ArgumentTicket() noexcept = default;
  /// `stream` owns the pools; `guard`, when not null, is completed by the launch's dispatch; a
  /// dropped ticket completes it once the stream's earlier work is done.
  ArgumentTicket(Stream* stream, std::uint32_t* counter, std::uint32_t number, Graph::EventPtr guard) noexcept;
  ArgumentTicket(ArgumentTicket&& other) noexcept;
  ArgumentTicket& operator=(ArgumentTicket&& other) noexcept;
  ~ArgumentTicket() { giveBack(); }

  explicit operator bool() const noexcept { return counter != nullptr; }
  std::uint32_t* getCounter() const noexcept { return counter; }
  std::uint32_t getNumber() const noexcept { return number; }

  /// Spins until every earlier ticket of the round is counted in.
  void awaitTurn() const noexcept;
  /// The launch was submitted: counts the ticket in; nothing is owed after.
  void countIn() noexcept;
  /// The launch will never run: counts the ticket in and releases the
  /// guard. Does nothing for an empty ticket.
  void giveBack() noexcept;

private:
  Stream* stream = nullptr;
  std::uint32_t* counter = nullptr;
  std::uint32_t number = 0;
  Graph::EventPtr guard;
};

} // namespace quorvane
