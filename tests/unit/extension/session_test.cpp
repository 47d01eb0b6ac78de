// What the library receives from the session and target-open commands, and
// what they make of its answers.
#include <cstring>
#include <optional>

#include "fixture.h"

namespace {

using zelfake::Kind;

const char SESSION[] = "::lumenhawk::zeljtag_session";
const char TARGET[] = "::lumenhawk::zeljtag_target";

using SessionTest = ExtensionTest;

/* Tcl's own message for a text that is not a well-formed list. */
std::string listError(const std::string &text) {
    Tcl_Interp *interp = Tcl_CreateInterp();
    Tcl_Obj *obj = Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
    Tcl_IncrRefCount(obj);
    Tcl_Size length = 0;
    const std::string message =
        Tcl_ListObjLength(interp, obj, &length) == TCL_OK ? "(a well-formed list)" : Tcl_GetStringResult(interp);
    Tcl_DecrRefCount(obj);
    Tcl_DeleteInterp(interp);
    return message;
}

/* Both commands that take option lists: the words before the lists, the
 * library function, and where its option argument stands. */
struct OptionCommand {
    std::vector<std::string> head;
    const char *function;
    std::size_t optionArg;
};
const OptionCommand OPTION_COMMANDS[] = {
    {{SESSION, "create", "router"}, "ZelJtag_session_create", 2},
    {{TARGET, "open", "ZelHandle1", "target", "0"}, "ZelJtag_target_open", 4},
};

TEST_F(SessionTest, OptionListsAreFlattenedInOrder) {
    struct Case {
        std::vector<std::string> lists;
        bool arrayNull;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {{}, true, {}},
        // each word is one list argument, as the script's {a b} {} {c {d e}} give them
        {{""}, false, {}},
        {{"", " "}, false, {}},
        {{"a b", "", "c {d e}"}, false, {"a", "b", "c", "d e"}},
        {{"a b", "", "c"}, false, {"a", "b", "c"}},
        {{"x[y] $z \\n"}, false, {"x[y]", "$z", "\n"}},
    };
    for (const OptionCommand &command : OPTION_COMMANDS) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(command.function) + " with " + std::to_string(c.lists.size()) + " lists");
            zelfake::reset();
            std::vector<std::string> words = command.head;
            words.insert(words.end(), c.lists.begin(), c.lists.end());
            ASSERT_EQ(run(words).code, TCL_OK);
            const zelfake::Call *call = zelfake::last(command.function);
            ASSERT_NE(call, nullptr);
            const zelfake::Arg &options = (*call)[command.optionArg];
            ASSERT_EQ(options.kind, Kind::Options);
            EXPECT_EQ((*call)[command.optionArg - 1].number, c.entries.size()); // the count
            EXPECT_EQ(options.number, c.entries.size());
            EXPECT_EQ(options.null, c.arrayNull);
            EXPECT_EQ(options.list, c.entries);
        }
    }
}

TEST_F(SessionTest, AMalformedOptionListFailsWithTclsErrorAndCallsNothing) {
    for (const OptionCommand &command : OPTION_COMMANDS) {
        for (const std::vector<std::string> &lists :
             std::vector<std::vector<std::string>>{{"{a"}, {"a b", "x {y"}, {"\"a\"b"}}) {
            SCOPED_TRACE(std::string(command.function) + " " + lists.back());
            std::vector<std::string> words = command.head;
            words.insert(words.end(), lists.begin(), lists.end());
            const Outcome o = run(words);
            EXPECT_EQ(o.code, TCL_ERROR);
            EXPECT_EQ(o.result, listError(lists.back()));
            EXPECT_EQ(zelfake::count(command.function), 0u);
            EXPECT_EQ(ZelRT::ZelTcl_Globals::progressCallBackFunc, nullptr);
        }
    }
    EXPECT_TRUE(ZelRT::ZelTcl_Globals::messageRouterMap->empty());
}

TEST_F(SessionTest, CreateChoosesTheRouterAndRecordsItsName) {
    const std::pair<const char *, ZelJtag_MessageRouterFn> cases[] = {
        {"0", default_messageRouter}, {"myRouter", messageRouter}, {"00", messageRouter},
        {" 0", messageRouter},        {"", messageRouter},         {"r {a b}", messageRouter},
    };
    uint32_t handle = 10;
    for (const auto &[word, router] : cases) {
        SCOPED_TRACE(std::string("router '") + word + "'");
        zelfake::on("ZelJtag_session_create").numbers = {++handle};
        EXPECT_EQ(run({SESSION, "create", word}), ok("ZelHandle" + std::to_string(handle)));
        const zelfake::Call *call = zelfake::last("ZelJtag_session_create");
        EXPECT_EQ(call->router, router);
        EXPECT_EQ((*call)[3].number, 0u); // the handle variable starts at 0
        EXPECT_EQ((*call)[3].kind, Kind::NumberOut);
        ASSERT_NE(routerOf(handle), nullptr);
        EXPECT_STREQ(routerOf(handle), word);
    }
}

TEST_F(SessionTest, HandlesWithBit31ShowAMinusSignAndReadBack) {
    zelfake::on("ZelJtag_session_create").numbers = {4294967295u};
    EXPECT_EQ(run({SESSION, "create", "0"}), ok("ZelHandle-1"));
    zelfake::on("ZelJtag_session_create").numbers = {0x80000000u};
    EXPECT_EQ(run({SESSION, "create", "0"}), ok("ZelHandle-2147483648"));
    for (const char *text : {"ZelHandle-1", "ZelHandle4294967295"}) {
        EXPECT_EQ(run({SESSION, "get_target_count", text}), ok("0"));
        EXPECT_EQ(zelfake::last("ZelJtag_session_getTargetCount")->args[0].number, 4294967295u);
    }
}

TEST_F(SessionTest, RouterNamesLiveFromCreateToASuccessfulDestroy) {
    zelfake::on("ZelJtag_session_create").numbers = {7};
    zelfake::on("ZelJtag_session_create").hook = [this](zelfake::Call &) {
        EXPECT_EQ(routerOf(7), nullptr) << "recorded before the library created the session";
    };
    ASSERT_EQ(run({SESSION, "create", "first"}), ok("ZelHandle7"));
    zelfake::on("ZelJtag_session_create").hook = nullptr;
    ASSERT_EQ(run({SESSION, "create", "second"}), ok("ZelHandle7")); // the same handle again: replaced
    EXPECT_STREQ(routerOf(7), "second");

    zelfake::on("ZelJtag_session_destroy").status = 0x80000002u;
    EXPECT_EQ(run({SESSION, "destroy", "ZelHandle7"}),
              error("Status returned ZEL_FAILURE", "ZEL_FAILURE 2 ZEL_RESULT_CODE_INVALID_HANDLE"));
    EXPECT_STREQ(routerOf(7), "second");

    zelfake::on("ZelJtag_session_destroy").status = 0;
    zelfake::on("ZelJtag_session_destroy").hook = [this](zelfake::Call &) {
        EXPECT_STREQ(routerOf(7), "second") << "messages sent while the session is destroyed find the name";
    };
    EXPECT_EQ(run({SESSION, "destroy", "ZelHandle7"}), ok());
    EXPECT_EQ(routerOf(7), nullptr);
    zelfake::on("ZelJtag_session_destroy").hook = nullptr;
    EXPECT_EQ(run({SESSION, "destroy", "ZelHandle7"}), ok()); // no entry is no error
    EXPECT_EQ(zelfake::last("ZelJtag_session_destroy")->args[0].number, 7u);
}

TEST_F(SessionTest, AFailedCreateRecordsNothing) {
    zelfake::on("ZelJtag_session_create").numbers = {8};
    zelfake::on("ZelJtag_session_create").status = 0x8000000Au;
    EXPECT_EQ(run({SESSION, "create", "r", "{a b}"}),
              error("Status returned ZEL_FAILURE", "ZEL_FAILURE 10 ZEL_RESULT_CODE_NO_ATTACHED_CABLE"));
    EXPECT_EQ(routerOf(8), nullptr);
}

TEST_F(SessionTest, ApiVersionIsAnIntegerAndA128ByteText) {
    zelfake::Reply &reply = zelfake::on("ZelJtag_session_getAPIVersion");
    reply.numbers = {0xFFFFFFFEu};
    reply.texts = {"v2 [beta]"};
    EXPECT_EQ(run({SESSION, "get_api_version"}), ok("-2 {v2 [beta]}"));
    const zelfake::Call *call = zelfake::last("ZelJtag_session_getAPIVersion");
    EXPECT_EQ((*call)[0].number, 0u);
    EXPECT_EQ((*call)[1].number, 128u);
    EXPECT_EQ((*call)[2].number, 128u);

    reply.texts = {std::string(200, 'v')};
    reply.textsWithoutNul = true; // the text is taken no further than its buffer
    EXPECT_EQ(value("string length [lindex [::lumenhawk::zeljtag_session get_api_version] 1]"), "128");
}

TEST_F(SessionTest, SendMessagePassesItsArgumentsAndReturnsNothing) {
    EXPECT_EQ(run({SESSION, "send_message", "ZelHandle3", "256", "no [cable] $here"}), ok());
    const zelfake::Call *call = zelfake::last("ZelJtag_session_sendMessage");
    EXPECT_EQ((*call)[0].number, 3u);
    EXPECT_EQ((*call)[1].number, 256u);
    EXPECT_EQ((*call)[2].text, "no [cable] $here");
    EXPECT_EQ(run({SESSION, "send_message", "ZelHandle3", "-256", "x"}),
              error("Usage: ::lumenhawk::zeljtag_session send_message handle msgType msg"));
}

TEST_F(SessionTest, TargetCountAndXmlSize) {
    zelfake::on("ZelJtag_session_getTargetCount").numbers = {2};
    EXPECT_EQ(run({SESSION, "get_target_count", "ZelHandle1"}), ok("2"));
    EXPECT_EQ(zelfake::last("ZelJtag_session_getTargetCount")->args[1].number, 0u);

    zelfake::on("ZelJtag_session_getTargetXMLSizeByIndex").numbers = {4096};
    EXPECT_EQ(run({SESSION, "get_target_xml_size_by_index", "ZelHandle1", "5"}), ok("4096"));
    const zelfake::Call *call = zelfake::last("ZelJtag_session_getTargetXMLSizeByIndex");
    EXPECT_EQ((*call)[1].number, 5u);
    EXPECT_EQ((*call)[2].number, 0u);
}

TEST_F(SessionTest, TargetByIndexTakesEachTextUpToItsNulAndItsBuffer) {
    struct Case {
        const char *xmlBufLen;
        std::string xml;
        bool withoutNul;
        std::string first; // expected first element
    };
    const Case cases[] = {
        {"64", "<t/>", false, "<t/>"},
        {"0", "<t/>", false, ""},
        {"4", "<target/>", true, "<tar"}, // no NUL: never beyond xmlBufLen bytes
        {"1", "x", false, ""},            // room for the NUL only
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xmlBufLen);
        zelfake::Reply &reply = zelfake::on("ZelJtag_session_getTargetByIndex");
        // Without NUL, the other two texts fill their buffers.
        reply.texts = {c.xml, c.withoutNul ? std::string(1024, 'n') : "name",
                       c.withoutNul ? std::string(1024, 'd') : "description"};
        reply.textsWithoutNul = c.withoutNul;
        reply.numbers = {0xFFFFFFFFu};
        const Outcome o = run({SESSION, "get_target_by_index", "ZelHandle2", "3", c.xmlBufLen});
        ASSERT_EQ(o.code, TCL_OK) << o.result;
        EXPECT_EQ(value("lindex {" + o.result + "} 0"), c.first);
        if (!c.withoutNul) {
            EXPECT_EQ(value("lrange {" + o.result + "} 1 end"), "name description -1");
        }
        const zelfake::Call *call = zelfake::last("ZelJtag_session_getTargetByIndex");
        EXPECT_EQ((*call)[1].number, 3u);
        EXPECT_EQ((*call)[2].number, std::stoul(c.xmlBufLen));
        EXPECT_EQ((*call)[3].number, std::stoul(c.xmlBufLen));
        EXPECT_EQ((*call)[4].number, 1024u);
        EXPECT_EQ((*call)[6].number, 1024u);
        EXPECT_EQ((*call)[8].number, 0u);
    }
    zelfake::Reply &reply = zelfake::on("ZelJtag_session_getTargetByIndex");
    reply.texts = {"", std::string(1500, 'n'), std::string(1500, 'd')};
    reply.textsWithoutNul = true;
    EXPECT_EQ(value("lmap e [lrange [::lumenhawk::zeljtag_session get_target_by_index ZelHandle2 0 0] 1 2] "
                    "{string length $e}"),
              "1024 1024");
}

} // namespace
