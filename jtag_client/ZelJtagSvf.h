/*
 * SVF playback: our own addition to libZelJtag, beside the maker's
 * functions of ZelJtag.h (which do not include it). Only our library
 * provides it; a program that calls it links against our libZelJtag.
 */
#ifndef ZELJTAG_SVF_H
#define ZELJTAG_SVF_H

#include "ZelJtag.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The kind that ZelJtag_svf_play hands its progress function: done and
 * total count bytes of the file (halved together until total fits). */
#define ZEL_PROGRESS_SVF_PLAY 5

#define ZEL_SVF_MESSAGE_ROOM 512

typedef struct ZelJtag_SvfResult {
    uint64_t scans;               /* SIR and SDR statements played */
    uint64_t checkedBits;         /* TDO bits compared, under their MASK */
    uint64_t elapsedMicroseconds; /* wall-clock time of the play */
    uint32_t line;                /* failure: the line the play stopped at; else 0 */
    char message[ZEL_SVF_MESSAGE_ROOM]; /* failure: the Error message (cut to fit); else "" */
} ZelJtag_SvfResult;

/*
 * Plays the SVF file at path on the session's open target, through the same
 * TAP driver as every other call (and recorded by its scan-file output, if
 * any). The play starts with a TAP reset, as SVF players do; every statement
 * of the format is played except PIO and PIOMAP, which fail.
 *
 * The file is read as a stream: memory grows with the longest scan, not
 * with the file. Progress (may be null) is called with bytes of the file at
 * the start, at least every 64 KiB, and at the end.
 *
 * result (may be null) is zeroed first and then filled, on failure too.
 * Failures, with "FILE:LINE: reason" in the Error message:
 *   1  malformed SVF, PIO/PIOMAP, a path that is not a regular file
 *   3  no target open; 8, 9 as for the shifts
 *   7  TDO differs from the file's under MASK (the message names the first
 *      differing bit, the expected and the read values); the file cannot be
 *      read; the cable failed
 *  17  a FREQUENCY below the cable's lowest (1 kHz)
 */
ZELJTAG_API uint32_t ZelJtag_svf_play(uint32_t handle, const char *path, ZelJtag_ProgressFn progress,
                                      ZelJtag_SvfResult *result);

#ifdef __cplusplus
}
#endif

#endif /* ZELJTAG_SVF_H */
