// What the library receives from the TAP commands: chain configuration,
// navigation, and the shifts with their hex arguments and options.
#include <optional>

#include "fixture.h"

namespace {

const char TAP[] = "::lumenhawk::zeljtag_tap";

using TapTest = ExtensionTest;

TEST_F(TapTest, ChainConfiguration) {
    struct Case {
        std::vector<std::string> args; // after the command word
        const char *function;
        std::vector<uint32_t> received; // every argument's number (capacities for text buffers)
        std::vector<uint32_t> reply;
        std::string result;
    };
    const Case cases[] = {
        {{"autodetect_chain", "ZelHandle1", "2"}, "ZelJtag_tap_autodetectChain", {1, 2}, {}, ""},
        {{"interrogate_chain", "ZelHandle1", "0"}, "ZelJtag_tap_interrogateChain", {1, 0}, {}, ""},
        {{"get_device_count", "ZelHandle1"}, "ZelJtag_tap_getDeviceCount", {1, 0}, {3}, "3"},
        {{"set_device_count", "ZelHandle1", "4"}, "ZelJtag_tap_setDeviceCount", {1, 4}, {}, ""},
        {{"get_irlength", "ZelHandle1", "2"}, "ZelJtag_tap_getIRLength", {1, 2, 0}, {0xFFFFFFF8u}, "-8"},
        {{"set_irlength", "ZelHandle1", "2", "6"}, "ZelJtag_tap_setIRLength", {1, 2, 6}, {}, ""},
        {{"get_bypass_cmd", "ZelHandle1", "1"}, "ZelJtag_tap_getBypassCmd", {1, 1, 33, 33}, {}, "111111"},
        {{"get_device_idcode", "ZelHandle1", "1"}, "ZelJtag_tap_getDeviceIdcode", {1, 1, 128, 128}, {}, "111111"},
        {{"set_bypass_cmd", "ZelHandle1", "1", "11"}, "ZelJtag_tap_setBypassCmd", {1, 1, 0}, {}, ""},
        {{"set_device_idcode", "ZelHandle1", "0", "0x1234"}, "ZelJtag_tap_setDeviceIdcode", {1, 0, 0}, {}, ""},
        {{"navigate", "ZelHandle1", "12", "3", "4294967295"}, "ZelJtag_tap_navigate", {1, 12, 3, 4294967295u}, {},
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        zelfake::reset();
        zelfake::on(c.function).numbers = c.reply;
        zelfake::on(c.function).texts = {"111111"};
        EXPECT_EQ(run(TAP, c.args), ok(c.result));
        const zelfake::Call *call = zelfake::last(c.function);
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(numbersOf(*call), c.received);
        if (call->args.size() == 3 && call->args[2].kind == zelfake::Kind::Text) {
            EXPECT_EQ(call->args[2].text, c.args[3]); // as typed
        }
    }
}

TEST_F(TapTest, TextGettersStopAtTheirBuffer) {
    for (auto [word, function, room] : {std::tuple{"get_bypass_cmd", "ZelJtag_tap_getBypassCmd", 33},
                                        std::tuple{"get_device_idcode", "ZelJtag_tap_getDeviceIdcode", 128}}) {
        zelfake::Reply &reply = zelfake::on(function);
        reply.texts = {std::string(200, 'x')};
        EXPECT_EQ(run({TAP, word, "ZelHandle1", "0"}), ok(std::string(room - 1, 'x')));
        reply.textsWithoutNul = true;
        EXPECT_EQ(run({TAP, word, "ZelHandle1", "0"}), ok(std::string(room, 'x')));
    }
}

/* A shift variant: its word, its library function, whether it takes a
 * device index. */
struct Shift {
    const char *word;
    const char *function;
    bool device;
};
const Shift SHIFTS[] = {
    {"shift_chain_ir", "ZelJtag_tap_shiftChainIR", false},
    {"shift_device_ir", "ZelJtag_tap_shiftDeviceIR", true},
    {"shift_chain_dr", "ZelJtag_tap_shiftChainDR", false},
    {"shift_device_dr", "ZelJtag_tap_shiftDeviceDR", true},
};

class ShiftTest : public ExtensionTest {
protected:
    /* The shift with handle 9, device 3, mode 1, exit state 2, no progress. */
    Outcome shift(const Shift &s, const std::string &bitCount, const std::string &tdi,
                  const std::vector<std::string> &options = {}) {
        std::vector<std::string> words = {TAP, s.word, "ZelHandle9"};
        if (s.device) words.push_back("3");
        for (const char *w : {"1", "2", "0"}) words.push_back(w);
        words.push_back(bitCount);
        words.push_back(tdi);
        words.insert(words.end(), options.begin(), options.end());
        return run(words);
    }
    /* Argument i of a shift call, counted as for the chain variants. */
    static const zelfake::Arg &arg(const zelfake::Call &call, const Shift &s, std::size_t i) {
        return call[i == 0 || !s.device ? i : i + 1];
    }
};

TEST_F(ShiftTest, EachVariantPassesItsArgumentsInOrder) {
    for (const Shift &s : SHIFTS) {
        SCOPED_TRACE(s.word);
        zelfake::on(s.function).bytes = std::string("\x34\xF2", 2);
        EXPECT_EQ(shift(s, "12", "ABC"), ok("0234")); // the unused top bits of the TDO buffer are not shown
        const zelfake::Call *call = zelfake::last(s.function);
        ASSERT_NE(call, nullptr);
        ASSERT_EQ(call->args.size(), s.device ? 10u : 9u);
        EXPECT_EQ((*call)[0].number, 9u);
        if (s.device) {
            EXPECT_EQ((*call)[1].number, 3u);
        }
        EXPECT_EQ(arg(*call, s, 1).number, 1u);
        EXPECT_EQ(arg(*call, s, 2).number, 2u);
        EXPECT_TRUE(arg(*call, s, 3).null); // progress
        EXPECT_EQ(arg(*call, s, 4).number, 12u);
        EXPECT_EQ(arg(*call, s, 5).bytes, "\xBC\xFA"); // "FABC", low byte first
        EXPECT_EQ(arg(*call, s, 6).number, 2u);        // the TDO buffer's size
        EXPECT_EQ(arg(*call, s, 6).bytes, std::string(2, '\0'));
        EXPECT_TRUE(arg(*call, s, 7).null);
        EXPECT_TRUE(arg(*call, s, 8).null);
    }
}

TEST_F(ShiftTest, OptionsAfterTheTdiData) {
    struct Case {
        std::vector<std::string> options;
        std::optional<std::string> tdiMask, tdoMask; // nullopt: a null pointer
        std::string tdoPreset;
    };
    const std::string zero(1, '\0');
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt, zero},
        {{"-hextdimask", "0F"}, "\x0F", std::nullopt, zero},
        {{"-hextdomask", "F0", "-hextdimask", "0F"}, "\x0F", "\xF0", zero},
        {{"-hextdimask", "01", "-hextdimask", "02"}, "\x02", std::nullopt, zero},
        {{"-hextdobuf", "7E"}, std::nullopt, std::nullopt, "\x7E"},
        {{"-hextdimask", "1", "-hextdomask", "8", "-hextdobuf", "ABC"}, "\x01", "\xF8", "\xBC"},
        // other words are skipped one at a time, and the next word is read as a word
        {{"-bogus", "-hextdimask", "0F"}, "\x0F", std::nullopt, zero},
        {{"-HEXTDIMASK", "0F"}, std::nullopt, std::nullopt, zero},
        {{"-hextdimask ", "0F"}, std::nullopt, std::nullopt, zero},
        {{"-bogus", "0F", "-hextdomask", "3C"}, std::nullopt, "\x3C", zero},
        {{"x", "-hextdobuf", "11", "y"}, std::nullopt, std::nullopt, "\x11"},
    };
    const Shift &s = SHIFTS[2];
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        zelfake::on(s.function).bytes = "\x5A";
        EXPECT_EQ(shift(s, "8", "A5", c.options), ok("5A"));
        const zelfake::Call *call = zelfake::last(s.function);
        ASSERT_NE(call, nullptr);
        EXPECT_EQ((*call)[5].bytes, "\xA5");
        EXPECT_EQ((*call)[7].null, !c.tdiMask);
        if (c.tdiMask) {
            EXPECT_EQ((*call)[7].bytes, *c.tdiMask);
        }
        EXPECT_EQ((*call)[8].null, !c.tdoMask);
        if (c.tdoMask) {
            EXPECT_EQ((*call)[8].bytes, *c.tdoMask);
        }
        EXPECT_EQ((*call)[6].bytes, c.tdoPreset);
    }
}

TEST_F(ShiftTest, BadOptionsFailBeforeTheLibraryIsCalled) {
    const std::string usage = std::string("Usage: ::lumenhawk::zeljtag_tap shift_chain_dr handle shiftMode exitState "
                                          "progressFunc bitCount hextdibuf (optional: -hextdimask hextdimask "
                                          "-hextdomask hextdomask -hextdobuf hextdobuf)");
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-hextdimask"}, "-hextdimask requires argument"},
        {{"-hextdomask"}, "-hextdomask requires argument"},
        {{"-hextdobuf"}, "-hextdobuf requires argument"},
        {{"-hextdimask", "01", "-hextdimask"}, "-hextdimask requires argument"},
        {{"-bogus", "-hextdobuf"}, "-hextdobuf requires argument"},
        {{"-hextdimask", "-hextdomask", "0F"}, usage}, // the value is the next word, whatever it is
        {{"-hextdomask", "G0"}, usage},
        {{"a", "b", "c", "d", "e", "f", "g"}, wrongArgs(usage.substr(7))},
    };
    for (const auto &[options, message] : cases) {
        SCOPED_TRACE(::testing::PrintToString(options));
        EXPECT_EQ(shift(SHIFTS[2], "8", "A5", options).result, message);
    }
    EXPECT_EQ(shift(SHIFTS[2], "8", "A5", {"a", "b", "c", "d", "e", "f"}).code, TCL_OK); // six words still fit
    EXPECT_EQ(zelfake::count(SHIFTS[2].function), 1u);
}

TEST_F(ShiftTest, OptionWordsInPositionalPlacesAreReadAsThoseArguments) {
    // as progressFunc: a procedure name
    EXPECT_EQ(run({TAP, "shift_chain_ir", "ZelHandle1", "0", "0", "-hextdimask", "8", "A5"}).code, TCL_OK);
    EXPECT_EQ(zelfake::last("ZelJtag_tap_shiftChainIR")->progress, progressCallBack);
    // as bitCount or hextdibuf: not a number, not hex
    const std::string usage = "Usage: ::lumenhawk::zeljtag_tap shift_chain_ir handle shiftMode exitState "
                              "progressFunc bitCount hextdibuf (optional: -hextdimask hextdimask -hextdomask "
                              "hextdomask -hextdobuf hextdobuf)";
    EXPECT_EQ(run({TAP, "shift_chain_ir", "ZelHandle1", "0", "0", "0", "-hextdimask", "A5"}), error(usage));
    EXPECT_EQ(run({TAP, "shift_chain_ir", "ZelHandle1", "0", "0", "0", "8", "-hextdimask", "0F"}), error(usage));
    EXPECT_EQ(zelfake::count("ZelJtag_tap_shiftChainIR"), 1u);
}

TEST_F(ShiftTest, ZeroBitsShiftNothingAndReturnNothing) {
    zelfake::on("ZelJtag_tap_shiftChainDR").bytes = "\xFF";
    EXPECT_EQ(shift(SHIFTS[2], "0", "not hex", {"-hextdimask", "zz"}), ok());
    const zelfake::Call *call = zelfake::last("ZelJtag_tap_shiftChainDR");
    EXPECT_EQ((*call)[4].number, 0u);
    EXPECT_EQ((*call)[5].bytes, "");
    EXPECT_EQ((*call)[6].number, 0u);
    EXPECT_FALSE((*call)[7].null);
}

TEST_F(ShiftTest, AWideShiftKeepsEveryBit) {
    // 1000 bits: 250 hex digits, sign-extended from a short text
    zelfake::on("ZelJtag_tap_shiftChainDR").hook = [](zelfake::Call &call) {
        zelfake::on("ZelJtag_tap_shiftChainDR").bytes = call[5].bytes; // loop TDI back to TDO
    };
    EXPECT_EQ(shift(SHIFTS[2], "1000", "8123"), ok(std::string(246, 'F') + "8123"));
    EXPECT_EQ(zelfake::last("ZelJtag_tap_shiftChainDR")->args[5].bytes.size(), 125u);
}

} // namespace
