/* The library's version, as ZelJtag_session_getAPIVersion and the raw
 * command "version" give it. */
#ifndef ZEL_API_VERSION_H
#define ZEL_API_VERSION_H

#include <cstdint>

namespace zel::api {

constexpr uint32_t API_VERSION = 0x00010000;
constexpr const char *VERSION_TEXT = "libZelJtag virtual cable 1.0";

} // namespace zel::api

#endif
