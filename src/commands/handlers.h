/* The subcommand handlers, one per registered key, grouped by family. */
#ifndef ZELTCL_HANDLERS_H
#define ZELTCL_HANDLERS_H

#include "zeltcl/ZelTcl_Tcl.h"

#define ZELTCL_HANDLER(name) int name(ClientData, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[])

namespace ZelRT {

ZELTCL_HANDLER(session_get_api_version);
ZELTCL_HANDLER(session_send_message);
ZELTCL_HANDLER(session_create);
ZELTCL_HANDLER(session_destroy);
ZELTCL_HANDLER(session_get_target_count);
ZELTCL_HANDLER(session_get_target_xml_size_by_index);
ZELTCL_HANDLER(session_get_target_by_index);

ZELTCL_HANDLER(target_open);
ZELTCL_HANDLER(target_close);
ZELTCL_HANDLER(target_is_connected);
ZELTCL_HANDLER(target_lock);
ZELTCL_HANDLER(target_unlock);
ZELTCL_HANDLER(target_get_lock_status);
ZELTCL_HANDLER(target_clean_locks);
ZELTCL_HANDLER(target_flush);
ZELTCL_HANDLER(target_set_pin);
ZELTCL_HANDLER(target_get_pin);
ZELTCL_HANDLER(target_pulse_pin);
ZELTCL_HANDLER(target_wait_time);
ZELTCL_HANDLER(target_set_wait_time_and_retries);
ZELTCL_HANDLER(target_send_command);
ZELTCL_HANDLER(target_set_option);
ZELTCL_HANDLER(target_get_option);
ZELTCL_HANDLER(target_get_info);

ZELTCL_HANDLER(tap_autodetect_chain);
ZELTCL_HANDLER(tap_interrogate_chain);
ZELTCL_HANDLER(tap_get_device_count);
ZELTCL_HANDLER(tap_set_device_count);
ZELTCL_HANDLER(tap_get_bypass_cmd);
ZELTCL_HANDLER(tap_set_bypass_cmd);
ZELTCL_HANDLER(tap_get_irlength);
ZELTCL_HANDLER(tap_set_irlength);
ZELTCL_HANDLER(tap_get_device_idcode);
ZELTCL_HANDLER(tap_set_device_idcode);
ZELTCL_HANDLER(tap_navigate);
ZELTCL_HANDLER(tap_shift_chain_ir);
ZELTCL_HANDLER(tap_shift_device_ir);
ZELTCL_HANDLER(tap_shift_chain_dr);
ZELTCL_HANDLER(tap_shift_device_dr);

ZELTCL_HANDLER(file_is_file_output);
ZELTCL_HANDLER(file_write_comment);
ZELTCL_HANDLER(file_write_header);
ZELTCL_HANDLER(file_scan_end_state);
ZELTCL_HANDLER(file_start_operation);

ZELTCL_HANDLER(db_add_device_data);
ZELTCL_HANDLER(db_lookup_device);
ZELTCL_HANDLER(db_get_device_name_for_idcode);
ZELTCL_HANDLER(db_get_irlength_for_idcode);
ZELTCL_HANDLER(db_get_bypass_for_idcode);
ZELTCL_HANDLER(db_parse_bsdl);
ZELTCL_HANDLER(db_parse_bsdl_file);

} // namespace ZelRT

#endif
