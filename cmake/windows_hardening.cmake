# Compiler and linker settings for every Windows program built here, the
# shipped agent.exe first. Included before any target is defined, so that
# the libraries linked into the exe get them too.

# One file to ship: the C and C++ runtimes linked in, no MinGW DLL beside
# any program.
add_link_options(-static -static-libgcc -static-libstdc++)

# Stack canaries and checked memory and string calls; with -static the
# checked calls come from GCC's libssp, inside the exe.
add_compile_options(-fstack-protector-strong)
add_compile_definitions(_FORTIFY_SOURCE=2)
add_link_options(-fstack-protector-strong)

# The guard those canaries are checked against, and what stops a program
# that fails a check, are our own (stack_guard_windows.cpp): libssp's would
# set the guard from a constructor through CryptoAPI, loading DLLs before
# wmain limits loading to System32 (in a DLL, under the loader lock). Every
# program starts at qmStart, and every DLL at qmDllStart, which set the
# guard before the C runtime runs.
add_library(qm_stack_guard OBJECT ${CMAKE_SOURCE_DIR}/internal/platform/windows/stack_guard_windows.cpp)
target_compile_options(qm_stack_guard PRIVATE -fno-stack-protector -Wall -Wextra -Werror)
add_library(qm_dll_stack_guard OBJECT ${CMAKE_SOURCE_DIR}/internal/platform/windows/stack_guard_windows.cpp)
target_compile_options(qm_dll_stack_guard PRIVATE -fno-stack-protector -Wall -Wextra -Werror)
target_compile_definitions(qm_dll_stack_guard PRIVATE QM_STACK_GUARD_DLL)
set(qm_is_program $<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>)
set(qm_is_dll $<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>)
link_libraries($<${qm_is_program}:qm_stack_guard> $<${qm_is_dll}:qm_dll_stack_guard>)
add_link_options($<${qm_is_program}:-Wl,--entry=qmStart>)
add_link_options($<${qm_is_dll}:-Wl,--entry=qmDllStart>)

# Relocatable at a random high address, data never executable: stated here
# rather than left to the linker's defaults of the day.
add_link_options(-Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)

# The same commit gives the same bytes wherever and whenever it is built:
# no link time in the header, no build folders in the code (the binary tree
# is named last so that it wins inside the source tree).
add_link_options(-Wl,--no-insert-timestamp)
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
