# Compiler and linker settings for every Windows program built here, the
# shipped agent.exe first. Included before any target is defined, so that
# the libraries linked into the exe get them too.

# One file to ship: the C and C++ runtimes linked in, no MinGW DLL beside
# any program.
add_link_options(-static -static-libgcc -static-libstdc++)

# Stack canaries and checked memory and string calls; with -static both
# bring GCC's libssp into the exe rather than a DLL beside it.
add_compile_options(-fstack-protector-strong)
add_compile_definitions(_FORTIFY_SOURCE=2)
add_link_options(-fstack-protector-strong)

# Relocatable at a random high address, data never executable: stated here
# rather than left to the linker's defaults of the day.
add_link_options(-Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)

# The same commit gives the same bytes wherever and whenever it is built:
# no link time in the header, no build folders in the code (the binary tree
# is named last so that it wins inside the source tree).
add_link_options(-Wl,--no-insert-timestamp)
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
