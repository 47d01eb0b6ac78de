// The argument reader's count check and typed getters.
#include <climits>
#include <cmath>
#include <functional>
#include <optional>

#include "Zel_ByteBuffer.h"
#include "fixture.h"
#include "zeltcl/Zel_TclArgs.h"

using ZelRT::Zel_TclArgs;

namespace {

const char USAGE[] = "cmd sub value";
const std::string USAGE_MESSAGE = std::string("Usage: ") + USAGE;

/* Argument objects for a reader, released with the fixture. */
class ArgsTest : public ExtensionTest {
protected:
    std::vector<Tcl_Obj *> objs;

    void TearDown() override {
        for (Tcl_Obj *o : objs) Tcl_DecrRefCount(o);
        ExtensionTest::TearDown();
    }
    Tcl_Obj *const *words(std::initializer_list<std::string> list) {
        const std::size_t first = objs.size();
        for (const std::string &w : list) {
            objs.push_back(Tcl_NewStringObj(w.data(), static_cast<int>(w.size())));
            Tcl_IncrRefCount(objs.back());
        }
        return objs.data() + first;
    }
    /* A reader over {cmd sub text}, the text at index 2. */
    Zel_TclArgs reader(const std::string &text) { return Zel_TclArgs(interp, 3, words({"cmd", "sub", text}), USAGE, 3, 3); }

    /* Each case: the text, and the value it gives or nullopt for the usage failure. */
    template <class T> void check(const char *getter, T (Zel_TclArgs::*get)(Tcl_Size) const,
                                  const std::vector<std::pair<std::string, std::optional<T>>> &cases) {
        for (const auto &[text, expected] : cases) {
            SCOPED_TRACE(std::string(getter) + "('" + text + "')");
            Zel_TclArgs args = reader(text);
            if (expected) {
                EXPECT_EQ((args.*get)(2), *expected);
            } else {
                EXPECT_LOGIC_ERROR((args.*get)(2), USAGE_MESSAGE);
            }
        }
    }
};

TEST_F(ArgsTest, CountBoundsAreInclusiveAndFailWithTclsMessage) {
    Tcl_Obj *const *objv = words({"a", "b", "c", "d", "e"});
    for (int objc = 2; objc <= 5; ++objc) {
        SCOPED_TRACE(objc);
        Tcl_ResetResult(interp);
        if (objc >= 3 && objc <= 4) {
            EXPECT_NO_THROW(Zel_TclArgs(interp, objc, objv, USAGE, 3, 4));
            EXPECT_STREQ(Tcl_GetStringResult(interp), "");
        } else {
            // The thrown message is the interpreter's result, so the handler's catch keeps it.
            EXPECT_LOGIC_ERROR(Zel_TclArgs(interp, objc, objv, USAGE, 3, 4), wrongArgs(USAGE));
            EXPECT_EQ(std::string(Tcl_GetStringResult(interp)), wrongArgs(USAGE));
        }
    }
    EXPECT_NO_THROW(Zel_TclArgs(interp, 5, objv, USAGE, 2, INT_MAX));
}

TEST_F(ArgsTest, EveryGetterRejectsIndexesOutsideTheArguments) {
    ZelRT::ZEL_CSTR_HASH_MAP *noMap = nullptr;
    Tcl_Size n = 0;
    const std::vector<std::pair<const char *, std::function<void(const Zel_TclArgs &, int)>>> getters = {
        {"getCStrArg", [](const Zel_TclArgs &a, int i) { a.getCStrArg(i); }},
        {"getByteArrayArg", [&](const Zel_TclArgs &a, int i) { a.getByteArrayArg(i, &n); }},
        {"getTclListArg exact", [](const Zel_TclArgs &a, int i) { a.getTclListArg(i, 0); }},
        {"getTclListArg range", [&](const Zel_TclArgs &a, int i) { a.getTclListArg(i, &n, 0, 5); }},
        {"getIntArg", [](const Zel_TclArgs &a, int i) { a.getIntArg(i); }},
        {"getUIntArg", [](const Zel_TclArgs &a, int i) { a.getUIntArg(i); }},
        {"getDoubleArg", [](const Zel_TclArgs &a, int i) { a.getDoubleArg(i); }},
        {"getULongLongArg", [](const Zel_TclArgs &a, int i) { a.getULongLongArg(i); }},
        {"getHexUIntArg", [](const Zel_TclArgs &a, int i) { a.getHexUIntArg(i); }},
        {"getSessionHandleArg", [](const Zel_TclArgs &a, int i) { a.getSessionHandleArg(i); }},
        {"getHexBuffer", [](const Zel_TclArgs &a, int i) { delete a.getHexBuffer(i, 8); }},
        {"getTclArrayArg", [&](const Zel_TclArgs &a, int i) { a.getTclArrayArg(i, noMap); }},
    };
    Zel_TclArgs args = reader("1");
    for (const auto &[name, get] : getters) {
        for (int index : {-1, 3, INT_MIN}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(index));
            EXPECT_LOGIC_ERROR(get(args, index), USAGE_MESSAGE);
        }
    }
}

TEST_F(ArgsTest, UnsignedNumbers) {
    check<unsigned>("getUIntArg", &Zel_TclArgs::getUIntArg,
                    {{"", 0u},
                     {"007", 7u},
                     {"2147483647", 2147483647u},
                     {"4294967295", 4294967295u},
                     {"4294967296", std::nullopt},
                     {"99999999999999999999999", std::nullopt},
                     {"-1", std::nullopt},
                     {"+1", std::nullopt},
                     {" 1", std::nullopt},
                     {"1 ", std::nullopt},
                     {"0x10", std::nullopt},
                     {"\xd9\xa1", std::nullopt}}); // a non-ASCII digit
}

TEST_F(ArgsTest, SignedNumbers) {
    check<int>("getIntArg", &Zel_TclArgs::getIntArg,
               {{"-5", -5},
                {"5-", 5},
                {"", 0},
                {"12-3", 12},
                {"--5", 0},
                {"-", 0},
                {"2147483647", INT_MAX},
                {"-2147483648", INT_MIN},
                {"2147483648", std::nullopt},
                {"-2147483649", std::nullopt},
                {"+5", std::nullopt},
                {"5a", std::nullopt}});
}

TEST_F(ArgsTest, Doubles) {
    check<double>("getDoubleArg", &Zel_TclArgs::getDoubleArg,
                  {{".5", 0.5},
                   {"5.", 5.0},
                   {"1.5", 1.5},
                   {"1.2.3", 1.2},
                   {".", 0.0},
                   {"", 0.0},
                   {"..5", 0.0},
                   {"-1", std::nullopt},
                   {"1e3", std::nullopt},
                   {"+1", std::nullopt}});
}

TEST_F(ArgsTest, UnsignedLongLongsWrap) {
    check<unsigned long long>("getULongLongArg", &Zel_TclArgs::getULongLongArg,
                              {{"18446744073709551615", 18446744073709551615ull},
                               {"18446744073709551616", 0ull},
                               {"18446744073709551617", 1ull},
                               {"", 0ull},
                               {"42", 42ull},
                               {"-0", std::nullopt},
                               {"1.0", std::nullopt}});
}

TEST_F(ArgsTest, HexNumbers) {
    check<unsigned>("getHexUIntArg", &Zel_TclArgs::getHexUIntArg,
                    {{"0x1F", 31u},
                     {"0X1f", 31u},
                     {"1f", 31u},
                     {"0x", 0u},
                     {"", 0u},
                     {"123456789", 0x23456789u},
                     {"FFFFFFFF", 0xFFFFFFFFu},
                     {"x1F", std::nullopt},
                     {"0x0x1", std::nullopt},
                     {"1G", std::nullopt}});
}

TEST_F(ArgsTest, SessionHandles) {
    check<unsigned>("getSessionHandleArg", &Zel_TclArgs::getSessionHandleArg,
                    {{"ZelHandle3", 3u},
                     {"ZelHandle", 0u},
                     {"ZelHandle12x", 12u},
                     {"ZelHandle 7", 7u},
                     {"ZelHandle+7", 7u},
                     {"ZelHandle-1", 4294967295u},
                     {"ZelHandle4294967295", 4294967295u},
                     {"ZelHandle-2147483648", 0x80000000u},
                     {"ZelHandle4294967296", std::nullopt},
                     {"ZelHandle-2147483649", std::nullopt},
                     {"zelhandle3", std::nullopt},
                     {"3", std::nullopt},
                     {" ZelHandle3", std::nullopt}});
}

TEST_F(ArgsTest, TextsAndBytesComeFromTheArgument) {
    Zel_TclArgs args = reader("ab\xc3\xa9");
    EXPECT_STREQ(args.getCStrArg(2), "ab\xc3\xa9");
    Tcl_Size count = -1;
    const unsigned char *bytes = args.getByteArrayArg(2, &count);
    ASSERT_EQ(count, 3); // a, b and the byte 0xE9
    EXPECT_EQ(bytes[2], 0xE9);
}

TEST_F(ArgsTest, BytesRefuseACharacterAboveFFAndNameIt) {
    // Tcl 8.6 would keep the low 8 bits of such a character, Tcl 9 gives no
    // bytes at all: both refuse it the same way.
    const std::pair<std::string, std::string> refused[] = {
        {"ab\xc4\x80", "expected byte sequence but character 2 was '\xc4\x80' (U+000100)"},
        {"\xe2\x82\xac\xc4\x80", "expected byte sequence but character 0 was '\xe2\x82\xac' (U+0020AC)"},
        {"\xc3\xbf\xc3\xa9x\xe5\x90\x8d", "expected byte sequence but character 3 was '\xe5\x90\x8d' (U+00540D)"},
    };
    for (const auto &[text, message] : refused) {
        Zel_TclArgs args = reader(text);
        Tcl_Size count = -1;
        EXPECT_LOGIC_ERROR(args.getByteArrayArg(2, &count), message);
        EXPECT_EQ(count, -1);
        EXPECT_STREQ(args.getCStrArg(2), text.c_str()); // the value itself is unchanged
    }
    // U+00FF is still a byte, and a byte array is bytes whatever they hold.
    Tcl_Size count = -1;
    const unsigned char *bytes = reader("\xc3\xbf").getByteArrayArg(2, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(bytes[0], 0xFF);
    const unsigned char raw[3] = {0xC4, 0x80, 0x00};
    Tcl_Obj *const argv[3] = {Tcl_NewStringObj("cmd", -1), Tcl_NewStringObj("sub", -1), Tcl_NewByteArrayObj(raw, 3)};
    for (Tcl_Obj *o : argv) {
        Tcl_IncrRefCount(o);
        objs.push_back(o);
    }
    bytes = Zel_TclArgs(interp, 3, argv, USAGE, 3, 3).getByteArrayArg(2, &count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes), 3), std::string("\xc4\x80\0", 3));
}

TEST_F(ArgsTest, Lists) {
    Tcl_Size count = -1;
    Zel_TclArgs two = reader("a b");
    Tcl_Obj **elements = two.getTclListArg(2, 2);
    EXPECT_STREQ(Tcl_GetString(elements[1]), "b");
    EXPECT_LOGIC_ERROR(reader("a b c").getTclListArg(2, 2), USAGE_MESSAGE);
    EXPECT_LOGIC_ERROR(reader("{a").getTclListArg(2, 2), USAGE_MESSAGE);

    // An ill-formed list counts as empty, and leaves no message behind.
    Tcl_ResetResult(interp);
    reader("{a").getTclListArg(2, &count, 0, 5);
    EXPECT_EQ(count, 0);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "");
    reader("a b c").getTclListArg(2, &count, 3, 3);
    EXPECT_EQ(count, 3);
    EXPECT_NO_THROW(reader("a").getTclListArg(2, nullptr, 1, 1));
    EXPECT_LOGIC_ERROR(reader("a b c").getTclListArg(2, &count, 0, 2), USAGE_MESSAGE);
    EXPECT_LOGIC_ERROR(reader("").getTclListArg(2, &count, 1, 5), USAGE_MESSAGE);
}

TEST_F(ArgsTest, CopiesKeepTheirOwnMessage) {
    auto original = std::make_unique<Zel_TclArgs>(interp, 3, words({"cmd", "sub", "x"}), USAGE, 3, 3);
    Zel_TclArgs copy(*original);
    original.reset();
    EXPECT_EQ(copy.usage, USAGE);
    EXPECT_EQ(copy.usageMessage, USAGE_MESSAGE);
    EXPECT_EQ(copy.objc, 3);
    EXPECT_LOGIC_ERROR(copy.getUIntArg(2), USAGE_MESSAGE);
}

TEST(RegisterRead, StoresOneAndReturnsZero) {
    unsigned value = 77;
    char text[4] = "abc";
    EXPECT_EQ(ZelRT::Zel_registerRead(-3, &value, text, 9u), 0u);
    EXPECT_EQ(value, 1u);
    EXPECT_STREQ(text, "abc");
}

} // namespace
