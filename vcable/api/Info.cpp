#include "api/Info.h"

#include <cstring>

#include "util/Text.h"
#include "api/Version.h"
#include "util/Idcode.h"

namespace zel::api {

void fillInfo(const Session &session, ZelJtag_TargetInfo &info) {
    const Target &t = *session.target;
    std::memset(&info, 0, sizeof info);
    const std::size_t n = t.chain.size();
    std::string devices;
    for (std::size_t k = 0; k < n; ++k) {
        const jtag::ChainDevice &d = t.chain[k];
        if (k) devices += ", ";
        devices += std::to_string(k) + ": ";
        if (!d.name.empty()) devices += d.name + " ";
        devices += d.idcode ? jtag::idcodeText(*d.idcode) : std::string("no IDCODE");
        devices += " IR " + (d.irLength ? std::to_string(d.irLength) : std::string("?"));
    }
    const bool powered = t.cable->powered();
    std::string lock = "unlocked";
    if (t.lockHolder == session.handle)
        lock = "locked by this session";
    else if (t.lockHolder)
        lock = "locked by session " + std::to_string(t.lockHolder);
    copyText(t.name, info.text1, sizeof info.text1);
    copyText(VERSION_TEXT, info.text2, sizeof info.text2);
    copyText(t.boardDescription, info.text3, sizeof info.text3);
    copyText(std::to_string(n) + (n == 1 ? " device" : " devices"), info.text4, sizeof info.text4);
    copyText(devices, info.text5, sizeof info.text5);
    copyText(std::to_string(t.kHz) + " kHz", info.text6, sizeof info.text6);
    copyText(powered ? "power on" : "power off", info.text7, sizeof info.text7);
    copyText(t.cable->connected() ? "connected" : "not connected", info.text8, sizeof info.text8);
    copyText(jtag::stateName(t.tap->state()), info.text9, sizeof info.text9);
    copyText(lock, info.text10, sizeof info.text10);
    copyText(session.scanFile ? "scan-file output to " + session.scanFile->path() : std::string("scan-file output off"),
             info.text11, sizeof info.text11);
    info.number = static_cast<int32_t>(session.handle);
}

} // namespace zel::api
