// Trap handler of gfx1010-gfx1153. gfx101x still has scalar stores, gfx103x
// and gfx11 have the per-lane-address vector stores instead: one source,
// assembled once for gfx101x, once for gfx103x and once for gfx11.
.include "report_layout.s"

.set SCALAR_STORES, .amdgcn.gfx_generation_number == 10 && .amdgcn.gfx_generation_minor < 3
// s_code_end: stops the instruction prefetch here.
.set PADDING_WORD, 0xBF9F0000

.macro store_upper_sgprs
  s_store_dwordx4 s[100:103], ttmp[2:3], REPORT_SGPRS + 4 * 100
  s_store_dwordx2 s[104:105], ttmp[2:3], REPORT_SGPRS + 4 * 104
.endm
// Vector stores have a counter of their own.
.macro wait_vector_stores
  s_waitcnt_vscnt null, 0
.endm
.macro wait_loads
  s_waitcnt vmcnt(0) lgkmcnt(0)
.endm
// Scalar stores sit in the scalar cache until written back.
.macro release_report
.if SCALAR_STORES
  s_dcache_wb
  s_waitcnt lgkmcnt(0)
.endif
.endm
.macro store_status
.if SCALAR_STORES
  s_store_dword s0, ttmp[2:3], REPORT_STATUS glc
.else
  global_store_dword_addtid v1, ttmp[2:3] offset:REPORT_STATUS glc slc dlc
.endif
.endm

.include "handler_frame.s"
