# The Windows build, tested under Wine: scripts/windows_build.sh cross-builds
# the program and the suites below into build/win (the libraries come from
# the cache scripts/setup_windows.sh fills outside the clone; the first run
# builds them), and each suite then runs there under Wine as one case with
# the label "windows". A missing or failing cross toolchain fails these
# cases only; the Linux build does not depend on it.
set(FW_WIN_BUILD ${CMAKE_BINARY_DIR}/win)
set(FW_WIN_PREFIX ${FW_WIN_BUILD}/wineprefix)
# folder/suite[:gtest filter], the folder under tests/. Left out: the
# platform suite, whose fixtures are POSIX-bound (platform_win_test stands
# for the layer), and the cases that run Linux tools (chdman, llvm-mc),
# which a Windows program cannot start under Wine, or make symlinks, which a
# Wine prefix does not offer (the disk's raw copy through a link, the
# translator's full disk through /dev/full); the cases that build with GCC
# or Clang skip themselves there, and translated code is built with the
# program's TinyCC. The test game's CHD, made by chdman, is read by the
# Windows program in windows.headless_compare.
set(FW_WINDOWS_SUITES cpu/cpu_test cpu/fpu_test cpu/fpu_program_test
  "cpu/disasm_test:-Disasm.AssemblesBackToTheSameWord" board/game_test board/board_test
  "devices/chd_test:ChdCodec.*:ChdCrafted.HostileEntriesGiveErrors:ChdCrafted.ZstdAndEveryCopyFormReadBack:ChdOpen.MissingFileAndBadParameters"
  "devices/ide_test:-Images/IdeImage.*/1:Images/IdeImage.*/2:Images/IdeImage.*/3:IdeDrive.ChsReadsAdvanceRegisters:IdeDrive.RawCopyKeepsLinksAndNeverReplacesItsImage:IdeOpen.UnreadableHunkReadsAsZeros"
  devices/adsp_test devices/dcs_test "translate/rec_test:-Recomp.UnwritableFilesFailWithTheSystemsReason"
  translate/rec_dsp_test state/state_test state/state_board_test platform/platform_win_test)
set(win_targets fistwright)
foreach(entry ${FW_WINDOWS_SUITES})
  # The filter first: its test names may hold '/'.
  string(REGEX REPLACE ":.*$" "" path ${entry})
  string(REGEX REPLACE "^.*/" "" suite ${path})
  list(APPEND win_targets ${suite})
endforeach()

add_test(NAME windows_build
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/windows_build.sh ${FW_WIN_BUILD} ${win_targets})
set_tests_properties(windows_build PROPERTIES LABELS "windows;slow" FIXTURES_SETUP windows_build TIMEOUT 3600)
# The players' folder and zip (make windows).
add_test(NAME windows_package COMMAND ${PROJECT_SOURCE_DIR}/scripts/windows_package.sh ${FW_WIN_BUILD})
set_tests_properties(windows_package PROPERTIES LABELS windows FIXTURES_SETUP windows_package
  FIXTURES_REQUIRED windows_build TIMEOUT 600)
# One Wine server for the batch: a start then costs a fraction of a second
# instead of seconds.
add_test(NAME windows_wine_start COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine_server.sh start ${FW_WIN_PREFIX})
set_tests_properties(windows_wine_start PROPERTIES LABELS windows FIXTURES_SETUP windows_wine
  FIXTURES_REQUIRED windows_build TIMEOUT 300)
add_test(NAME windows_wine_stop COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine_server.sh stop ${FW_WIN_PREFIX})
set_tests_properties(windows_wine_stop PROPERTIES LABELS windows FIXTURES_CLEANUP windows_wine TIMEOUT 120)
# Each suite runs whole under Wine: one start per suite. The tests that run
# programs in the prefix take turns (resource wine_prefix): the prefix has one
# desktop process, started by whichever program needs it first, and one
# started for a program without a display leaves the windowed test's
# program unable to open its window.
foreach(entry ${FW_WINDOWS_SUITES})
  string(REGEX REPLACE ":.*$" "" path ${entry})
  string(REGEX REPLACE "^.*/" "" suite ${path})
  set(filter)
  if(entry MATCHES ":(.*)")
    set(filter --gtest_filter=${CMAKE_MATCH_1})
  endif()
  add_test(NAME windows.${suite}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine_run.sh ${FW_WIN_PREFIX} ${FW_WIN_BUILD}/tests/${path}.exe ${filter})
  set_tests_properties(windows.${suite} PROPERTIES LABELS windows FIXTURES_REQUIRED "windows_build;windows_wine"
    RESOURCE_LOCK wine_prefix TIMEOUT 1200)
endforeach()

# The same test game run, same inputs, by both programs: equal state hashes,
# frames and sound, interpreted and with TinyCC-translated code; and the
# unpacked zip with its own TinyCC.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME windows.headless_compare
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/windows/headless_compare.py
          $<TARGET_FILE:fistwright> ${FW_WIN_BUILD}/fistwright.exe ${PROJECT_SOURCE_DIR}/scripts/wine_run.sh
          ${FW_WIN_PREFIX} ${CMAKE_BINARY_DIR}/testgame/sm2 ${CMAKE_CURRENT_BINARY_DIR}/windows_compare
          ${FW_WIN_BUILD}/package/fistwright-${PROJECT_VERSION}-win64.zip)
set_tests_properties(windows.headless_compare PROPERTIES LABELS windows
  FIXTURES_REQUIRED "windows_build;windows_package;windows_wine" RESOURCE_LOCK wine_prefix TIMEOUT 1800)

# The windowed programs on one Xvfb, keys from xdotool: the Windows
# program's window under Wine shows the same picture as the Linux one's at
# the same frame, read back with xwd.
find_program(XDOTOOL xdotool)
find_program(XVFB Xvfb)
if(XDOTOOL AND XVFB)
  add_test(NAME windows.window_compare
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/windows/window_compare.py
            $<TARGET_FILE:fistwright> ${FW_WIN_BUILD}/fistwright.exe ${PROJECT_SOURCE_DIR}/scripts/wine_run.sh
            ${FW_WIN_PREFIX} ${CMAKE_BINARY_DIR}/testgame/sm2 ${CMAKE_CURRENT_BINARY_DIR}/windows_window)
  set_tests_properties(windows.window_compare PROPERTIES LABELS windows
    FIXTURES_REQUIRED "windows_build;windows_wine" RESOURCE_LOCK wine_prefix TIMEOUT 300)
endif()
