/*
 * Recursive-descent reader of a BSDL entity. The statements of the entity
 * are read first, keeping the values of the attributes we use; those are
 * decoded once the whole entity is in, so that their order in the file does
 * not matter (opcodes need INSTRUCTION_LENGTH, cells need BOUNDARY_LENGTH).
 */
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bsdl/Bsdl.h"
#include "bsdl/Lexer.h"

namespace zel::bsdl {

namespace {

constexpr int MAX_INSTRUCTION_LENGTH = 4096;
constexpr int MAX_BOUNDARY_LENGTH = 1000000;

const char *const ENTITY_ATTRIBUTES[] = {
    "INSTRUCTION_LENGTH", "INSTRUCTION_OPCODE", "INSTRUCTION_CAPTURE", "IDCODE_REGISTER",
    "USERCODE_REGISTER",  "BOUNDARY_LENGTH",    "BOUNDARY_REGISTER",
};

const char *const CELL_FUNCTIONS[] = {
    "INPUT", "OUTPUT2", "OUTPUT3", "CONTROL", "CONTROLR", "INTERNAL", "CLOCK", "BIDIR", "OBSERVE_ONLY",
};

const char *const DISABLE_RESULTS[] = {"Z", "WEAK0", "WEAK1", "PULL0", "PULL1", "KEEPER"};

template <std::size_t N> bool oneOf(std::string_view word, const char *const (&list)[N]) {
    for (const char *item : list)
        if (equalsNoCase(word, item))
            return true;
    return false;
}

/* A decimal whole number of at most 9 digits; -1 when the text is not one. */
int wholeNumber(std::string_view text) {
    if (text.empty() || text.size() > 9)
        return -1;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

/* An attribute value as written: strings joined with '&', or one token. */
struct Value {
    int line = 0; // of the attribute's name
    bool isString = false;
    StringValue strings;
    Token token;
};

class Parser {
public:
    Parser(std::string_view text, const std::string &file) : file_(file), tokens_(tokenize(text, file)) {}

    Device run() {
        expectKeyword("entity");
        const Token &name = expectName("the entity name");
        device_.entity = std::string(name.text);
        expectKeyword("is");
        for (;;) {
            const Token &t = peek();
            if (isKeyword(t, "end"))
                break;
            if (isKeyword(t, "generic"))
                parseGeneric();
            else if (isKeyword(t, "port"))
                parsePorts();
            else if (isKeyword(t, "use"))
                parseUse();
            else if (isKeyword(t, "constant"))
                parseConstant();
            else if (isKeyword(t, "attribute"))
                parseAttribute();
            else
                fail(t, "expected a generic, port, use, constant or attribute statement, found " + describe(t));
        }
        const Token &end = next();
        acceptKeyword("entity");
        if (peek().kind == TokenKind::Name) {
            const Token &endName = next();
            if (!equalsNoCase(endName.text, device_.entity))
                fail(endName, "'end " + std::string(endName.text) + "' closes entity " + device_.entity);
        }
        expectSymbol(";");
        if (peek().kind != TokenKind::End)
            fail(peek(), "text after the end of entity " + device_.entity + ": " + describe(peek()));
        decode(end.line);
        return std::move(device_);
    }

private:
    struct PinMapValue {
        std::string name;
        int line;
        StringValue strings;
    };

    // ---- tokens ----
    const Token &peek() const { return tokens_[pos_]; }
    const Token &next() {
        const Token &t = tokens_[pos_];
        if (t.kind != TokenKind::End)
            ++pos_;
        return t;
    }
    static bool isKeyword(const Token &t, const char *word) {
        return t.kind == TokenKind::Name && equalsNoCase(t.text, word);
    }
    static bool isSymbol(const Token &t, const char *symbol) { return t.kind == TokenKind::Symbol && t.text == symbol; }
    bool acceptKeyword(const char *word) {
        if (!isKeyword(peek(), word))
            return false;
        next();
        return true;
    }
    void expectKeyword(const char *word) {
        if (!acceptKeyword(word))
            fail(peek(), std::string("expected '") + word + "', found " + describe(peek()));
    }
    const Token &expectName(const char *what) {
        if (peek().kind != TokenKind::Name)
            fail(peek(), std::string("expected ") + what + ", found " + describe(peek()));
        return next();
    }
    bool acceptSymbol(const char *symbol) {
        if (!isSymbol(peek(), symbol))
            return false;
        next();
        return true;
    }
    void expectSymbol(const char *symbol) {
        if (!acceptSymbol(symbol))
            fail(peek(), std::string("expected '") + symbol + "', found " + describe(peek()));
    }
    int expectWholeNumber(const char *what) {
        const Token &t = peek();
        int value = t.kind == TokenKind::Number ? wholeNumber(t.text) : -1;
        if (value < 0)
            fail(t, std::string("expected ") + what + ", found " + describe(t));
        next();
        return value;
    }
    [[noreturn]] void fail(const Token &at, const std::string &reason) const {
        throw ParseError(file_, at.line, reason);
    }
    [[noreturn]] void fail(int line, const std::string &reason) const { throw ParseError(file_, line, reason); }

    // ---- statements ----

    // generic (PHYSICAL_PIN_MAP : string := "NAME");
    void parseGeneric() {
        next();
        expectSymbol("(");
        do {
            const Token &name = expectName("a generic name");
            expectSymbol(":");
            expectName("the generic's type");
            if (acceptSymbol(":=")) {
                const Token &value = next();
                if (value.kind == TokenKind::End || value.kind == TokenKind::Symbol)
                    fail(value, "expected the generic's default, found " + describe(value));
                if (equalsNoCase(name.text, "PHYSICAL_PIN_MAP"))
                    device_.physicalPinMap = std::string(value.text);
            }
        } while (acceptSymbol(";"));
        expectSymbol(")");
        expectSymbol(";");
    }

    // port (a, b : in bit; c : out bit_vector(1 to 4); ...);
    void parsePorts() {
        const Token &keyword = next();
        if (sawPorts_)
            fail(keyword, "a second port clause");
        sawPorts_ = true;
        expectSymbol("(");
        do {
            std::vector<const Token *> names;
            do
                names.push_back(&expectName("a port name"));
            while (acceptSymbol(","));
            expectSymbol(":");
            const Token &mode = expectName("a port mode");
            static const char *const modes[] = {"in", "out", "inout", "buffer", "linkage"};
            if (!oneOf(mode.text, modes))
                fail(mode, "unknown port mode " + describe(mode));
            Port shape;
            shape.mode = std::string(mode.text);
            for (char &c : shape.mode)
                c = char(c | 0x20);
            const Token &type = expectName("a port type");
            if (equalsNoCase(type.text, "bit_vector")) {
                shape.vector = true;
                expectSymbol("(");
                shape.left = expectWholeNumber("a vector bound");
                if (!acceptKeyword("to"))
                    expectKeyword("downto");
                shape.right = expectWholeNumber("a vector bound");
                expectSymbol(")");
            } else if (!equalsNoCase(type.text, "bit")) {
                fail(type, "unknown port type " + describe(type));
            }
            for (const Token *n : names) {
                if (!portIndex_.emplace(upperCase(n->text), device_.ports.size()).second)
                    fail(*n, "port " + std::string(n->text) + " declared twice");
                Port p = shape;
                p.name = std::string(n->text);
                device_.ports.push_back(std::move(p));
            }
        } while (acceptSymbol(";"));
        expectSymbol(")");
        expectSymbol(";");
    }

    // use STD_1149_1_2001.all;
    void parseUse() {
        next();
        std::string package(expectName("a package name").text);
        expectSymbol(".");
        while (!acceptKeyword("all")) {
            package += '.';
            package += expectName("a package name or 'all'").text;
            expectSymbol(".");
        }
        expectSymbol(";");
        std::string last = upperCase(package.substr(package.rfind('.') + 1));
        if (last.rfind("STD_1149_1_", 0) == 0 && device_.standard.empty())
            device_.standard = last;
        device_.uses.push_back(std::move(package));
    }

    // constant NAME : PIN_MAP_STRING := "..." & "...";
    void parseConstant() {
        next();
        const Token &name = expectName("a constant name");
        expectSymbol(":");
        const Token &type = expectName("the constant's type");
        expectSymbol(":=");
        if (equalsNoCase(type.text, "PIN_MAP_STRING")) {
            pinMapValues_.push_back({std::string(name.text), name.line, parseStrings()});
            device_.pinMaps.emplace_back(name.text);
            expectSymbol(";");
        } else {
            skipValue(name);
        }
    }

    // attribute NAME of TARGET : CLASS is VALUE;
    void parseAttribute() {
        next();
        const Token &name = expectName("an attribute name");
        expectKeyword("of");
        const Token &target = expectName("the attribute's target");
        expectSymbol(":");
        const Token &cls = expectName("'entity' or 'signal'");
        expectKeyword("is");

        std::string key = upperCase(name.text);
        if (oneOf(key, ENTITY_ATTRIBUTES)) {
            if (!equalsNoCase(cls.text, "entity"))
                fail(cls, key + " is an entity attribute, not of class " + std::string(cls.text));
            if (!equalsNoCase(target.text, device_.entity))
                fail(target, key + " of " + std::string(target.text) + " in entity " + device_.entity);
            if (values_.count(key))
                fail(name, key + " given twice");
            Value &v = values_[key];
            v.line = name.line;
            if (peek().kind == TokenKind::String) {
                v.isString = true;
                v.strings = parseStrings();
            } else {
                v.token = next();
                if (v.token.kind != TokenKind::Number && v.token.kind != TokenKind::Name)
                    fail(v.token, "expected the value of " + key + ", found " + describe(v.token));
            }
            expectSymbol(";");
            return;
        }
        if (equalsNoCase(cls.text, "signal")) {
            std::string *port = tapPort(key);
            if (port) {
                if (!port->empty())
                    fail(name, key + " given twice");
                const Port *declared = findPort(target.text);
                if (!declared)
                    fail(target, key + " of " + std::string(target.text) + ", which is no port of the entity");
                *port = declared->name;
            }
        }
        skipValue(name); // other attributes: the value's form is theirs
    }

    const Port *findPort(std::string_view name) const {
        auto it = portIndex_.find(upperCase(name));
        return it == portIndex_.end() ? nullptr : &device_.ports[it->second];
    }

    std::string *tapPort(const std::string &key) {
        if (key == "TAP_SCAN_IN")
            return &device_.tdi;
        if (key == "TAP_SCAN_OUT")
            return &device_.tdo;
        if (key == "TAP_SCAN_MODE")
            return &device_.tms;
        if (key == "TAP_SCAN_CLOCK")
            return &device_.tck;
        if (key == "TAP_SCAN_RESET")
            return &device_.trst;
        return nullptr;
    }

    // "..." { & "..." }
    StringValue parseStrings() {
        StringValue value;
        std::size_t pieces = 0, size = 0;
        for (std::size_t i = pos_; tokens_[i].kind == TokenKind::String; i += 2) {
            ++pieces;
            size += tokens_[i].text.size();
            if (!isSymbol(tokens_[i + 1], "&"))
                break;
        }
        value.reserve(pieces, size);
        do {
            const Token &t = peek();
            if (t.kind != TokenKind::String)
                fail(t, "expected a string, found " + describe(t));
            value.append(t.text, t.line);
            next();
        } while (acceptSymbol("&"));
        return value;
    }

    // Up to the ';' that ends the statement, over balanced parentheses.
    void skipValue(const Token &statement) {
        int depth = 0;
        for (;;) {
            const Token &t = next();
            if (t.kind == TokenKind::End)
                fail(t, "no ';' ends the statement of " + std::string(statement.text) + " (line " +
                            std::to_string(statement.line) + ")");
            if (isSymbol(t, "("))
                ++depth;
            else if (isSymbol(t, ")") && --depth < 0)
                fail(t, "unbalanced ')' in the value of " + std::string(statement.text));
            else if (isSymbol(t, ";") && depth == 0)
                return;
        }
    }

    // ---- attribute values ----

    const Value *value(const char *key) const {
        auto it = values_.find(key);
        return it == values_.end() ? nullptr : &it->second;
    }

    int wholeNumberValue(const char *key, int endLine, int max, bool required) {
        const Value *v = value(key);
        if (!v) {
            if (required)
                fail(endLine, std::string("missing ") + key);
            return -1;
        }
        int n = (!v->isString && v->token.kind == TokenKind::Number) ? wholeNumber(v->token.text) : -1;
        if (n < 0 || n > max)
            fail(v->line, std::string(key) + " must be a whole number from 0 to " + std::to_string(max));
        return n;
    }

    const StringValue *stringValue(const char *key) const {
        const Value *v = value(key);
        if (v && !v->isString)
            fail(v->token, std::string(key) + " must be a string, found " + describe(v->token));
        return v ? &v->strings : nullptr;
    }

    /* A bit pattern of 0, 1 and X, `width` wide; returned in upper case. */
    static std::string pattern(FieldLexer &lex, const Field &word, std::size_t width, const std::string &what) {
        std::string bits = upperCase(word.text);
        for (char c : bits)
            if (c != '0' && c != '1' && c != 'X')
                lex.fail(word, what + " '" + std::string(word.text) + "': '" + c + "' is not 0, 1 or X");
        if (bits.size() != width)
            lex.fail(word, what + " '" + std::string(word.text) + "' has " + std::to_string(bits.size()) +
                               " bits, not " + std::to_string(width));
        return bits;
    }

    void decode(int endLine) {
        int irLength = wholeNumberValue("INSTRUCTION_LENGTH", endLine, MAX_INSTRUCTION_LENGTH, true);
        if (irLength < 1)
            fail(value("INSTRUCTION_LENGTH")->line, "INSTRUCTION_LENGTH must be at least 1");
        device_.irLength = irLength;
        decodeOpcodes(endLine);
        decodeCapture();
        device_.idcodes = decodeRegister("IDCODE_REGISTER", true);
        device_.usercodes = decodeRegister("USERCODE_REGISTER", false);
        decodeBoundary(endLine);
        for (const PinMapValue &v : pinMapValues_)
            decodePinMap(v);
        static const std::pair<const char *, std::string Device::*> tap[] = {
            {"TAP_SCAN_IN", &Device::tdi},
            {"TAP_SCAN_OUT", &Device::tdo},
            {"TAP_SCAN_MODE", &Device::tms},
            {"TAP_SCAN_CLOCK", &Device::tck},
        };
        for (const auto &[key, member] : tap)
            if ((device_.*member).empty())
                fail(endLine, std::string("missing ") + key);
    }

    // "NAME (op, op), NAME (op), ..."
    void decodeOpcodes(int endLine) {
        const StringValue *s = stringValue("INSTRUCTION_OPCODE");
        if (!s)
            fail(endLine, "missing INSTRUCTION_OPCODE");
        FieldLexer lex(*s, "INSTRUCTION_OPCODE", file_);
        std::map<std::string, std::size_t> index; // upper-case name -> instructions[]
        do {
            Field name = lex.expectWord("an instruction name");
            std::string key = upperCase(name.text);
            if (key[0] < 'A' || key[0] > 'Z')
                lex.fail(name, "instruction name " + describe(name) + " does not start with a letter");
            auto [it, fresh] = index.emplace(key, device_.instructions.size());
            if (fresh)
                device_.instructions.push_back({std::string(name.text), {}});
            Instruction &ins = device_.instructions[it->second];
            lex.expect('(');
            do {
                Field op = lex.expectWord("an opcode");
                ins.opcodes.push_back(
                    pattern(lex, op, std::size_t(device_.irLength), "opcode of " + std::string(name.text)));
            } while (lex.accept(','));
            lex.expect(')');
        } while (lex.accept(','));
        if (!lex.atEnd())
            lex.fail(lex.peek(), "expected ',' or the end, found " + describe(lex.peek()));
        if (!device_.instruction("BYPASS"))
            fail(value("INSTRUCTION_OPCODE")->line, "INSTRUCTION_OPCODE lists no BYPASS");
    }

    void decodeCapture() {
        const StringValue *s = stringValue("INSTRUCTION_CAPTURE");
        if (!s)
            return;
        FieldLexer lex(*s, "INSTRUCTION_CAPTURE", file_);
        Field word = lex.expectWord("a pattern");
        device_.irCapture = pattern(lex, word, std::size_t(device_.irLength), "pattern");
        if (!lex.atEnd())
            lex.fail(lex.peek(), "expected one pattern, found " + describe(lex.peek()) + " after it");
        // IEEE 1149.1 fixes the two bits nearest TDO; tools find IR lengths by them.
        if (device_.irCapture.compare(device_.irCapture.size() - 2, 2, "01") != 0)
            lex.fail(word, "pattern '" + std::string(word.text) + "' does not end in 01");
    }

    // "pattern" or, since 2001, "pattern, pattern, ..."
    std::vector<std::string> decodeRegister(const char *key, bool idcode) {
        std::vector<std::string> patterns;
        const StringValue *s = stringValue(key);
        if (!s)
            return patterns;
        FieldLexer lex(*s, key, file_);
        do {
            Field word = lex.expectWord("a 32-bit pattern");
            patterns.push_back(pattern(lex, word, 32, "pattern"));
            if (idcode && patterns.back().back() != '1')
                lex.fail(word, "bit 0 of an IDCODE is always 1");
        } while (lex.accept(','));
        if (!lex.atEnd())
            lex.fail(lex.peek(), "expected ',' or the end, found " + describe(lex.peek()));
        return patterns;
    }

    int cellNumber(FieldLexer &lex, const char *what) {
        Field f = lex.expectWord(what);
        int n = wholeNumber(f.text);
        if (n < 0)
            lex.fail(f, std::string("expected ") + what + ", found " + describe(f));
        if (n >= device_.boundaryLength)
            lex.fail(f, std::string(what) + " " + std::string(f.text) + " is not below BOUNDARY_LENGTH " +
                            std::to_string(device_.boundaryLength));
        return n;
    }

    // "num (cell, port, function, safe[, ccell, disval, rslt]), ..."
    void decodeBoundary(int endLine) {
        device_.boundaryLength = wholeNumberValue("BOUNDARY_LENGTH", endLine, MAX_BOUNDARY_LENGTH, true);
        const StringValue *s = stringValue("BOUNDARY_REGISTER");
        if (!s) {
            if (device_.boundaryLength > 0)
                fail(endLine, "missing BOUNDARY_REGISTER");
            return;
        }
        FieldLexer lex(*s, "BOUNDARY_REGISTER", file_);
        std::vector<bool> seen(std::size_t(device_.boundaryLength), false);
        device_.boundaryCells.reserve(std::size_t(device_.boundaryLength));
        int distinct = 0;
        do {
            BoundaryCell cell;
            cell.number = cellNumber(lex, "cell number");
            const std::string where = "cell " + std::to_string(cell.number) + ": ";
            lex.expect('(');
            cell.cell = std::string(lex.expectWord("a cell name").text);
            lex.expect(',');
            cell.port = cellPort(lex, where);
            lex.expect(',');
            Field function = lex.expectWord("a cell function");
            if (!oneOf(function.text, CELL_FUNCTIONS))
                lex.fail(function, where + "unknown cell function " + describe(function));
            cell.function = std::string(function.text);
            cell.kind = CellFunction(std::find_if(std::begin(CELL_FUNCTIONS), std::end(CELL_FUNCTIONS),
                                                  [&](const char *f) { return equalsNoCase(function.text, f); }) -
                                     std::begin(CELL_FUNCTIONS));
            lex.expect(',');
            Field safe = lex.expectWord("a safe value");
            cell.safe = upperCase(safe.text);
            if (cell.safe != "0" && cell.safe != "1" && cell.safe != "X")
                lex.fail(safe, where + "safe value " + describe(safe) + " is not 0, 1 or X");
            if (lex.accept(',')) {
                cell.control = cellNumber(lex, "control cell");
                lex.expect(',');
                Field disable = lex.expectWord("a disable value");
                if (disable.text != "0" && disable.text != "1")
                    lex.fail(disable, where + "disable value " + describe(disable) + " is not 0 or 1");
                cell.disableValue = std::string(disable.text);
                lex.expect(',');
                Field result = lex.expectWord("a disable result");
                if (!oneOf(result.text, DISABLE_RESULTS))
                    lex.fail(result, where + "unknown disable result " + describe(result));
                cell.disableResult = upperCase(result.text);
            }
            lex.expect(')');
            // One cell may be listed twice, once per function (an input merged with a control).
            if (!seen[std::size_t(cell.number)]) {
                seen[std::size_t(cell.number)] = true;
                ++distinct;
            }
            device_.boundaryCells.push_back(std::move(cell));
        } while (lex.accept(','));
        if (!lex.atEnd())
            lex.fail(lex.peek(), "expected ',' or the end, found " + describe(lex.peek()));
        if (distinct != device_.boundaryLength)
            fail(value("BOUNDARY_REGISTER")->line, "BOUNDARY_REGISTER describes " + std::to_string(distinct) +
                                                       " cells, BOUNDARY_LENGTH is " +
                                                       std::to_string(device_.boundaryLength));
    }

    // "PORT : PIN, VPORT : (PIN, PIN, ...), ...": a vector's pins in the
    // order of its range as declared, left bound first.
    void decodePinMap(const PinMapValue &v) {
        FieldLexer lex(v.strings, "PIN_MAP_STRING " + v.name, file_);
        Package package;
        package.name = v.name;
        package.line = v.line;
        std::unordered_map<std::string, bool> mapped;
        do {
            Field name = lex.expectWord("a port name");
            const Port *port = findPort(name.text);
            if (!port)
                lex.fail(name, std::string(name.text) + " is no port of the entity");
            if (!mapped.emplace(upperCase(port->name), true).second)
                lex.fail(name, "port " + port->name + " mapped twice");
            lex.expect(':');
            std::vector<std::string> pins;
            if (lex.accept('(')) {
                do
                    pins.emplace_back(lex.expectWord("a pin name").text);
                while (lex.accept(','));
                lex.expect(')');
            } else {
                pins.emplace_back(lex.expectWord("a pin name or '('").text);
            }
            if (port->vector) {
                const int width = std::abs(port->left - port->right) + 1;
                if (int(pins.size()) != width)
                    lex.fail(name, "port " + port->name + " has " + std::to_string(width) + " bits but " +
                                       std::to_string(pins.size()) + " pins");
                const int step = port->left <= port->right ? 1 : -1;
                for (int i = 0; i < width; ++i)
                    package.pins.push_back(
                        {port->name + "(" + std::to_string(port->left + i * step) + ")", std::move(pins[i])});
            } else {
                // A bit port on several pins: power and ground, as makers write them.
                for (std::string &pin : pins)
                    package.pins.push_back({port->name, std::move(pin)});
            }
        } while (lex.accept(','));
        if (!lex.atEnd())
            lex.fail(lex.peek(), "expected ',' or the end, found " + describe(lex.peek()));
        device_.packages.push_back(std::move(package));
    }

    // "*", a bit port, or a vector port with its index: "Y2(4)".
    std::string cellPort(FieldLexer &lex, const std::string &where) {
        if (lex.accept('*'))
            return "*";
        Field name = lex.expectWord("a port name or '*'");
        const Port *port = findPort(name.text);
        if (!port)
            lex.fail(name, where + std::string(name.text) + " is no port of the entity");
        if (!lex.accept('(')) {
            if (port->vector)
                lex.fail(name, where + "vector port " + std::string(name.text) + " needs an index");
            return port->name;
        }
        Field index = lex.expectWord("a port index");
        int i = wholeNumber(index.text);
        if (!port->vector || i < 0 || !port->hasIndex(i))
            lex.fail(index, where + std::string(name.text) + "(" + std::string(index.text) + ") is not a bit of port " +
                               port->name);
        lex.expect(')');
        return port->name + "(" + std::to_string(i) + ")";
    }

    const std::string &file_;
    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    Device device_;
    bool sawPorts_ = false;
    std::unordered_map<std::string, std::size_t> portIndex_; // upper-case name -> ports[]
    std::map<std::string, Value> values_; // the attributes we decode, by upper-case name
    std::vector<PinMapValue> pinMapValues_;
};

} // namespace

Device parse(std::string_view text, const std::string &file) { return Parser(text, file).run(); }

std::string readFile(const std::string &path) {
    auto fail = [&](const std::string &reason) { return IoError("cannot read " + path + ": " + reason); };
    // Look before opening: opening a device or a FIFO can wait, or do
    // something.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw fail("not a regular file");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) throw fail(std::strerror(errno));
    std::string text;
    std::string reason;
    // The path may name something else by now: what was opened counts.
    if (::fstat(fd, &st) != 0)
        reason = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        reason = "not a regular file";
    else if (static_cast<uint64_t>(st.st_size) > MAX_FILE_BYTES)
        reason = std::to_string(st.st_size) + " bytes, more than the " + std::to_string(MAX_FILE_BYTES) +
                 " a BSDL file may hold";
    if (reason.empty()) {
        try {
            // One byte more than the cap shows a file that grew meanwhile.
            text.resize(static_cast<std::size_t>(st.st_size) + 1);
            std::size_t got = 0;
            for (;;) {
                if (got == text.size()) text.resize(std::min(text.size() * 2, MAX_FILE_BYTES + 1));
                const ssize_t n = ::read(fd, &text[got], text.size() - got);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    reason = std::strerror(errno);
                    break;
                }
                if (n == 0) break;
                got += static_cast<std::size_t>(n);
                if (got > MAX_FILE_BYTES) {
                    reason = "more than the " + std::to_string(MAX_FILE_BYTES) + " bytes a BSDL file may hold";
                    break;
                }
            }
            text.resize(got);
        } catch (...) {
            ::close(fd);
            throw;
        }
    }
    ::close(fd);
    if (!reason.empty()) throw fail(reason);
    return text;
}

Device parseFile(const std::string &path) { return parse(readFile(path), path); }

} // namespace zel::bsdl
