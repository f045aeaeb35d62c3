/*
 * Implements the three ways a ticket settles. awaitTurn spins on the round's shared counter until
 * it reaches this ticket's number. countIn adds one to that counter once the launch is submitted.
 * giveBack hands counter, number and guard to the stream for a launch that will never run. Each of
 * them first swaps the counter pointer to null, so a ticket settles at most once and a moved-from
 * ticket owes nothing.
 */
#include "engine/argument_ticket.h"

#include <utility>

#include "engine/stream.h"

namespace quorvane {

ArgumentTicket::ArgumentTicket(Stream* stream, std::uint32_t* counter, std::uint32_t number,
                               Graph::EventPtr guard) noexcept
    : stream(stream), counter(counter), number(number), guard(std::move(guard)) {}

ArgumentTicket::ArgumentTicket(ArgumentTicket&& other) noexcept
    : stream(other.stream), counter(std::exchange(other.counter, nullptr)), number(other.number),
      guard(std::move(other.guard)) {}

ArgumentTicket& ArgumentTicket::operator=(ArgumentTicket&& other) noexcept {
  if (this == &other) return *this;
  // Settles whatever this ticket still owes before taking over the other's claim, so the old claim
  // is counted in and not lost.
  giveBack();
  stream = other.stream;
  counter = std::exchange(other.counter, nullptr);
  number = other.number;
  guard = std::move(other.guard);
  return *this;
}

void ArgumentTicket::awaitTurn() const noexcept {
  if (!counter) return;
  while (__atomic_load_n(counter, __ATOMIC_ACQUIRE) < number) {
  }
}

void ArgumentTicket::countIn() noexcept {
  if (!counter) return;
  // Clearing the pointer in the same step turns the destructor's later giveBack into a no-op.
  __atomic_fetch_add(std::exchange(counter, nullptr), 1, __ATOMIC_ACQ_REL);
  guard.reset();
}

void ArgumentTicket::giveBack() noexcept {
  if (!counter) return;
  stream->returnArgumentBuffer(std::exchange(counter, nullptr), number, guard.get());
  guard.reset();
}

} // namespace quorvane
