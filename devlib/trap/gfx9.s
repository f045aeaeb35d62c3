// Trap handler of gfx900-gfx950, assembled once for gfx900-gfx909, once for
// gfx90a and once for gfx942/gfx950: they differ in how stores reach the host.
.include "report_layout.s"

.set SCALAR_STORES, 1
// s_nop 0: this generation has no end-of-code marker.
.set PADDING_WORD, 0xBF800000

// Slots 100-105: s100, s101, then flat_scratch and xnack_mask, which sit
// where a later generation has s102-s105.
.macro store_upper_sgprs
  s_store_dwordx2 s[100:101], ttmp[2:3], REPORT_SGPRS + 4 * 100
  s_store_dwordx2 flat_scratch, ttmp[2:3], REPORT_SGPRS + 4 * 102
  s_store_dwordx2 xnack_mask, ttmp[2:3], REPORT_SGPRS + 4 * 104
.endm
// Vector stores are counted with the loads.
.macro wait_vector_stores
.endm
// Scalar stores sit in the scalar cache until written back; gfx90a's and
// gfx94x's L2 also hold vector stores back from the host.
.macro release_report
  s_dcache_wb
  s_waitcnt lgkmcnt(0)
.if .amdgcn.gfx_generation_minor >= 4
  buffer_wbl2 sc0 sc1
  s_waitcnt vmcnt(0)
.elseif .amdgcn.gfx_generation_stepping == 10
  buffer_wbl2
  s_waitcnt vmcnt(0)
.endif
.endm
.macro store_status
  s_store_dword s0, ttmp[2:3], REPORT_STATUS glc
.endm

.include "handler_frame.s"
