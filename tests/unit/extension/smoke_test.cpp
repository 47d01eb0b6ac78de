#include <gtest/gtest.h>
#include <tcl.h>

#include "zeltcl/ZelTcl_Globals.h"

TEST(Load, CreatesTheFiveCommands) {
    Tcl_Interp *interp = Tcl_CreateInterp();
    ASSERT_EQ(Zeljtagtcl_Init(interp), TCL_OK);
    for (const char *name : {"::lumenhawk::zeljtag_session", "::lumenhawk::zeljtag_target", "::lumenhawk::zeljtag_tap",
                             "::lumenhawk::zeljtag_file", "::lumenhawk::zeljtag_db"}) {
        Tcl_CmdInfo info;
        EXPECT_TRUE(Tcl_GetCommandInfo(interp, name, &info)) << name;
    }
    EXPECT_EQ(ZelRT::ZelTcl_Globals::subcommands->size(), 51u);
    Tcl_DeleteInterp(interp);
}
