// Tcl arrays to and from string maps, and 64-bit values as Tcl objects.
#include <climits>
#include <map>

#include "fixture.h"
#include "zeltcl/ZelTcl_Helpers.h"
#include "zeltcl/Zel_TclArgs.h"

using ZelRT::ZEL_CSTR_HASH_MAP;
using ZelRT::Zel_TclArgs;

namespace {

typedef std::map<std::string, std::string> Sorted;

Sorted sorted(const ZEL_CSTR_HASH_MAP &map) { return Sorted(map.table->begin(), map.table->end()); }

class ArrayTest : public ExtensionTest {
protected:
    /* getTclArrayArg with the name as the argument at index 2. */
    void read(const std::string &name, ZEL_CSTR_HASH_MAP *map) {
        Tcl_Obj *objv[3] = {Tcl_NewStringObj("cmd", -1), Tcl_NewStringObj("sub", -1),
                            Tcl_NewStringObj(name.data(), static_cast<int>(name.size()))};
        for (Tcl_Obj *o : objv) Tcl_IncrRefCount(o);
        struct Release {
            Tcl_Obj **objv;
            ~Release() {
                for (int i = 0; i < 3; ++i) Tcl_DecrRefCount(objv[i]);
            }
        } release{objv};
        Zel_TclArgs(interp, 3, objv, "cmd sub arrayName", 3, 3).getTclArrayArg(2, map);
    }
    /* The array's contents as a sorted map, or "none" when no such variable. */
    Sorted arrayOf(const std::string &name) {
        const Outcome o = eval("array get {" + name + "}");
        Sorted out;
        Tcl_Obj *list = Tcl_NewStringObj(o.result.c_str(), -1);
        Tcl_IncrRefCount(list);
        Tcl_Size n = 0;
        Tcl_Obj **e = nullptr;
        Tcl_ListObjGetElements(nullptr, list, &n, &e);
        for (Tcl_Size i = 0; i + 1 < n; i += 2) out[Tcl_GetString(e[i])] = Tcl_GetString(e[i + 1]);
        Tcl_DecrRefCount(list);
        return out;
    }
};

TEST_F(ArrayTest, ElementsAreMergedIntoTheMap) {
    value("array set a {a 1 b 2}");
    ZEL_CSTR_HASH_MAP map;
    (*map.table)["a"] = "9";
    (*map.table)["c"] = "3";
    Tcl_SetObjResult(interp, Tcl_NewStringObj("left over", -1));
    read("a", &map);
    EXPECT_EQ(sorted(map), (Sorted{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
    EXPECT_STREQ(Tcl_GetStringResult(interp), "");
}

TEST_F(ArrayTest, NoArrayOrAnEmptyOneLeavesTheMapAndAnEmptyResult) {
    value("set scalar 5; array set empty {}");
    for (const char *name : {"missing", "scalar", "empty"}) {
        SCOPED_TRACE(name);
        ZEL_CSTR_HASH_MAP map;
        (*map.table)["k"] = "v";
        Tcl_SetObjResult(interp, Tcl_NewStringObj("left over", -1));
        EXPECT_NO_THROW(read(name, &map));
        EXPECT_EQ(sorted(map), (Sorted{{"k", "v"}}));
        EXPECT_STREQ(Tcl_GetStringResult(interp), "");
    }
}

TEST_F(ArrayTest, NamesAreReadLiterally) {
    value("proc boom {} {set ::boomed 1; return x}");
    for (const char *name : {"my array", "a[boom]", "$dollar", "x [boom] $y {z"}) {
        SCOPED_TRACE(name);
        Tcl_SetVar2(interp, name, "key", name, TCL_GLOBAL_ONLY);
        ZEL_CSTR_HASH_MAP map;
        read(name, &map);
        EXPECT_EQ(sorted(map), (Sorted{{"key", name}}));
    }
    EXPECT_EQ(Tcl_GetVar(interp, "boomed", TCL_GLOBAL_ONLY), nullptr);
}

/* A command that reads the array named by its argument and returns the
 * map's size, to call getTclArrayArg from inside a namespace. */
int readArrayCommand(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    ZEL_CSTR_HASH_MAP map;
    try {
        Zel_TclArgs(interp, objc, objv, "readArray name", 2, 2).getTclArrayArg(1, &map);
    } catch (const std::logic_error &e) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(e.what(), -1));
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(static_cast<int>(map.table->size())));
    return TCL_OK;
}

TEST_F(ArrayTest, TclsArrayCommandIsUsedWhateverTheNamespaceDefines) {
    Tcl_CreateObjCommand(interp, "::readArray", readArrayCommand, nullptr, nullptr);
    value("array set ::a {k v l w}; namespace eval ns {proc array args {error hijacked}}");
    EXPECT_EQ(eval("namespace eval ns {::readArray ::a}"), ok("2"));
}

TEST_F(ArrayTest, AFailingArrayGetIsTheUsageFailureAndLeavesTheMap) {
    value("array set a {k new}; rename array realArray; proc array args {error refused}");
    ZEL_CSTR_HASH_MAP map;
    (*map.table)["k"] = "old";
    EXPECT_LOGIC_ERROR(read("a", &map), "Usage: cmd sub arrayName");
    EXPECT_EQ(sorted(map), (Sorted{{"k", "old"}}));
}

TEST_F(ArrayTest, WithoutAMapNothingIsStored) {
    value("array set a {k v}");
    EXPECT_NO_THROW(read("a", nullptr));
    ZEL_CSTR_HASH_MAP noTable;
    delete noTable.table;
    noTable.table = nullptr;
    EXPECT_NO_THROW(read("a", &noTable));
}

TEST_F(ArrayTest, MapsAreWrittenIntoArrays) {
    ZEL_CSTR_HASH_MAP map;
    (*map.table)["a"] = "1";
    (*map.table)["b c"] = "[boom]";

    value("array set keep {a 0 z 26}");
    Tcl_HashMap2TclArray(interp, "keep", &map, false);
    EXPECT_EQ(arrayOf("keep"), (Sorted{{"a", "1"}, {"b c", "[boom]"}, {"z", "26"}}));

    value("array set fresh {a 0 z 26}");
    Tcl_HashMap2TclArray(interp, "fresh", &map, true);
    EXPECT_EQ(arrayOf("fresh"), (Sorted{{"a", "1"}, {"b c", "[boom]"}}));

    // Unsetting a variable that does not exist is no failure and leaves no message.
    Tcl_ResetResult(interp);
    Tcl_HashMap2TclArray(interp, "brand new", &map, true);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "");
    EXPECT_EQ(arrayOf("brand new").size(), 2u);
}

TEST_F(ArrayTest, AnEmptyMapWithTheFlagLeavesNoVariable) {
    value("array set gone {a 1}");
    ZEL_CSTR_HASH_MAP empty;
    Tcl_HashMap2TclArray(interp, "gone", &empty, true);
    EXPECT_EQ(value("info exists gone"), "0");
    Tcl_HashMap2TclArray(interp, "gone", nullptr, true);
    EXPECT_EQ(value("info exists gone"), "0");
}

// The extension reaches Tcl through its stubs, set up when it is loaded.
using ULongLongObj = ExtensionTest;

TEST_F(ULongLongObj, DecimalDigitsWithoutLeadingZeros) {
    for (auto [number, text] : {std::pair{0ull, "0"}, {10ull, "10"}, {ULLONG_MAX, "18446744073709551615"}}) {
        Tcl_Obj *obj = Tcl_NewULongLongObj(number);
        EXPECT_EQ(obj->refCount, 0);
        Tcl_IncrRefCount(obj);
        Tcl_Size length = 0;
        EXPECT_STREQ(Tcl_GetStringFromObj(obj, &length), text);
        EXPECT_EQ(length, static_cast<Tcl_Size>(std::strlen(text)));
        Tcl_DecrRefCount(obj);
    }
}

} // namespace
