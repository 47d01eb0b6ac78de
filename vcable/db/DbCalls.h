/*
 * The device-database calls of the library, one function each, on a given
 * DeviceDatabase: they take the outputs exactly as ZelJtag_db_* receives
 * them and leave the status word and the error message to the caller.
 *
 * Common to all:
 * - the result code is 0 (success), or as failureOf maps what went wrong:
 *   1 (INVALID_ARGUMENTS: malformed input, unknown IDCODE, a device this
 *   library cannot hold), 7 (READ_WRITE_ERROR: a file that cannot be read);
 *   on failure `message` says what failed and why, and no output is
 *   written;
 * - a text output with capacity n receives at most n - 1 characters and a
 *   NUL (nothing at all when n is 0, or the buffer is null); an integer
 *   output is written when its pointer is not null;
 * - data with a length ends at the first NUL within that length (callers
 *   may pass one byte more than the text, a NUL);
 * - IDCODE texts are hex with an optional 0x (any case) or 32 binary digits;
 * - none of them throws.
 */
#ifndef ZEL_DBCALLS_H
#define ZEL_DBCALLS_H

#include <cstdint>
#include <string>
#include <string_view>

#include "db/DeviceDatabase.h"

namespace zel::db {

struct CallResult {
    uint32_t code = 0;
    std::string message;
    bool ok() const { return code == 0; }
};

/* Device data (the DeviceDatabase::addDeviceData format); `filename` names
 * it in messages. All lines or none are added. */
CallResult addDeviceData(DeviceDatabase &db, const char *filename, const unsigned char *data, uint32_t dataLen);

CallResult lookupDevice(const DeviceDatabase &db, const char *idcode, char *name, uint32_t nameLen,
                        int32_t *irLength, char *bypass, uint32_t bypassLen);
CallResult getDeviceNameForIdcode(const DeviceDatabase &db, const char *idcode, char *name, uint32_t nameLen);
CallResult getIRLengthForIdcode(const DeviceDatabase &db, const char *idcode, int32_t *irLength);
CallResult getBypassForIdcode(const DeviceDatabase &db, const char *idcode, char *bypass, uint32_t bypassLen);

/* Parses BSDL text and adds the device to db. Outputs: the entity name,
 * INSTRUCTION_LENGTH, the first IDCODE_REGISTER pattern (32 characters of
 * 0, 1 and X; empty when there is none) and the BYPASS opcode
 * (bsdl::Device::bypassOpcode). A malformed text fails with code 1 and
 * "FILE:LINE: reason". */
CallResult parseBSDL(DeviceDatabase &db, const char *filename, const unsigned char *data, uint32_t dataLen,
                     char *entity, uint32_t entityLen, int32_t *irLength, char *idcode, uint32_t idcodeLen,
                     char *bypass, uint32_t bypassLen);

/* Reads a BSDL file whole (bsdl::readFile) for parseBSDLFile, touching no
 * database, so that no lock need be held meanwhile. A file that cannot be
 * read, is no regular file or is too large fails with code 7. */
CallResult readBSDLFile(const char *filename, std::string &text);

/* parseBSDL for the text of a file that readBSDLFile read. */
CallResult parseBSDLFile(DeviceDatabase &db, const char *filename, const std::string &text, char *entity,
                         uint32_t entityLen, int32_t *irLength, char *idcode, uint32_t idcodeLen, char *bypass,
                         uint32_t bypassLen);

} // namespace zel::db

#endif
