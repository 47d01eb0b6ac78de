#include <algorithm>
#include <mutex>
#include <vector>

#include "../commands/handlers.h"
#include "bridge.h"
#include "dispatch.h"
#include "zeltcl/ZelTcl_Globals.h"

namespace ZelRT {

namespace {

// Tcl 9 hands commands their word count as Tcl_Size through the "2" API.
#if TCL_MAJOR_VERSION >= 9
typedef Tcl_ObjCmdProc2 DispatcherProc;
Tcl_Command createCommand(Tcl_Interp *interp, const char *name, DispatcherProc *proc) {
    return Tcl_CreateObjCommand2(interp, name, proc, nullptr, nullptr);
}
#else
typedef Tcl_ObjCmdProc DispatcherProc;
Tcl_Command createCommand(Tcl_Interp *interp, const char *name, DispatcherProc *proc) {
    return Tcl_CreateObjCommand(interp, name, proc, nullptr, nullptr);
}
#endif

struct CommandRow {
    const char *name;
    DispatcherProc *dispatcher;
};

const CommandRow COMMANDS[] = {
    {"::lumenhawk::zeljtag_session", session_dispatcher}, {"::lumenhawk::zeljtag_target", target_dispatcher},
    {"::lumenhawk::zeljtag_tap", tap_dispatcher},         {"::lumenhawk::zeljtag_file", file_dispatcher},
    {"::lumenhawk::zeljtag_db", db_dispatcher},
};

struct SubcommandRow {
    const char *key;
    ZelTcl_SubcommandHandler *handler;
};

#define ROW(name) {#name, name}
const SubcommandRow SUBCOMMANDS[] = {
    ROW(session_get_api_version), ROW(session_send_message), ROW(session_create), ROW(session_destroy),
    ROW(session_get_target_count), ROW(session_get_target_xml_size_by_index), ROW(session_get_target_by_index),

    ROW(target_open), ROW(target_close), ROW(target_is_connected), ROW(target_lock), ROW(target_unlock),
    ROW(target_get_lock_status), ROW(target_clean_locks), ROW(target_flush),

    ROW(target_set_pin), ROW(target_get_pin), ROW(target_pulse_pin), ROW(target_wait_time),
    ROW(target_set_wait_time_and_retries),

    ROW(target_send_command), ROW(target_set_option), ROW(target_get_option), ROW(target_get_info),

    ROW(tap_autodetect_chain), ROW(tap_interrogate_chain), ROW(tap_get_device_count), ROW(tap_set_device_count),
    ROW(tap_get_bypass_cmd), ROW(tap_set_bypass_cmd), ROW(tap_get_irlength), ROW(tap_set_irlength),
    ROW(tap_get_device_idcode), ROW(tap_set_device_idcode),

    ROW(tap_navigate), ROW(tap_shift_chain_ir), ROW(tap_shift_device_ir), ROW(tap_shift_chain_dr),
    ROW(tap_shift_device_dr),

    ROW(file_is_file_output), ROW(file_write_comment), ROW(file_write_header), ROW(file_scan_end_state),
    ROW(file_start_operation),

    ROW(db_add_device_data), ROW(db_lookup_device), ROW(db_get_device_name_for_idcode),
    ROW(db_get_irlength_for_idcode), ROW(db_get_bypass_for_idcode), ROW(db_parse_bsdl), ROW(db_parse_bsdl_file),
};
#undef ROW
static_assert(sizeof(SUBCOMMANDS) / sizeof(SUBCOMMANDS[0]) == 51, "51 subcommands");

const char BUILD_BANNER[] = "Zel Tcl 12.1 - " __DATE__ " " __TIME__;
// Tcl_PkgProvide wants a version number; the banner stays in zeltcl_version.
const char PACKAGE_VERSION[] = "12.1";

struct Loaded {
    Tcl_Interp *interp;
    Tcl_ThreadId thread;
};

// Interpreters the extension was loaded into, most recent last, each with
// its thread. A thread's global interpreter is its most recent one still
// alive. Like the registry it lives until the process ends: a host may
// delete an interpreter from an exit handler, after static objects are
// destroyed. Guarded by registryLock().
std::vector<Loaded> &loadedInterps() {
    static std::vector<Loaded> *interps = new std::vector<Loaded>();
    return *interps;
}

// Runs on the interpreter's own thread, as Tcl deletes it there.
void forgetInterp(ClientData, Tcl_Interp *interp) {
    Tcl_Interp *next = nullptr;
    {
        std::lock_guard<std::mutex> hold(registryLock());
        auto &interps = loadedInterps();
        interps.erase(std::remove_if(interps.begin(), interps.end(),
                                     [interp](const Loaded &l) { return l.interp == interp; }),
                      interps.end());
        const Tcl_ThreadId here = Tcl_GetCurrentThread();
        for (const Loaded &l : interps)
            if (l.thread == here) next = l.interp;
    }
    if (ZelTcl_Globals::globalInterp == interp) ZelTcl_Globals::globalInterp = next;
    forgetOwner(interp);
}

void rememberInterp(Tcl_Interp *interp) {
    std::lock_guard<std::mutex> hold(registryLock());
    auto &interps = loadedInterps();
    auto it = std::find_if(interps.begin(), interps.end(), [interp](const Loaded &l) { return l.interp == interp; });
    if (it == interps.end())
        Tcl_CallWhenDeleted(interp, forgetInterp, nullptr);
    else
        interps.erase(it);
    interps.push_back(Loaded{interp, Tcl_GetCurrentThread()});
}

// Every load writes the rows again. After the first they hold these values
// already, and leaving them alone keeps dispatchers on other threads from
// reading a row while it is written.
void fillSubcommands() {
    std::lock_guard<std::mutex> hold(registryLock());
    for (const SubcommandRow &row : SUBCOMMANDS) {
        ZelTcl_SubcommandHandler *&handler = (*ZelTcl_Globals::subcommands)[row.key];
        if (handler != row.handler) handler = row.handler;
    }
}

} // namespace

} // namespace ZelRT

extern "C" int Zeljtagtcl_Init(Tcl_Interp *interp) {
    using namespace ZelRT;
    // 8.6 and every later Tcl.
    if (Tcl_InitStubs(interp, "8.6-", 0) == nullptr) return TCL_ERROR;
    ZelTcl_Globals_Init();
    ZelTcl_Globals::globalInterp = interp;
    rememberInterp(interp);
    for (const CommandRow &row : COMMANDS) createCommand(interp, row.name, row.dispatcher);
    fillSubcommands();
    Tcl_PkgProvide(interp, "zeljtagtcl", PACKAGE_VERSION);
    Tcl_SetVar(interp, "zeltcl_version", BUILD_BANNER, TCL_GLOBAL_ONLY);
    return TCL_OK;
}

// The aliases: each package name of the family loads the one package.
#define ZELTCL_ENTRY_ALIAS(name) \
    extern "C" int name(Tcl_Interp *interp) { return Zeljtagtcl_Init(interp); }
ZELTCL_ENTRY_ALIAS(Zeljtagclienttcl_Init)
ZELTCL_ENTRY_ALIAS(Zeljtagxtcl_Init)
ZELTCL_ENTRY_ALIAS(Zeljtagclientxtcl_Init)
// Tcl 8.6 folds a prefix given to `load` to Zeljtagtcl; Tcl 9 takes it as
// typed. So that scripts load on both, the spellings they use: the package
// names as `package require` writes them, and the file's own ZelJtagTcl.
ZELTCL_ENTRY_ALIAS(zeljtagtcl_Init)
ZELTCL_ENTRY_ALIAS(zeljtagclienttcl_Init)
ZELTCL_ENTRY_ALIAS(zeljtagxtcl_Init)
ZELTCL_ENTRY_ALIAS(zeljtagclientxtcl_Init)
ZELTCL_ENTRY_ALIAS(ZelJtagTcl_Init)
#undef ZELTCL_ENTRY_ALIAS
