/*
 * The target information record of ZelJtag_target_open and
 * ZelJtag_target_getInfo, for people to read:
 *   text1   cable: "virtual"
 *   text2   library version, e.g. "libZelJtag virtual cable 1.0"
 *   text3   the board, e.g. "demo board: VB_CTRL4, VB_FPGA6, VB_IO8"
 *   text4   devices in the configured chain, e.g. "3 devices"
 *   text5   those devices, device 0 first: "0: VB_CTRL4 0x14C40A25 IR 4, ..."
 *           (name when known, IDCODE or "no IDCODE", IR length)
 *   text6   TCK frequency, e.g. "10000 kHz"
 *   text7   "power on" or "power off"
 *   text8   "connected" or "not connected"
 *   text9   the TAP state, e.g. "Run-Test/Idle"
 *   text10  "unlocked", "locked by this session" or "locked by session N"
 *   text11  "scan-file output off" or "scan-file output to PATH"
 *   number  the session handle
 * Texts longer than a field are cut to it.
 */
#ifndef ZEL_API_INFO_H
#define ZEL_API_INFO_H

#include "ZelJtag.h"
#include "api/State.h"

namespace zel::api {

void fillInfo(const Session &session, ZelJtag_TargetInfo &info);

} // namespace zel::api

#endif
