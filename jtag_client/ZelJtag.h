/*
 * libZelJtag: the JTAG client library, as the Tcl extension calls it.
 *
 * Every function returns a 32-bit status word: 0 on success, bit 31 set on
 * failure with the result code in the low 16 bits. The session handle that
 * ZelJtag_session_create returns is the first argument of every other
 * function except ZelJtag_session_getAPIVersion.
 *
 * Texts in are NUL-terminated and borrowed for the call only. Texts out go
 * into a caller buffer followed by its capacity in bytes; the library writes
 * a NUL-terminated text within that capacity. Bit data is little-endian: bit
 * i of a bit string is bit i%8 of byte i/8, bit 0 shifted first.
 *
 * Callbacks are made only on the calling thread, from within the library
 * function that was called.
 */
#ifndef ZELJTAG_H
#define ZELJTAG_H

#include <stddef.h>
#include <stdint.h>

#if defined(ZELJTAG_BUILDING_LIBRARY)
#define ZELJTAG_API __attribute__((visibility("default")))
#else
#define ZELJTAG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status word layout and result codes. */
#define ZEL_FAILURE_BIT 0x80000000u
#define ZEL_RESULT_CODE_MASK 0xFFFFu

enum ZelJtag_ResultCode {
    ZEL_RESULT_CODE_INVALID_ARGUMENTS = 1,
    ZEL_RESULT_CODE_INVALID_HANDLE = 2,
    ZEL_RESULT_CODE_TARGET_NOT_OPEN = 3,
    ZEL_RESULT_CODE_TARGET_NOT_LOCKED = 4,
    ZEL_RESULT_CODE_UNKNOWN_ERROR = 5,
    ZEL_RESULT_CODE_READ_WRITE_ERROR = 7,
    ZEL_RESULT_CODE_ALREADY_LOCKED = 8,
    ZEL_RESULT_CODE_NO_TARGET_POWER = 9,
    ZEL_RESULT_CODE_NO_ATTACHED_CABLE = 10,
    ZEL_RESULT_CODE_INVALID_TARGET_OPTION = 16,
    ZEL_RESULT_CODE_INVALID_TARGET_SPEED = 17
};

/* Message types handed to a message router. */
enum ZelJtag_MessageType {
    ZEL_MSG_ERROR = 256,
    ZEL_MSG_WARNING = 512,
    ZEL_MSG_STATUS = 768,
    ZEL_MSG_INFO = 1024,
    ZEL_MSG_SILENT = 32768
};

/* Receives every message of a session: (session handle, message type, text). */
typedef void (*ZelJtag_MessageRouterFn)(uint32_t handle, int32_t msgType, const char *text);

/* Progress of a long operation: (session handle, done, total, kind). The
 * virtual cable uses kind 1 open, 2 raw command, 3 IR shift, 4 DR shift. */
typedef int32_t (*ZelJtag_ProgressFn)(uint32_t handle, int32_t done, int32_t total, int32_t kind);

/* Target information record, filled by ZelJtag_target_open and
 * ZelJtag_target_getInfo. The library writes it, so its layout binds. */
#define ZELJTAG_INFO_TEXT_SIZE 1024
typedef struct ZelJtag_TargetInfo {
    char text1[ZELJTAG_INFO_TEXT_SIZE];
    char text2[ZELJTAG_INFO_TEXT_SIZE];
    char text3[ZELJTAG_INFO_TEXT_SIZE];
    char text4[ZELJTAG_INFO_TEXT_SIZE];
    char text5[ZELJTAG_INFO_TEXT_SIZE];
    char text6[ZELJTAG_INFO_TEXT_SIZE];
    char text7[ZELJTAG_INFO_TEXT_SIZE];
    char text8[ZELJTAG_INFO_TEXT_SIZE];
    char text9[ZELJTAG_INFO_TEXT_SIZE];
    char text10[ZELJTAG_INFO_TEXT_SIZE];
    char text11[ZELJTAG_INFO_TEXT_SIZE];
    int32_t number;
} ZelJtag_TargetInfo;

#ifdef __cplusplus
static_assert(sizeof(ZelJtag_TargetInfo) == 11268, "ZelJtag_TargetInfo must be 11268 bytes");
static_assert(offsetof(ZelJtag_TargetInfo, text11) == 10240, "text11 at offset 10240");
static_assert(offsetof(ZelJtag_TargetInfo, number) == 11264, "number at offset 11264");
#else
_Static_assert(sizeof(ZelJtag_TargetInfo) == 11268, "ZelJtag_TargetInfo must be 11268 bytes");
#endif

/* ---- session ---- */
ZELJTAG_API uint32_t ZelJtag_session_getAPIVersion(uint32_t *version, char *text, uint32_t textLen);
ZELJTAG_API uint32_t ZelJtag_session_sendMessage(uint32_t handle, uint32_t msgType, const char *msg);
ZELJTAG_API uint32_t ZelJtag_session_create(ZelJtag_MessageRouterFn router, int32_t optionCount,
                                            const char **options, uint32_t *handle);
ZELJTAG_API uint32_t ZelJtag_session_destroy(uint32_t handle);
ZELJTAG_API uint32_t ZelJtag_session_getTargetCount(uint32_t handle, uint32_t *count);
ZELJTAG_API uint32_t ZelJtag_session_getTargetXMLSizeByIndex(uint32_t handle, uint32_t targetIdx,
                                                             uint32_t *size);
ZELJTAG_API uint32_t ZelJtag_session_getTargetByIndex(uint32_t handle, uint32_t targetIdx, char *xml,
                                                      uint32_t xmlLen, char *name, uint32_t nameLen,
                                                      char *description, uint32_t descriptionLen,
                                                      uint32_t *number);

/* ---- target: open, connection, locking ---- */
ZELJTAG_API uint32_t ZelJtag_target_open(uint32_t handle, const char *targetName, ZelJtag_ProgressFn progress,
                                         int32_t optionCount, const char **options, ZelJtag_TargetInfo *info);
ZELJTAG_API uint32_t ZelJtag_target_close(uint32_t handle);
ZELJTAG_API uint32_t ZelJtag_target_isConnected(uint32_t handle, uint32_t *connected);
ZELJTAG_API uint32_t ZelJtag_target_lock(uint32_t handle, uint32_t msWait, uint32_t *lockValue);
ZELJTAG_API uint32_t ZelJtag_target_unlock(uint32_t handle);
ZELJTAG_API uint32_t ZelJtag_target_getLockStatus(uint32_t handle, uint32_t *lockStatus);
ZELJTAG_API uint32_t ZelJtag_target_cleanLocks(uint32_t handle);
ZELJTAG_API uint32_t ZelJtag_target_flush(uint32_t handle);

/* ---- target: pins and timing ---- */
ZELJTAG_API uint32_t ZelJtag_target_setPin(uint32_t handle, uint32_t pin, uint32_t value);
ZELJTAG_API uint32_t ZelJtag_target_getPin(uint32_t handle, uint32_t pin, uint32_t *pinValue);
ZELJTAG_API uint32_t ZelJtag_target_pulsePin(uint32_t handle, uint32_t pin, uint32_t count);
ZELJTAG_API uint32_t ZelJtag_target_waitTime(uint32_t handle, uint32_t us);
ZELJTAG_API uint32_t ZelJtag_target_setWaitTimeAndRetries(uint32_t handle, uint32_t us, uint32_t retries);

/* ---- target: commands, options, information ---- */
ZELJTAG_API uint32_t ZelJtag_target_sendCommand(uint32_t handle, const char *cmd, const unsigned char *input,
                                                int32_t inputLen, unsigned char *output, uint32_t *outputLen,
                                                ZelJtag_ProgressFn progress);
ZELJTAG_API uint32_t ZelJtag_target_setOption(uint32_t handle, const char *key, const char *value);
ZELJTAG_API uint32_t ZelJtag_target_getOption(uint32_t handle, const char *key, char *value, uint32_t *valueLen);
ZELJTAG_API uint32_t ZelJtag_target_getInfo(uint32_t handle, ZelJtag_TargetInfo *info);

/* ---- tap: chain configuration ---- */
ZELJTAG_API uint32_t ZelJtag_tap_autodetectChain(uint32_t handle, uint32_t algorithm);
ZELJTAG_API uint32_t ZelJtag_tap_interrogateChain(uint32_t handle, uint32_t algorithm);
ZELJTAG_API uint32_t ZelJtag_tap_getDeviceCount(uint32_t handle, uint32_t *count);
ZELJTAG_API uint32_t ZelJtag_tap_setDeviceCount(uint32_t handle, uint32_t count);
ZELJTAG_API uint32_t ZelJtag_tap_getBypassCmd(uint32_t handle, uint32_t deviceIndex, char *bypass, uint32_t bypassLen);
ZELJTAG_API uint32_t ZelJtag_tap_setBypassCmd(uint32_t handle, uint32_t deviceIndex, const char *bypass);
ZELJTAG_API uint32_t ZelJtag_tap_getIRLength(uint32_t handle, uint32_t deviceIndex, uint32_t *irLength);
ZELJTAG_API uint32_t ZelJtag_tap_setIRLength(uint32_t handle, uint32_t deviceIndex, uint32_t irLength);
ZELJTAG_API uint32_t ZelJtag_tap_getDeviceIdcode(uint32_t handle, uint32_t deviceIndex, char *idcode, uint32_t idcodeLen);
ZELJTAG_API uint32_t ZelJtag_tap_setDeviceIdcode(uint32_t handle, uint32_t deviceIndex, const char *idcode);

/* ---- tap: navigation and shifts ---- */
ZELJTAG_API uint32_t ZelJtag_tap_navigate(uint32_t handle, uint32_t newState, uint32_t clockRepeat, uint32_t microSeconds);
ZELJTAG_API uint32_t ZelJtag_tap_shiftChainIR(uint32_t handle, uint32_t shiftMode, uint32_t exitState,
                                              ZelJtag_ProgressFn progress, uint32_t bitCount, const unsigned char *tdi,
                                              unsigned char *tdo, const unsigned char *tdiMask,
                                              const unsigned char *tdoMask);
ZELJTAG_API uint32_t ZelJtag_tap_shiftDeviceIR(uint32_t handle, uint32_t deviceIndex, uint32_t shiftMode,
                                               uint32_t exitState, ZelJtag_ProgressFn progress, uint32_t bitCount,
                                               const unsigned char *tdi, unsigned char *tdo,
                                               const unsigned char *tdiMask, const unsigned char *tdoMask);
ZELJTAG_API uint32_t ZelJtag_tap_shiftChainDR(uint32_t handle, uint32_t shiftMode, uint32_t exitState,
                                              ZelJtag_ProgressFn progress, uint32_t bitCount, const unsigned char *tdi,
                                              unsigned char *tdo, const unsigned char *tdiMask,
                                              const unsigned char *tdoMask);
ZELJTAG_API uint32_t ZelJtag_tap_shiftDeviceDR(uint32_t handle, uint32_t deviceIndex, uint32_t shiftMode,
                                               uint32_t exitState, ZelJtag_ProgressFn progress, uint32_t bitCount,
                                               const unsigned char *tdi, unsigned char *tdo,
                                               const unsigned char *tdiMask, const unsigned char *tdoMask);

/* ---- file: scan-file output ---- */
ZELJTAG_API uint32_t ZelJtag_file_isFileOutput(uint32_t handle, uint32_t *isFileOutput);
ZELJTAG_API uint32_t ZelJtag_file_writeComment(uint32_t handle, const char *text);
ZELJTAG_API uint32_t ZelJtag_file_writeHeader(uint32_t handle, const char *text);
ZELJTAG_API uint32_t ZelJtag_file_scanEndState(uint32_t handle, uint32_t mode, uint32_t state);
ZELJTAG_API uint32_t ZelJtag_file_startOperation(uint32_t handle, uint32_t retry);

/* ---- db: device database ---- */
ZELJTAG_API uint32_t ZelJtag_db_addDeviceData(uint32_t handle, const char *filename, const unsigned char *data,
                                              uint32_t dataLen);
ZELJTAG_API uint32_t ZelJtag_db_lookupDevice(uint32_t handle, const char *idcode, char *name, uint32_t nameLen,
                                             int32_t *irLength, char *bypass, uint32_t bypassLen);
ZELJTAG_API uint32_t ZelJtag_db_getDeviceNameForIdcode(uint32_t handle, const char *idcode, char *name,
                                                       uint32_t nameLen);
ZELJTAG_API uint32_t ZelJtag_db_getIRLengthForIdcode(uint32_t handle, const char *idcode, int32_t *irLength);
ZELJTAG_API uint32_t ZelJtag_db_getBypassForIdcode(uint32_t handle, const char *idcode, char *bypass,
                                                   uint32_t bypassLen);
ZELJTAG_API uint32_t ZelJtag_db_parseBSDL(uint32_t handle, const char *filename, const unsigned char *data,
                                          uint32_t dataLen, char *entity, uint32_t entityLen, int32_t *irLength,
                                          char *idcode, uint32_t idcodeLen, char *bypass, uint32_t bypassLen);
ZELJTAG_API uint32_t ZelJtag_db_parseBSDLFile(uint32_t handle, const char *filename, char *entity,
                                              uint32_t entityLen, int32_t *irLength, char *idcode,
                                              uint32_t idcodeLen, char *bypass, uint32_t bypassLen);

#ifdef __cplusplus
}
#endif

#endif /* ZELJTAG_H */
