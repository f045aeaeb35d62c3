// Saves the trapped wave into the report on generations without scalar
// stores: everything reaches memory through vector stores. v0 is parked in
// the scalar-register area (one word per lane) while it holds the lane's
// offset into the report, and v1 carries the scalar values, one per lane, once
// its own value is saved. The only trap temporaries changed are ttmp2/ttmp3
// (the report's address) and ttmp4/ttmp5 (the wave's exec): the platform's
// handler that runs next must not expect values of its own there. No
// instruction here writes SCC, vcc or m0.
// Registers changed on the way (s0, v0, v1, exec) are loaded back before the
// wave goes on.
//
// The including source defines:
//   wait_vector_stores  waits until the vector stores have completed
//   wait_loads          waits until the vector and scalar loads have returned
//   release_report      makes every store so far visible to the host
//   store_status        stores v1 of lane 0 into the status word at system scope

  s_mov_b64 ttmp[4:5], exec
  s_mov_b64 exec, -1
  global_store_dword_addtid v0, ttmp[2:3] offset:REPORT_SGPRS
  store_vgprs_from_v1
  wait_vector_stores
  global_load_dword_addtid v1, ttmp[2:3] offset:REPORT_SGPRS
  wait_loads
  global_store_dword v0, v1, ttmp[2:3] offset:REPORT_VGPRS
  wait_vector_stores

  // Scalar values through v1, 32 lanes at a time (all a wave32 has).
  s_mov_b32 exec_lo, -1
  s_mov_b32 exec_hi, 0
.set sgpr, 0
.rept REPORT_SGPR_COUNT
  v_writelane_b32 v1, s[sgpr], sgpr % 32
  .set sgpr, sgpr + 1
  .if sgpr % 32 == 0
    global_store_dword_addtid v1, ttmp[2:3] offset:REPORT_SGPRS + 4 * (sgpr - 32)
  .endif
.endr
  s_mov_b32 exec_lo, (1 << (REPORT_SGPR_COUNT % 32)) - 1
  global_store_dword_addtid v1, ttmp[2:3] offset:REPORT_SGPRS + 4 * (REPORT_SGPR_COUNT - REPORT_SGPR_COUNT % 32)

  // m0, vcc, exec and the trap temporaries are the report's words 1-11.
  v_writelane_b32 v1, m0, 0
  v_writelane_b32 v1, vcc_lo, 1
  v_writelane_b32 v1, vcc_hi, 2
  v_writelane_b32 v1, ttmp4, 3
  v_writelane_b32 v1, ttmp5, 4
  v_writelane_b32 v1, ttmp0, 5
  v_writelane_b32 v1, ttmp1, 6
  v_writelane_b32 v1, ttmp11, 7
  v_writelane_b32 v1, ttmp12, 8
  v_writelane_b32 v1, ttmp14, 9
  v_writelane_b32 v1, ttmp15, 10
  s_mov_b32 exec_lo, (1 << 11) - 1
  global_store_dword_addtid v1, ttmp[2:3] offset:REPORT_M0

  // Hardware register i goes to slot i through s0; reading them changes none.
.set hwreg_id, 0
.rept REPORT_HWREG_COUNT
  s_getreg_b32 s0, hwreg(hwreg_id, 0, 32)
  v_writelane_b32 v1, s0, hwreg_id
  .set hwreg_id, hwreg_id + 1
.endr
  s_mov_b32 exec_lo, -1
  global_store_dword_addtid v1, ttmp[2:3] offset:REPORT_HWREGS

  // Complete: the status goes out only once everything else is visible.
  wait_vector_stores
  release_report
  v_mov_b32 v1, REPORT_FILLED
  s_mov_b32 exec_lo, 1
  store_status
  wait_vector_stores

  // Back to the wave's values.
  s_mov_b64 exec, -1
  global_load_dword v1, v0, ttmp[2:3] offset:REPORT_VGPRS + 4
  global_load_dword v0, v0, ttmp[2:3] offset:REPORT_VGPRS
  s_load_dword s0, ttmp[2:3], REPORT_SGPRS
  wait_loads
  s_mov_b64 exec, ttmp[4:5]
