#include "cable/Registry.h"

#include "cable/Virtual.h"
#ifdef ZELJTAG_CABLE_REMOTE_BITBANG
#include "cable/RemoteBitbang.h"
#endif
#ifdef ZELJTAG_CABLE_XVC
#include "cable/Xvc.h"
#endif
#ifdef ZELJTAG_CABLE_FTDI
#include "cable/Ftdi.h"
#endif

namespace zel::cable {

const std::vector<CableKind> &cableKinds() {
    static const std::vector<CableKind> kinds = {
        {"virtual", "Simulated IEEE 1149.1 board in this process (demo board or devices from the open options)",
         VirtualCable::parseOptions, VirtualCable::open},
#ifdef ZELJTAG_CABLE_REMOTE_BITBANG
        {"remote_bitbang", "TCP client of OpenOCD's remote_bitbang protocol (options host, port, timeout, frequency)",
         RemoteBitbang::parseOptions, RemoteBitbang::open},
#endif
#ifdef ZELJTAG_CABLE_XVC
        {"xvc", "TCP client of the Xilinx Virtual Cable protocol 1.0 (options host, port, frequency, timeout)",
         Xvc::parseOptions, Xvc::open},
#endif
#ifdef ZELJTAG_CABLE_FTDI
        {"ftdi", "FTDI MPSSE adapter through libftdi1 (options vid, pid, serial, channel, frequency, layout, trst, srst, timeout)",
         FtdiCable::parseOptions, FtdiCable::open},
#endif
    };
    return kinds;
}

const CableKind *findCableKind(const std::string &name) {
    for (const CableKind &k : cableKinds())
        if (name == k.name) return &k;
    return nullptr;
}

} // namespace zel::cable
