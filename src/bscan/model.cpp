/*
 * The C part of the Tcl package zeljtag::bscan: the BSDL model of a device
 * as a Tcl dict, and the demo board's own BSDL texts. Everything that
 * drives a cable is Tcl over the five extension commands, so the package
 * works on whatever library the extension runs on.
 *
 *   ::zeljtag::bscan::read_bsdl PATH ?PACKAGE?
 *   ::zeljtag::bscan::parse_bsdl NAME TEXT ?PACKAGE?
 *   ::zeljtag::bscan::demo_bsdl
 *   ::zeljtag::bscan::demo_netlist
 */
#include "zeltcl/ZelTcl_Tcl.h"

#include <new>
#include <string>

#include "bsdl/Bsdl.h"
#include "sim/DemoBoardFiles.h"

namespace {

using namespace zel::bsdl;

Tcl_Obj *text(const std::string &s) { return Tcl_NewStringObj(s.data(), static_cast<Tcl_Size>(s.size())); }

Tcl_Obj *textList(const std::vector<std::string> &items) {
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const std::string &s : items) Tcl_ListObjAppendElement(nullptr, list, text(s));
    return list;
}

void put(Tcl_Obj *dict, const char *key, Tcl_Obj *value) { Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(key, -1), value); }

// ports: {BIT {mode M pins {P ...}} ...} over every bit, linkage too.
Tcl_Obj *portsDict(const Device &d, const Package *package) {
    Tcl_Obj *ports = Tcl_NewDictObj();
    for (const Port &p : d.ports) {
        std::vector<std::string> bits;
        if (!p.vector) {
            bits.push_back(p.name);
        } else {
            const int step = p.left <= p.right ? 1 : -1;
            for (int i = p.left;; i += step) {
                bits.push_back(p.name + "(" + std::to_string(i) + ")");
                if (i == p.right) break;
            }
        }
        for (const std::string &bit : bits) {
            std::vector<std::string> pins;
            if (package)
                for (const Package::Pin &pin : package->pins)
                    if (pin.port == bit) pins.push_back(pin.pin);
            Tcl_Obj *entry = Tcl_NewDictObj();
            put(entry, "mode", text(p.mode));
            put(entry, "pins", textList(pins));
            put(ports, bit.c_str(), entry);
        }
    }
    return ports;
}

// cells: {{number cell port function safe control disable result} ...}
Tcl_Obj *cellsList(const Device &d) {
    Tcl_Obj *cells = Tcl_NewListObj(0, nullptr);
    for (const BoundaryCell &c : d.boundaryCells) {
        Tcl_Obj *fields[] = {Tcl_NewIntObj(c.number), text(c.cell),         text(c.port),
                             Tcl_NewStringObj(functionName(c.kind), -1),     text(c.safe),
                             Tcl_NewIntObj(c.control), text(c.disableValue), text(c.disableResult)};
        Tcl_ListObjAppendElement(nullptr, cells, Tcl_NewListObj(8, fields));
    }
    return cells;
}

Tcl_Obj *modelDict(const Device &d, const Package *package) {
    Tcl_Obj *m = Tcl_NewDictObj();
    put(m, "entity", text(d.entity));
    put(m, "standard", text(d.standard));
    put(m, "irlength", Tcl_NewIntObj(d.irLength));
    put(m, "ircapture", text(d.irCapture));
    put(m, "idcodes", textList(d.idcodes));
    put(m, "usercodes", textList(d.usercodes));
    Tcl_Obj *instructions = Tcl_NewDictObj();
    for (const Instruction &ins : d.instructions) put(instructions, ins.name.c_str(), textList(ins.opcodes));
    put(m, "instructions", instructions);
    put(m, "boundary_length", Tcl_NewIntObj(d.boundaryLength));
    put(m, "cells", cellsList(d));
    put(m, "package", text(package ? package->name : std::string()));
    put(m, "packages", textList(d.pinMaps));
    put(m, "ports", portsDict(d, package));
    Tcl_Obj *tap = Tcl_NewDictObj();
    put(tap, "tck", text(d.tck));
    put(tap, "tms", text(d.tms));
    put(tap, "tdi", text(d.tdi));
    put(tap, "tdo", text(d.tdo));
    put(tap, "trst", text(d.trst));
    put(m, "tap", tap);
    return m;
}

int fail(Tcl_Interp *interp, const std::string &message, const char *kind) {
    Tcl_SetObjResult(interp, text(message));
    Tcl_SetErrorCode(interp, "ZELBSCAN", kind, nullptr);
    return TCL_ERROR;
}

// The dict of a parsed device in the named package (the first for none).
int answer(Tcl_Interp *interp, const Device &d, Tcl_Obj *packageName, const std::string &file) {
    const std::string wanted = packageName ? Tcl_GetString(packageName) : "";
    const Package *package = d.package(wanted);
    if (!wanted.empty() && !package) {
        std::string names;
        for (const std::string &n : d.pinMaps) names += (names.empty() ? "" : ", ") + n;
        return fail(interp, file + ": no package " + wanted + " (it has " + (names.empty() ? "none" : names) + ")",
                    "PACKAGE");
    }
    Tcl_SetObjResult(interp, modelDict(d, package));
    return TCL_OK;
}

template <class Body> int guarded(Tcl_Interp *interp, Body body) {
    try {
        return body();
    } catch (const ParseError &e) {
        return fail(interp, e.what(), "BSDL");
    } catch (const IoError &e) {
        return fail(interp, e.what(), "IO");
    } catch (const std::bad_alloc &) {
        return fail(interp, "out of memory", "MEMORY");
    } catch (const std::exception &e) {
        return fail(interp, e.what(), "INTERNAL");
    }
}

// Tcl's own "wrong # args" unless the command has min to max words.
bool wordsOk(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int min, int max, const char *usage) {
    if (objc >= min && objc <= max) return true;
    Tcl_WrongNumArgs(interp, 1, objv, usage);
    return false;
}

int readBsdl(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (!wordsOk(interp, objc, objv, 2, 3, "path ?package?")) return TCL_ERROR;
    return guarded(interp, [&] {
        const std::string path = Tcl_GetString(objv[1]);
        return answer(interp, parseFile(path), objc == 3 ? objv[2] : nullptr, path);
    });
}

int parseBsdl(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (!wordsOk(interp, objc, objv, 3, 4, "name text ?package?")) return TCL_ERROR;
    return guarded(interp, [&] {
        const std::string name = Tcl_GetString(objv[1]);
        Tcl_Size length = 0;
        const char *bytes = Tcl_GetStringFromObj(objv[2], &length);
        return answer(interp, parse(std::string_view(bytes, static_cast<std::size_t>(length)), name),
                      objc == 4 ? objv[3] : nullptr, name);
    });
}

int demoBsdl(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (!wordsOk(interp, objc, objv, 1, 1, nullptr)) return TCL_ERROR;
    return guarded(interp, [&] {
        Tcl_Obj *files = Tcl_NewListObj(0, nullptr);
        for (const auto &[name, body] : zel::boards::demoBoard()) {
            Tcl_ListObjAppendElement(nullptr, files, text(name));
            Tcl_ListObjAppendElement(nullptr, files, text(body));
        }
        Tcl_SetObjResult(interp, files);
        return TCL_OK;
    });
}

int demoNetlist(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (!wordsOk(interp, objc, objv, 1, 1, nullptr)) return TCL_ERROR;
    const auto &[name, body] = zel::boards::demoNetlist();
    Tcl_Obj *pair[] = {text(name), text(body)};
    Tcl_SetObjResult(interp, Tcl_NewListObj(2, pair));
    return TCL_OK;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int Zelbscan_Init(Tcl_Interp *interp) {
    if (!Tcl_InitStubs(interp, "8.6-", 0)) return TCL_ERROR;
    Tcl_CreateObjCommand(interp, "::zeljtag::bscan::read_bsdl", readBsdl, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::zeljtag::bscan::parse_bsdl", parseBsdl, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::zeljtag::bscan::demo_bsdl", demoBsdl, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::zeljtag::bscan::demo_netlist", demoNetlist, nullptr, nullptr);
    return TCL_OK;
}
