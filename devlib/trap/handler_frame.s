// The handler block that the runtime installs in front of the platform's own
// trap handler. Its first four words are fixed: two moves of a 32-bit
// literal into ttmp2 and ttmp3, whose literals (words 1 and 3) the runtime
// patches with the report's address. The block has the exact size that the
// runtime expects of the architecture's handler; the handler branches over
// the unused rest (filled with PADDING_WORD), so that the code the runtime
// appends, the platform's handler, runs next with the wave as it trapped.
//
// The generation's source sets SCALAR_STORES, PADDING_WORD and the macros of
// the save sequence it chooses; TRAP_HANDLER_SIZE comes from the build.

  .text
trap_handler:
  s_mov_b32 ttmp2, lit(0)
  s_mov_b32 ttmp3, lit(0)
.if SCALAR_STORES
  .include "scalar_store_save.s"
.else
  .include "vector_store_save.s"
.endif
  s_branch platform_handler
  .fill (TRAP_HANDLER_SIZE - (. - trap_handler)) / 4, 4, PADDING_WORD
platform_handler:
