# The FT2232H emulator: libusb-1.0.so.0 in a folder of its own, which
# tests and benchmarks put first on LD_LIBRARY_PATH so that libftdi1,
# OpenOCD and openFPGALoader find an FT2232H with the simulated board on its
# wires. Never installed. It compiles the simulation in (sim/ and what that
# needs), nothing of the library's interface.
file(GLOB ZELFTDIEMU_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/ftdi-emu/*.cpp
  ${PROJECT_SOURCE_DIR}/vcable/sim/*.cpp ${PROJECT_SOURCE_DIR}/vcable/bsdl/*.cpp ${PROJECT_SOURCE_DIR}/vcable/util/*.cpp)
list(FILTER ZELFTDIEMU_SOURCES EXCLUDE REGEX "/vcable/util/(Zel_ByteBuffer|Socket)\\.cpp$")
add_library(zeljtag_ftdi_emu SHARED ${ZELFTDIEMU_SOURCES} ${PROJECT_BINARY_DIR}/generated/DemoBoard.cpp)
target_include_directories(zeljtag_ftdi_emu PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/vcable
  ${PROJECT_SOURCE_DIR}/jtag_client ${LIBUSB1_INCLUDE_DIRS})
target_compile_definitions(zeljtag_ftdi_emu PRIVATE ZELJTAG_BOARD_DIR="${PROJECT_SOURCE_DIR}/boards")
target_link_libraries(zeljtag_ftdi_emu PRIVATE zeltcl_warnings pthread)
set_target_properties(zeljtag_ftdi_emu PROPERTIES OUTPUT_NAME usb-1.0 SUFFIX .so.0
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/ftdi-emu)
zeltcl_export_only(zeljtag_ftdi_emu ${PROJECT_SOURCE_DIR}/tests/ftdi-emu/ftdi-emu.map)
set(ZELFTDIEMU_DIR ${PROJECT_BINARY_DIR}/ftdi-emu)
