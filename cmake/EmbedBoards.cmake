# Writes OUTPUT: a C++ source that holds the BSDL files of FILES (paths
# joined with '|', device 0 first) as text and returns them from
# zel::boards::demoBoard(), and the netlist NETLIST from
# zel::boards::demoNetlist(), so the library needs no file at run time.
# Run as: cmake -DFILES=a.bsd|b.bsd -DNETLIST=demo.net -DOUTPUT=DemoBoard.cpp -P EmbedBoards.cmake

string(REPLACE "|" ";" files "${FILES}")
set(arrays "")
set(rows "")
set(index 0)
foreach(path IN LISTS files)
  get_filename_component(name "${path}" NAME)
  file(READ "${path}" bytes HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],)(0x[0-9a-f][0-9a-f],)(0x[0-9a-f][0-9a-f],)(0x[0-9a-f][0-9a-f],)(0x[0-9a-f][0-9a-f],)(0x[0-9a-f][0-9a-f],)(0x[0-9a-f][0-9a-f],)(0x[0-9a-f][0-9a-f],))"
         "\\1\n" bytes "${bytes}")
  string(APPEND arrays "// ${name}\nconst char FILE_${index}[] = {\n${bytes}};\n\n")
  string(APPEND rows "        {\"${name}\", std::string(FILE_${index}, sizeof FILE_${index})},\n")
  math(EXPR index "${index} + 1")
endforeach()

get_filename_component(netName "${NETLIST}" NAME)
file(READ "${NETLIST}" bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
string(APPEND arrays "// ${netName}\nconst char NETLIST[] = {\n${bytes}};\n\n")

set(text "// Generated from the demo board's BSDL files by cmake/EmbedBoards.cmake.\n\
#include \"sim/DemoBoardFiles.h\"\n\n\
namespace zel::boards {\n\nnamespace {\n\n${arrays}} // namespace\n\n\
const std::vector<std::pair<std::string, std::string>> &demoBoard() {\n\
    static const std::vector<std::pair<std::string, std::string>> files = {\n${rows}    };\n\
    return files;\n}\n\n\
const std::pair<std::string, std::string> &demoNetlist() {\n\
    static const std::pair<std::string, std::string> netlist{\"${netName}\", std::string(NETLIST, sizeof NETLIST)};\n\
    return netlist;\n}\n\n} // namespace zel::boards\n")

file(WRITE "${OUTPUT}" "${text}")
