// Trap handler of gfx1200 and gfx1201.
.include "report_layout.s"

.set SCALAR_STORES, 0
// s_code_end: stops the instruction prefetch here.
.set PADDING_WORD, 0xBF9F0000

.macro wait_vector_stores
  s_wait_storecnt 0
.endm
.macro wait_loads
  s_wait_loadcnt 0
  s_wait_kmcnt 0
.endm
// Vector stores stay in the caches until written back at system scope.
.macro release_report
  global_wb scope:SCOPE_SYS
  s_wait_storecnt 0
.endm
.macro store_status
  global_store_dword_addtid v1, ttmp[2:3] offset:REPORT_STATUS scope:SCOPE_SYS
.endm

.include "handler_frame.s"
