#include "server/XvcDecoder.h"

#include <algorithm>

#include "util/Bits.h"
#include "util/Options.h"
#include "util/Xvc.h"

namespace zel::server {

namespace {

bool startsWith(std::string_view text, std::string_view word) { return text.substr(0, word.size()) == word; }

} // namespace

// The length of the command that text starts, as far as text tells: a
// shift: whose bit count is still to come counts as its head; 0 for no
// command (or a shift over VECTOR_BYTES), which one() then refuses.
std::size_t XvcDecoder::lengthOf(std::string_view text) {
    if (startsWith(text, xvc::GETINFO) || startsWith(xvc::GETINFO, text)) return xvc::GETINFO.size();
    if (startsWith(text, xvc::SETTCK) || startsWith(xvc::SETTCK, text)) return xvc::SETTCK.size() + 4;
    const std::size_t head = xvc::SHIFT.size() + 4;
    if (!startsWith(text, xvc::SHIFT)) return startsWith(xvc::SHIFT, text) ? head : 0;
    if (text.size() < head) return head;
    const std::size_t bytes = jtag::bytesFor(xvc::getU32(text.data() + xvc::SHIFT.size()));
    return bytes > VECTOR_BYTES ? 0 : head + 2 * bytes;
}

bool XvcDecoder::feed(std::string_view input, std::string &answers) {
    // A command cut by the end of the last batch takes what it lacks from
    // the start of this one; whole commands are then taken from input in
    // place, and only a command cut again is copied, to wait for its rest.
    while (!pending_.empty()) {
        const std::size_t want = lengthOf(pending_);
        if (want > pending_.size()) {
            const std::size_t take = std::min(want - pending_.size(), input.size());
            pending_.append(input.substr(0, take));
            input.remove_prefix(take);
            if (pending_.size() < want) return true;
            continue; // a shift's head tells its length only now
        }
        std::size_t used = 0;
        const Step step = one(pending_, used, answers);
        pending_.clear();
        if (step == Step::Refused) return false;
    }
    while (!input.empty()) {
        std::size_t used = 0;
        switch (one(input, used, answers)) {
        case Step::Done: input.remove_prefix(used); break;
        case Step::NeedMore: pending_ = std::string(input); return true;
        case Step::Refused: return false;
        }
    }
    return true;
}

XvcDecoder::Step XvcDecoder::one(std::string_view pending, std::size_t &used, std::string &answers) {
    if (startsWith(pending, xvc::GETINFO)) {
        answers += xvc::infoText(VECTOR_BYTES);
        used = xvc::GETINFO.size();
        return Step::Done;
    }
    if (startsWith(pending, xvc::SETTCK)) {
        if (pending.size() < xvc::SETTCK.size() + 4) return Step::NeedMore;
        const uint32_t asked = xvc::getU32(pending.data() + xvc::SETTCK.size());
        const uint32_t kHz = std::clamp<uint32_t>(xvc::kHzOf(std::max<uint32_t>(asked, 1)), 1, MAX_KHZ);
        board_.setFrequency(kHz);
        xvc::putU32(answers, xvc::periodNs(kHz));
        used = xvc::SETTCK.size() + 4;
        return Step::Done;
    }
    if (startsWith(pending, xvc::SHIFT)) return shift(pending, used, answers);
    if (lengthOf(pending) > pending.size()) return Step::NeedMore;
    ended_ = "dropped: unknown command " + xvc::quoted(pending, 16);
    return Step::Refused;
}

XvcDecoder::Step XvcDecoder::shift(std::string_view pending, std::size_t &used, std::string &answers) {
    const std::size_t head = xvc::SHIFT.size() + 4;
    if (pending.size() < head) return Step::NeedMore;
    const uint32_t bits = xvc::getU32(pending.data() + xvc::SHIFT.size());
    const std::size_t bytes = jtag::bytesFor(bits);
    if (bytes > VECTOR_BYTES) {
        ended_ = "dropped: a shift of " + std::to_string(bits) + " bits, over the " + std::to_string(VECTOR_BYTES) +
                 " bytes a vector may have";
        return Step::Refused;
    }
    if (pending.size() < head + 2 * bytes) return Step::NeedMore;
    const auto *tms = reinterpret_cast<const uint8_t *>(pending.data() + head);
    // TDO goes straight into the answers.
    const std::size_t at = answers.size();
    answers.resize(at + bytes, '\0');
    board_.clock(tms, tms + bytes, reinterpret_cast<uint8_t *>(&answers[at]), bits);
    used = head + 2 * bytes;
    return Step::Done;
}

} // namespace zel::server
