// Byte offsets of the trap report that the handler fills (the runtime's
// TrapReport), and the values it stores there.
.set REPORT_STATUS, 0
.set REPORT_M0, 4
.set REPORT_VCC, 8
.set REPORT_EXEC, 16
.set REPORT_TTMP0, 24
.set REPORT_TTMP11, 32
.set REPORT_TTMP12, 36
.set REPORT_TTMP14, 40
.set REPORT_HWREGS, 48
.set REPORT_SGPRS, 176
.set REPORT_VGPRS, 600
// One lane's 256 vector registers: lane l's row starts at REPORT_VGPRS + l * 1024.
.set REPORT_LANE_SHIFT, 10
.set REPORT_HWREG_COUNT, 32
.set REPORT_SGPR_COUNT, 106
.set REPORT_VGPR_COUNT, 256
// The status that tells the runtime's polling thread the report is complete.
.set REPORT_FILLED, 2

// With v0 saved elsewhere and every lane enabled: v0 becomes the lane's
// offset into the vector-register area, and v1-v255 go into the lane's row.
.macro store_vgprs_from_v1
  v_mbcnt_lo_u32_b32 v0, -1, 0
  v_mbcnt_hi_u32_b32 v0, -1, v0
  v_lshlrev_b32 v0, REPORT_LANE_SHIFT, v0
.set vgpr, 1
.rept REPORT_VGPR_COUNT - 1
  global_store_dword v0, v[vgpr], ttmp[2:3] offset:REPORT_VGPRS + 4 * vgpr
  .set vgpr, vgpr + 1
.endr
.endm
