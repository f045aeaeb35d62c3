// hsa_status_string: one text per status code.
#include <array>

#include "failure_injection.h"

namespace {

// One entry of the lookup table, pairing a status code with the text handed back for it.
struct StatusText {
  // Compared with the requested code by plain equality.
  hsa_status_t status;
  // Points at a string literal with static storage, so the pointer handed to callers stays valid
  // for the whole run and must never be freed.
  const char* text;
};

// Class template argument deduction takes the array length from the initializers, so adding an
// entry needs no size change. Order does not matter for the lookup, but if a status appeared
// twice, the first entry would win. Each text begins with the enumerator's name, then one
// sentence.
constexpr std::array statusTexts{
    StatusText{HSA_STATUS_SUCCESS, "HSA_STATUS_SUCCESS: The call succeeded."},
    StatusText{HSA_STATUS_INFO_BREAK, "HSA_STATUS_INFO_BREAK: An iteration was stopped by its callback."},
    StatusText{HSA_STATUS_ERROR, "HSA_STATUS_ERROR: A generic failure occurred."},
    StatusText{HSA_STATUS_ERROR_INVALID_ARGUMENT, "HSA_STATUS_ERROR_INVALID_ARGUMENT: An argument is not valid."},
    StatusText{HSA_STATUS_ERROR_INVALID_QUEUE_CREATION,
               "HSA_STATUS_ERROR_INVALID_QUEUE_CREATION: The queue cannot be created as requested."},
    StatusText{HSA_STATUS_ERROR_INVALID_ALLOCATION,
               "HSA_STATUS_ERROR_INVALID_ALLOCATION: The memory allocation is not valid."},
    StatusText{HSA_STATUS_ERROR_INVALID_AGENT, "HSA_STATUS_ERROR_INVALID_AGENT: The agent is not valid."},
    StatusText{HSA_STATUS_ERROR_INVALID_REGION, "HSA_STATUS_ERROR_INVALID_REGION: The memory region is not valid."},
    StatusText{HSA_STATUS_ERROR_INVALID_SIGNAL, "HSA_STATUS_ERROR_INVALID_SIGNAL: The signal is not valid."},
    StatusText{HSA_STATUS_ERROR_INVALID_QUEUE, "HSA_STATUS_ERROR_INVALID_QUEUE: The queue is not valid."},
    StatusText{HSA_STATUS_ERROR_OUT_OF_RESOURCES,
               "HSA_STATUS_ERROR_OUT_OF_RESOURCES: The runtime ran out of the resources the call needs."},
    StatusText{HSA_STATUS_ERROR_INVALID_PACKET_FORMAT,
               "HSA_STATUS_ERROR_INVALID_PACKET_FORMAT: A packet in the queue is malformed."},
    StatusText{HSA_STATUS_ERROR_RESOURCE_FREE, "HSA_STATUS_ERROR_RESOURCE_FREE: A resource could not be released."},
    StatusText{HSA_STATUS_ERROR_NOT_INITIALIZED, "HSA_STATUS_ERROR_NOT_INITIALIZED: The runtime is not initialized."},
    StatusText{HSA_STATUS_ERROR_REFCOUNT_OVERFLOW,
               "HSA_STATUS_ERROR_REFCOUNT_OVERFLOW: The runtime's reference count would overflow."},
    StatusText{HSA_STATUS_ERROR_INCOMPATIBLE_ARGUMENTS,
               "HSA_STATUS_ERROR_INCOMPATIBLE_ARGUMENTS: The arguments do not fit together."},
    StatusText{HSA_STATUS_ERROR_INVALID_INDEX, "HSA_STATUS_ERROR_INVALID_INDEX: The index is not valid."},
    StatusText{HSA_STATUS_ERROR_INVALID_ISA, "HSA_STATUS_ERROR_INVALID_ISA: The instruction set is not valid."},
    StatusText{HSA_STATUS_ERROR_INVALID_CODE_OBJECT,
               "HSA_STATUS_ERROR_INVALID_CODE_OBJECT: The code object is not valid or cannot run."},
    StatusText{HSA_STATUS_ERROR_INVALID_EXECUTABLE,
               "HSA_STATUS_ERROR_INVALID_EXECUTABLE: The executable is not valid."},
    StatusText{HSA_STATUS_ERROR_FROZEN_EXECUTABLE, "HSA_STATUS_ERROR_FROZEN_EXECUTABLE: The executable is frozen."},
    StatusText{HSA_STATUS_ERROR_INVALID_SYMBOL_NAME, "HSA_STATUS_ERROR_INVALID_SYMBOL_NAME: No symbol has this name."},
    StatusText{HSA_STATUS_ERROR_VARIABLE_ALREADY_DEFINED,
               "HSA_STATUS_ERROR_VARIABLE_ALREADY_DEFINED: The variable is already defined."},
    StatusText{HSA_STATUS_ERROR_VARIABLE_UNDEFINED,
               "HSA_STATUS_ERROR_VARIABLE_UNDEFINED: The variable is not defined."},
    StatusText{HSA_STATUS_ERROR_EXCEPTION,
               "HSA_STATUS_ERROR_EXCEPTION: An exception was raised while running a packet."},
    StatusText{HSA_STATUS_ERROR_INVALID_ISA_NAME,
               "HSA_STATUS_ERROR_INVALID_ISA_NAME: The instruction set name is not valid."},
    StatusText{HSA_STATUS_ERROR_INVALID_CODE_SYMBOL,
               "HSA_STATUS_ERROR_INVALID_CODE_SYMBOL: The code symbol is not valid."},
    StatusText{HSA_STATUS_ERROR_INVALID_EXECUTABLE_SYMBOL,
               "HSA_STATUS_ERROR_INVALID_EXECUTABLE_SYMBOL: The executable symbol is not valid."},
    StatusText{HSA_STATUS_ERROR_INVALID_FILE, "HSA_STATUS_ERROR_INVALID_FILE: The file is not valid."},
    StatusText{HSA_STATUS_ERROR_INVALID_CODE_OBJECT_READER,
               "HSA_STATUS_ERROR_INVALID_CODE_OBJECT_READER: The code object reader is not valid."},
    StatusText{HSA_STATUS_ERROR_INVALID_CACHE, "HSA_STATUS_ERROR_INVALID_CACHE: The cache is not valid."},
    StatusText{HSA_STATUS_ERROR_INVALID_WAVEFRONT, "HSA_STATUS_ERROR_INVALID_WAVEFRONT: The wavefront is not valid."},
    StatusText{HSA_STATUS_ERROR_INVALID_SIGNAL_GROUP,
               "HSA_STATUS_ERROR_INVALID_SIGNAL_GROUP: The signal group is not valid."},
    StatusText{HSA_STATUS_ERROR_INVALID_RUNTIME_STATE,
               "HSA_STATUS_ERROR_INVALID_RUNTIME_STATE: The runtime is not in a state that allows the call."},
    StatusText{HSA_STATUS_ERROR_FATAL, "HSA_STATUS_ERROR_FATAL: The runtime met an error it cannot recover from."},
    StatusText{HSA_STATUS_ERROR_INVALID_MEMORY_POOL,
               "HSA_STATUS_ERROR_INVALID_MEMORY_POOL: The memory pool is not valid."},
    StatusText{HSA_STATUS_ERROR_MEMORY_APERTURE_VIOLATION,
               "HSA_STATUS_ERROR_MEMORY_APERTURE_VIOLATION: A packet accessed memory outside its apertures."},
    StatusText{HSA_STATUS_ERROR_ILLEGAL_INSTRUCTION,
               "HSA_STATUS_ERROR_ILLEGAL_INSTRUCTION: A packet executed an illegal instruction."},
    StatusText{HSA_STATUS_ERROR_MEMORY_FAULT, "HSA_STATUS_ERROR_MEMORY_FAULT: A packet caused a memory fault."},
    StatusText{HSA_STATUS_CU_MASK_REDUCED, "HSA_STATUS_CU_MASK_REDUCED: The compute-unit mask was reduced."},
    StatusText{HSA_STATUS_ERROR_OUT_OF_REGISTERS,
               "HSA_STATUS_ERROR_OUT_OF_REGISTERS: The kernel needs more registers than are available."},
};

}  // namespace

// Looks the code up in the table and, on a hit, stores a pointer to the table's own text without
// copying it.
extern "C" hsa_status_t hsa_status_string(hsa_status_t status, const char** status_string) {
  // Runs before any argument check, so it sees every call, including ones with a null output
  // pointer.
  QVSIM_HSA_INJECTION_POINT("hsa_status_string");
  // A null output pointer is rejected before the table is searched.
  if (status_string == nullptr) return HSA_STATUS_ERROR_INVALID_ARGUMENT;
  // A linear scan is cheap at this table size, and it keeps the table free of any ordering rule.
  for (const StatusText& entry : statusTexts) {
    if (entry.status == status) {
      *status_string = entry.text;
      // Success is the only path that writes to *status_string.
      return HSA_STATUS_SUCCESS;
    }
  }
  // A code absent from the table gets the same status as a null pointer, and *status_string is
  // left untouched, so callers must not read it after a failure.
  return HSA_STATUS_ERROR_INVALID_ARGUMENT;
}
