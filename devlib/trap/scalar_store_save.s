// Saves the trapped wave into the report where the scalar unit can store:
// the wave's scalar registers go out first and then serve as scratch, so the
// only trap temporaries changed are ttmp2/ttmp3 (the report's address) and
// ttmp4/ttmp5 (the wave's exec): the platform's handler that runs next must
// not expect values of its own there. No instruction here writes SCC, vcc or
// m0. Registers changed on the way (s0-s95, v0, v1, exec) are loaded back
// before the wave goes on.
//
// The including source defines:
//   store_upper_sgprs   stores the registers of report slots 100-105
//   wait_vector_stores  waits until the vector stores have completed
//   release_report      makes every store so far visible to the host
//   store_status        stores s0 into the status word at system scope

  s_mov_b64 ttmp[4:5], exec

  // The wave's own registers.
  s_store_dwordx2 vcc, ttmp[2:3], REPORT_VCC
  s_store_dwordx2 ttmp[4:5], ttmp[2:3], REPORT_EXEC
  s_store_dwordx2 ttmp[0:1], ttmp[2:3], REPORT_TTMP0
  s_store_dword ttmp11, ttmp[2:3], REPORT_TTMP11
  s_store_dword ttmp12, ttmp[2:3], REPORT_TTMP12
  s_store_dwordx2 ttmp[14:15], ttmp[2:3], REPORT_TTMP14
.set sgpr, 0
.rept 25
  s_store_dwordx4 s[sgpr:sgpr+3], ttmp[2:3], REPORT_SGPRS + 4 * sgpr
  .set sgpr, sgpr + 4
.endr
  store_upper_sgprs
  // From here on s0-s95 are scratch, once each store has read its data.
  s_waitcnt lgkmcnt(0)
  s_mov_b32 s0, m0
  s_store_dword s0, ttmp[2:3], REPORT_M0
  s_waitcnt lgkmcnt(0)

  // Hardware register i goes to slot i; reading them changes none.
.set hwreg_id, 0
.rept REPORT_HWREG_COUNT
  s_getreg_b32 s[hwreg_id], hwreg(hwreg_id, 0, 32)
  .set hwreg_id, hwreg_id + 1
.endr
.set sgpr, 0
.rept REPORT_HWREG_COUNT / 4
  s_store_dwordx4 s[sgpr:sgpr+3], ttmp[2:3], REPORT_HWREGS + 4 * sgpr
  .set sgpr, sgpr + 4
.endr

  // Every lane of every vector register: v0 is kept in s32-s95 while it
  // holds the lane's offset into the report. A wave32 selects lanes modulo
  // 32, so its lanes are read and written back twice, with the same values.
.set lane, 0
.rept 64
  v_readlane_b32 s[32 + lane], v0, lane
  .set lane, lane + 1
.endr
  s_mov_b64 exec, -1
  store_vgprs_from_v1
.set lane, 0
.rept 64
  v_writelane_b32 v1, s[32 + lane], lane
  .set lane, lane + 1
.endr
  global_store_dword v0, v1, ttmp[2:3] offset:REPORT_VGPRS

  // Complete: the status goes out only once everything else is visible.
  s_waitcnt vmcnt(0) lgkmcnt(0)
  wait_vector_stores
  release_report
  s_mov_b32 s0, REPORT_FILLED
  store_status
  s_dcache_wb
  s_waitcnt lgkmcnt(0)

  // Back to the wave's values.
  global_load_dword v1, v0, ttmp[2:3] offset:REPORT_VGPRS + 4
  global_load_dword v0, v0, ttmp[2:3] offset:REPORT_VGPRS
.set sgpr, 0
.rept 6
  s_load_dwordx16 s[sgpr:sgpr+15], ttmp[2:3], REPORT_SGPRS + 4 * sgpr
  .set sgpr, sgpr + 16
.endr
  s_waitcnt vmcnt(0) lgkmcnt(0)
  s_mov_b64 exec, ttmp[4:5]
